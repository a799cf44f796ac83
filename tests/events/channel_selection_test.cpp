// Selecting in the channel tree: a channel whose rebuilt query differs from
// the one it was loaded with is reloaded, one with the same query is shown
// from what it holds, a folder loads nothing, and a filter change still
// pending is applied to the channel being left.
#include <gtest/gtest.h>

#include "events/query_builder.h"
#include "tests/events/event_window.h"

using eventstest::ListCount;
using eventstest::LoopLines;
using eventstest::WindowText;

namespace {

class ChannelSelection : public eventstest::EventWindowTest {};

// Local calendar time of a UTC FILETIME, as a date picker holds it.
SYSTEMTIME LocalOf(uint64_t utc) {
    FILETIME ft{static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
    SYSTEMTIME u{}, local{};
    FileTimeToSystemTime(&ft, &u);
    SystemTimeToTzSpecificLocalTime(nullptr, &u, &local);
    return local;
}

TEST_F(ChannelSelection, ChannelIsReloadedWhenTheTimeRangeChangedWhileAnotherWasShown) {
    eventstest::AppendPlainEvents("Ranged", 40);
    eventstest::AppendPlainEvents("Elsewhere", 5);
    OpenWindow();
    auto ranged = Select(L"Ranged");
    ASSERT_TRUE(WaitDrained());
    EXPECT_EQ(ranged->query, L"");
    Select(L"Elsewhere");
    ASSERT_TRUE(WaitDrained());
    const size_t loops = LoopLines(debug_);

    // As ApplyFilters leaves it: events from the 31st second on.
    appliedTimeRange.hasFrom = true;
    appliedTimeRange.fromTime = eventstest::kBaseTime + 30 * eventstest::kSecond;
    Select(L"Ranged");
    ASSERT_TRUE(WaitDrained());
    EXPECT_NE(ranged->query.find(L"TimeCreated[@SystemTime&gt;=&apos;2024-03-01T00:00:30.000Z&apos;]"),
              std::wstring::npos);
    EXPECT_GT(LoopLines(debug_), loops);  // a new loader ran
    EXPECT_EQ(ListCount(), 10u);
    EXPECT_EQ(WindowText(mainState->totalLabel), L" In log: ");
    EXPECT_EQ(WindowText(mainState->channelTitle), L"Ranged (time range)");
}

TEST_F(ChannelSelection, FolderLoadsNothingAndDisablesTheSourcesPanel) {
    eventstest::AppendPlainEvents("BeforeFolder", 5);
    OpenWindow();
    Select(L"BeforeFolder");
    ASSERT_TRUE(WaitDrained());
    const size_t loops = LoopLines(debug_);
    Select(WindowsLogsPath, false);
    EXPECT_EQ(WindowText(mainState->channelTitle), L"Windows Logs");
    EXPECT_FALSE(IsWindowEnabled(mainState->sourcesList));
    EXPECT_FALSE(IsWindowEnabled(mainState->sourcesSearch));
    EXPECT_EQ(SendMessageW(mainState->sourcesList, LVM_GETITEMCOUNT, 0, 0), 0);
    EXPECT_EQ(ListCount(), 5u);  // the list keeps its rows
    EXPECT_EQ(LoopLines(debug_), loops);
    EXPECT_EQ(shownNode, selectedNode.get());
    EXPECT_FALSE(shownNode->IsChannel());
}

TEST_F(ChannelSelection, PendingFilterChangeIsAppliedToTheChannelBeingLeft) {
    eventstest::AppendPlainEvents("Leaving", 40);
    eventstest::AppendPlainEvents("Arriving", 40);
    OpenWindow();
    auto leaving = Select(L"Leaving");
    ASSERT_TRUE(WaitDrained());

    // A From date picked a moment ago: the 500 ms delay has not run out.
    SYSTEMTIME from = LocalOf(eventstest::kBaseTime + 20 * eventstest::kSecond);
    mainState->fromEnabled = true;
    SendMessageW(mainState->fromPicker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&from));
    SetTimer(window_, ApplyFiltersTimer, 500, nullptr);

    auto arriving = Select(L"Arriving");
    const auto applied = debug_.Matching("Applying filters to ");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(testsupport::LineText(applied[0]).rfind("Applying filters to Leaving: <QueryList>", 0), 0u);
    EXPECT_NE(leaving->query, L"");
    // The new channel is shown with the same range, and the timer is gone.
    EXPECT_EQ(arriving->query, BuildChannelQuery(*arriving));
    EXPECT_NE(arriving->query, L"");
    EXPECT_FALSE(KillTimer(window_, ApplyFiltersTimer));
    ASSERT_TRUE(WaitDrained());
    EXPECT_EQ(ListCount(), 20u);
    EXPECT_EQ(shownNode, arriving.get());
}

}  // namespace
