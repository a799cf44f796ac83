// The free-text filter on the real window: what a text matches, that clearing
// it lists everything again, that typing restarts the 200 ms delay, and that a
// filter lifts the loader's limit so it sees the whole channel.
#include <gtest/gtest.h>

#include "tests/support/timer_ticks.h"
#include "tests/ui/filter_test_window.h"

namespace filtertest {
namespace {

// Ten minutes ago, minus i seconds: every event has its own second.
uint64_t SecondsAgo(int i) {
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    const uint64_t t = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return t - 600 * kSecond - static_cast<uint64_t>(i) * kSecond;
}

// Record ids are given in writing order from 1; the list shows newest first.
constexpr uint64_t ScmError = 1;        // level Error, provider without "error"
constexpr uint64_t WerInfo = 2;         // provider "Windows Error Reporting", Information
constexpr uint64_t SmallADiaeresis = 3; // provider "B\u00e4r"
constexpr uint64_t EventId1234 = 4;     // event id 1234
constexpr uint64_t ProcessId1234 = 5;   // process id 1234
constexpr uint64_t RecordId1234 = 1234; // record id 1234 (a filler)
constexpr uint64_t LogSize = 1240;

std::vector<TestEvent> TextFilterLog() {
    std::vector<TestEvent> events;
    for (uint64_t id = 1; id <= LogSize; ++id) {
        TestEvent e{L"Filler", 1, 4, 4, SecondsAgo(static_cast<int>(LogSize - id))};
        switch (id) {
        case ScmError: e.provider = L"Service Control Manager"; e.level = 2; break;
        case WerInfo: e.provider = L"Windows Error Reporting"; break;
        case SmallADiaeresis: e.provider = L"B\u00e4r"; break;
        case EventId1234: e.eventId = 1234; break;
        case ProcessId1234: e.processId = 1234; break;
        default: break;
        }
        events.push_back(e);
    }
    return events;
}

class TextFilterTest : public FilterWindowTest {
protected:
    void SetUp() override {
        WriteLog(L"Application", TextFilterLog());
        OpenWindow();
        node_ = SelectChannel(L"Application");
        ASSERT_TRUE(node_);
        ASSERT_EQ(allRecords.size(), LogSize);
    }
    std::shared_ptr<EventNode> node_;
};

struct TextCase {
    const wchar_t* text;
    std::vector<uint64_t> listed;  // newest first, as the list shows them
};

TEST_F(TextFilterTest, ListsExactlyTheRowsWhoseProviderLevelTimeOrProcessIdContainTheText) {
    const TextCase cases[] = {
        // Level name "Error" or a provider containing it, in any ASCII case.
        {L"error", {WerInfo, ScmError}},
        {L"ERROR", {WerInfo, ScmError}},
        {L"eRrOr", {WerInfo, ScmError}},
        // Only the process id is a number that is tested: not the event id,
        // not the record id.
        {L"1234", {ProcessId1234}},
        // Only A to Z are folded: a capital A with diaeresis does not match
        // the small one, while the ASCII letters around it still fold.
        {L"B\u00c4R", {}},
        {L"b\u00e4r", {SmallADiaeresis}},
        {L"b\u00e4R", {SmallADiaeresis}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        SetFilterText(c.text);
        EXPECT_TRUE(Pump([&] { return ListedRecordIds() == c.listed && ListCount() == c.listed.size(); }))
            << "listed " << testing::PrintToString(ListedRecordIds());
        // Clearing the text lists every loaded row again, in order.
        SetFilterText(L"");
        ASSERT_TRUE(Pump([] { return ListCount() == LogSize && visibleRows.size() == LogSize; }));
        EXPECT_EQ(ListedRecordIds(), AllRecordIds());
    }
    // The record id 1234 row exists; it just is not matched by its number.
    EXPECT_EQ(allRecords[LogSize - RecordId1234]->recordId, RecordId1234);
    EXPECT_EQ(allRecords[LogSize - EventId1234]->eventId, 1234u);
}

// Every keystroke starts the 200 ms delay again, so the filter runs only for
// a text that stood that long, and then once.  Checked whatever the pace the
// machine allows: each tick must come at least the delay after the keystroke
// before it (timers never fire early; 25 ms allow for the clocks' grain), and
// the timer must have ended once the last text is applied.  At the intended
// pace (a keystroke every 50 ms) a delay that is not restarted ticks within
// 50 ms of a keystroke.
TEST_F(TextFilterTest, TypingRestartsTheDelaySoOnlyTheLastTextFilters) {
    constexpr double kDelayMs = 200, kGrainMs = 25;
    testsupport::TimerTicks ticks(mainWindow, FilterTextTimer);
    std::vector<double> typedAt;
    const std::wstring typed = L"Service";
    for (size_t n = 1; n <= typed.size(); ++n) {
        typedAt.push_back(testsupport::NowMs());
        SetFilterText(typed.substr(0, n));
        testsupport::PumpFor(50);  // the typing pace, not a check
    }
    // The last text applied (an earlier one, applied after a slow keystroke,
    // may list the same rows).
    EXPECT_TRUE(Pump([&] {
        return ticks.count() > 0 && ticks.times().back() > typedAt.back() &&
               ListedRecordIds() == std::vector<uint64_t>{ScmError};
    })) << "the last text was never applied; listed " << testing::PrintToString(ListedRecordIds());
    for (double tick : ticks.times()) {
        double lastKeystroke = 0;
        for (double t : typedAt)
            if (t <= tick) lastKeystroke = t;
        EXPECT_GE(tick - lastKeystroke, kDelayMs - kGrainMs) << "a tick came before the delay after a keystroke ended";
    }
    // One shot: the timer has ended with the filter it ran.
    EXPECT_FALSE(KillTimer(mainWindow, FilterTextTimer));
}

// A channel longer than the loader's first limit of 10000 events, and longer
// than one raise of it too: while the first rows are listed the list is short,
// so a cache hint near its end may raise the limit once before the loader
// pauses (a list of fewer than 2,000 rows asks for a hint on every repaint).
class LongChannelFilterTest : public FilterWindowTest {};

TEST_F(LongChannelFilterTest, FilterTextLiftsTheLoadLimitAndClearingKeepsItLifted) {
    constexpr uint64_t Events = 25000;
    std::vector<TestEvent> events;
    for (uint64_t id = 1; id <= Events; ++id)
        events.push_back({id == 1 ? L"Ancient" : L"Filler", 1, 4, 4, SecondsAgo(static_cast<int>(Events - id))});
    WriteLog(L"System", events);
    OpenWindow();
    HTREEITEM item = FindItem(L"System", true);
    ASSERT_NE(item, nullptr);
    TreeView_SelectItem(mainState->treeView, item);
    std::shared_ptr<EventNode> node = selectedNode;
    // The loader stops at its limit, so the oldest event is not loaded: it
    // has paused there and all it loaded is listed.
    ASSERT_TRUE(Pump([&] {
        std::lock_guard<std::mutex> lock(node->controlMutex);
        return node->loadedCount >= node->loadLimit && allRecords.size() == node->loadedCount &&
               ListCount() == visibleRows.size();
    }));
    ASSERT_LT(allRecords.size(), Events);
    ASSERT_FALSE(node->endOfLog);

    SetFilterText(L"ancient");
    EXPECT_TRUE(Pump([] { return ListedRecordIds() == std::vector<uint64_t>{1}; }))
        << "the filter never saw the oldest event; loaded " << allRecords.size();
    EXPECT_TRUE(node->endOfLog);
    {
        std::lock_guard<std::mutex> lock(node->controlMutex);
        EXPECT_EQ(node->loadLimit, NoLoadLimit);
    }

    SetFilterText(L"");
    EXPECT_TRUE(Pump([] { return ListCount() == Events && visibleRows.size() == Events; }));
    std::lock_guard<std::mutex> lock(node->controlMutex);
    EXPECT_EQ(node->loadLimit, NoLoadLimit);
}

}  // namespace
}  // namespace filtertest
