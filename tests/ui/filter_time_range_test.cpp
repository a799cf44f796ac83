// The From/To range on the real window: the pickers' check boxes and values
// become the channel's query half a second later, an inverted range is refused
// with a message, the range follows the user to the next channel, and "Set as
// From" / "Set as To" take the selected row's second.
#include <gtest/gtest.h>

#include "tests/ui/filter_test_window.h"
#include "ui/status_bar.h"

namespace filtertest {
namespace {

class TimeRangeTest : public FilterWindowTest {
protected:
    // Application: two events yesterday, two today from midnight.  Record
    // ids follow the writing order.
    void SetUp() override {
        midnight_ = LocalToFileTime(TodayAt(0, 0, 0));
        WriteLog(L"Application", {
                                     {L"Old", 1, 4, 4, midnight_ - 12 * 3600 * kSecond},  // 1: yesterday noon
                                     {L"Old", 2, 4, 4, midnight_ - kSecond},               // 2: yesterday 23:59:59
                                     {L"New", 3, 4, 4, midnight_},                         // 3: today 00:00:00
                                     {L"New", 4, 4, 4, midnight_ + kSecond},               // 4: today 00:00:01
                                 });
        // System: four events in three consecutive seconds around noon of
        // 5 March 2024, local time; ids 2 and 3 share their second.
        const uint64_t t = LocalToFileTime(LocalTime(2024, 3, 5, 14, 7, 9));
        WriteLog(L"System", {
                                {L"Svc", 10, 4, 4, t - kSecond},           // 1: 14:07:08
                                {L"Svc", 11, 4, 4, t},                     // 2: 14:07:09
                                {L"Svc", 12, 4, 4, t + kSecond / 2},       // 3: 14:07:09.5
                                {L"Svc", 13, 4, 4, t + kSecond},           // 4: 14:07:10
                            });
        OpenWindow();
    }

    HWND From() const { return mainState->fromPicker; }
    HWND To() const { return mainState->toPicker; }

    // Waits for the reload that a filter change causes, and for its records.
    bool WaitFilterReload(size_t reloadsBefore) {
        return Pump([&] { return FilterReloads() > reloadsBefore; }) && WaitLoaded();
    }

    uint64_t midnight_ = 0;
};

TEST_F(TimeRangeTest, TickingFromStartsAtMidnightAndReloadsWithTodaysEventsHalfASecondLater) {
    auto node = SelectChannel(L"Application");
    ASSERT_EQ(AllRecordIds(), (std::vector<uint64_t>{4, 3, 2, 1}));

    ClickPickerCheckBox(From());
    SYSTEMTIME shown;
    ASSERT_EQ(PickerTime(From(), shown), GDT_VALID);
    EXPECT_TRUE(SameSecond(shown, TodayAt(0, 0, 0)));
    EXPECT_TRUE(mainState->fromEnabled);

    testsupport::PumpFor(250);
    EXPECT_EQ(FilterReloads(), 0u) << "applied before the delay";
    ASSERT_TRUE(WaitFilterReload(0));
    EXPECT_EQ(AllRecordIds(), (std::vector<uint64_t>{4, 3}));
    EXPECT_NE(node->query.find(L"TimeCreated[@SystemTime&gt;="), std::wstring::npos);
    EXPECT_EQ(node->query.find(L"@SystemTime&lt;"), std::wstring::npos) << "no To bound was ticked";
    EXPECT_EQ(WindowText(mainState->channelTitle), L"Application (time range)");
    EXPECT_EQ(WindowText(mainState->totalLabel), L" In log: ");
}

TEST_F(TimeRangeTest, TickingToStartsAtTheCurrentSecond) {
    SelectChannel(L"Application");
    SYSTEMTIME before;
    GetLocalTime(&before);
    ClickPickerCheckBox(To());
    SYSTEMTIME after;
    GetLocalTime(&after);
    SYSTEMTIME shown;
    ASSERT_EQ(PickerTime(To(), shown), GDT_VALID);
    EXPECT_TRUE(SameSecond(shown, before) || SameSecond(shown, after));
    EXPECT_EQ(shown.wMilliseconds, 0);
    ASSERT_TRUE(WaitFilterReload(0));
    EXPECT_EQ(AllRecordIds(), (std::vector<uint64_t>{4, 3, 2, 1}));
}

TEST_F(TimeRangeTest, ADatePickedInTheCalendarOfAnUntickedPickerStands) {
    SelectChannel(L"Application");
    SYSTEMTIME today;
    GetLocalTime(&today);
    // Any other day of the month the calendar opens on (this one's).
    const WORD day = today.wDay == 10 ? 11 : 10;

    HWND calendar = DropDownCalendar(From());
    ASSERT_NE(calendar, nullptr) << "the calendar did not open";
    ASSERT_TRUE(ClickCalendarDay(calendar, day));
    SYSTEMTIME picked;
    ASSERT_EQ(PickerTime(From(), picked), GDT_VALID) << "picking a date ticks the box";
    EXPECT_EQ(picked.wYear, today.wYear);
    EXPECT_EQ(picked.wMonth, today.wMonth);
    EXPECT_EQ(picked.wDay, day);
    EXPECT_TRUE(mainState->fromEnabled);

    // Applied half a second later as picked.
    ASSERT_TRUE(WaitFilterReload(0));
    SYSTEMTIME kept;
    ASSERT_EQ(PickerTime(From(), kept), GDT_VALID);
    EXPECT_TRUE(SameSecond(kept, picked));
    EXPECT_EQ(appliedTimeRange.fromTime, LocalToFileTime(picked));

    // Ticking the box of the other picker still starts it at the current second.
    SYSTEMTIME before;
    GetLocalTime(&before);
    ClickPickerCheckBox(To());
    SYSTEMTIME to;
    ASSERT_EQ(PickerTime(To(), to), GDT_VALID);
    EXPECT_TRUE(SameSecond(to, before) || to.wSecond == (before.wSecond + 1) % 60);
}

TEST_F(TimeRangeTest, FromAndToOnTheSameSecondKeepExactlyThatSecondsEvents) {
    SelectChannel(L"System");
    ClickPickerCheckBox(From());
    ClickPickerCheckBox(To());
    EditPicker(From(), LocalTime(2024, 3, 5, 14, 7, 9));
    EditPicker(To(), LocalTime(2024, 3, 5, 14, 7, 9));
    ASSERT_TRUE(WaitFilterReload(0));
    EXPECT_EQ(FilterReloads(), 1u) << "the four changes were one burst";
    EXPECT_EQ(AllRecordIds(), (std::vector<uint64_t>{3, 2}));
    EXPECT_EQ(StatusText(), L"");
}

TEST_F(TimeRangeTest, FromAfterToIsRefusedAndMovingItBackAppliesTheRange) {
    auto node = SelectChannel(L"System");
    ClickPickerCheckBox(From());
    ClickPickerCheckBox(To());
    EditPicker(From(), LocalTime(2024, 3, 5, 14, 7, 8));
    EditPicker(To(), LocalTime(2024, 3, 5, 14, 7, 9));
    ASSERT_TRUE(WaitFilterReload(0));
    ASSERT_EQ(AllRecordIds(), (std::vector<uint64_t>{3, 2, 1}));
    const std::wstring appliedQuery = node->query;

    // From one second after To.
    {
        TimerTickCounter apply(ApplyFiltersTimer);
        EditPicker(From(), LocalTime(2024, 3, 5, 14, 7, 10));
        ASSERT_TRUE(Pump([&] { return apply.Ticks() == 1; }));
    }
    EXPECT_EQ(StatusText(), L"Time range: From is after To");
    EXPECT_EQ(FilterReloads(), 1u);
    EXPECT_EQ(node->query, appliedQuery);
    EXPECT_EQ(AllRecordIds(), (std::vector<uint64_t>{3, 2, 1}));
    SYSTEMTIME kept;
    ASSERT_EQ(PickerTime(From(), kept), GDT_VALID);
    EXPECT_TRUE(SameSecond(kept, LocalTime(2024, 3, 5, 14, 7, 10))) << "the user's value stays in the picker";

    // Back before To: the message goes and the channel reloads.
    EditPicker(From(), LocalTime(2024, 3, 5, 14, 7, 9));
    ASSERT_TRUE(WaitFilterReload(1));
    EXPECT_EQ(StatusText(), L"");
    EXPECT_EQ(AllRecordIds(), (std::vector<uint64_t>{3, 2}));
}

TEST_F(TimeRangeTest, MovingFromBackToTheAppliedRangeClearsTheRefusalWithoutAReload) {
    SelectChannel(L"System");
    ClickPickerCheckBox(From());
    ClickPickerCheckBox(To());
    EditPicker(From(), LocalTime(2024, 3, 5, 14, 7, 8));
    EditPicker(To(), LocalTime(2024, 3, 5, 14, 7, 9));
    ASSERT_TRUE(WaitFilterReload(0));
    ASSERT_EQ(AllRecordIds(), (std::vector<uint64_t>{3, 2, 1}));

    // After To, then back to exactly the range still applied.
    const SYSTEMTIME values[] = {LocalTime(2024, 3, 5, 14, 7, 10), LocalTime(2024, 3, 5, 14, 7, 8)};
    const wchar_t* messages[] = {L"Time range: From is after To", L""};
    for (int i = 0; i < 2; ++i) {
        TimerTickCounter apply(ApplyFiltersTimer);
        EditPicker(From(), values[i]);
        ASSERT_TRUE(Pump([&] { return apply.Ticks() == 1; }));
        EXPECT_EQ(StatusText(), messages[i]) << i;
    }
    testsupport::PumpFor(100);
    EXPECT_EQ(FilterReloads(), 1u) << "the applied range never changed";
    EXPECT_EQ(AllRecordIds(), (std::vector<uint64_t>{3, 2, 1}));
}

TEST_F(TimeRangeTest, UntickingBothReloadsWithoutATimeClause) {
    auto node = SelectChannel(L"System");
    ClickPickerCheckBox(From());
    ClickPickerCheckBox(To());
    EditPicker(From(), LocalTime(2024, 3, 5, 14, 7, 9));
    EditPicker(To(), LocalTime(2024, 3, 5, 14, 7, 9));
    ASSERT_TRUE(WaitFilterReload(0));
    ASSERT_EQ(AllRecordIds().size(), 2u);

    ClickPickerCheckBox(From());
    ClickPickerCheckBox(To());
    SYSTEMTIME none;
    EXPECT_EQ(PickerTime(From(), none), GDT_NONE);
    EXPECT_FALSE(mainState->fromEnabled);
    EXPECT_FALSE(mainState->toEnabled);
    ASSERT_TRUE(WaitFilterReload(1));
    EXPECT_EQ(node->query, L"");
    EXPECT_EQ(LastFilterReload(), "Applying filters to System: *");
    EXPECT_EQ(AllRecordIds(), (std::vector<uint64_t>{4, 3, 2, 1}));
    EXPECT_EQ(WindowText(mainState->channelTitle), L"System");
}

TEST_F(TimeRangeTest, ARangeSetWhileAFolderIsShownAppliesToTheNextChannel) {
    SelectFolder(WindowsLogsPath);
    {
        TimerTickCounter apply(ApplyFiltersTimer);
        ClickPickerCheckBox(From());
        EditPicker(From(), LocalTime(2024, 3, 5, 14, 7, 9));
        ASSERT_TRUE(Pump([&] { return apply.Ticks() == 1; }));
    }
    EXPECT_EQ(FilterReloads(), 0u);
    EXPECT_TRUE(appliedTimeRange.hasFrom);
    EXPECT_FALSE(appliedTimeRange.hasTo);

    auto node = SelectChannel(L"System");
    EXPECT_EQ(AllRecordIds(), (std::vector<uint64_t>{4, 3, 2}));
    EXPECT_NE(node->query.find(L"TimeCreated"), std::wstring::npos);
    EXPECT_EQ(WindowText(mainState->channelTitle), L"System (time range)");
}

TEST_F(TimeRangeTest, APendingChangeIsAppliedToTheChannelBeingLeftBeforeTheNextIsShown) {
    auto application = SelectChannel(L"Application");
    ClickPickerCheckBox(From());  // pending for half a second
    auto system = SelectChannel(L"System");
    const auto reloads = debug_.Matching("Applying filters to ");
    ASSERT_GE(reloads.size(), 1u);
    EXPECT_EQ(testsupport::LineText(reloads.front()).rfind("Applying filters to Application: ", 0), 0u);
    EXPECT_NE(application->query.find(L"TimeCreated"), std::wstring::npos);
    // The range follows the user: System is shown with it (nothing of 2024
    // is from today).
    EXPECT_NE(system->query.find(L"TimeCreated"), std::wstring::npos);
    EXPECT_EQ(shownNode, system.get());
    EXPECT_TRUE(AllRecordIds().empty());
    EXPECT_EQ(WindowText(mainState->channelTitle), L"System (time range)");
    // Nothing is left pending.
    TimerTickCounter apply(ApplyFiltersTimer);
    testsupport::PumpFor(600);
    EXPECT_EQ(apply.Ticks(), 0);
}

TEST_F(TimeRangeTest, ReapplyingTheAppliedRangeNeitherReloadsNorClearsTheStatus) {
    SelectChannel(L"System");
    ClickPickerCheckBox(From());
    EditPicker(From(), LocalTime(2024, 3, 5, 14, 7, 9));
    ASSERT_TRUE(WaitFilterReload(0));
    const std::vector<uint64_t> listed = AllRecordIds();

    SetStatusText(L"New events available - press F5 to refresh");
    TimerTickCounter apply(ApplyFiltersTimer);
    EditPicker(From(), LocalTime(2024, 3, 5, 14, 7, 9));
    ASSERT_TRUE(Pump([&] { return apply.Ticks() == 1; }));
    testsupport::PumpFor(100);
    EXPECT_EQ(FilterReloads(), 1u);
    EXPECT_EQ(StatusText(), L"New events available - press F5 to refresh");
    EXPECT_EQ(AllRecordIds(), listed);
}

TEST_F(TimeRangeTest, SetAsFromAndSetAsToOnOneRowGiveThatRowsSecond) {
    auto node = SelectChannel(L"System");
    // Row 1 is record 3, dated 05/03/2024 14:07:09.
    ASSERT_EQ(RecordAtRow(1)->recordId, 3u);
    ASSERT_EQ(RecordAtRow(1)->dateTimeText, L"05/03/2024 14:07:09");
    SelectRow(1);

    // Applied at once, without the half-second delay.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(32774, 0), 0);
    EXPECT_EQ(FilterReloads(), 1u);
    SYSTEMTIME from;
    ASSERT_EQ(PickerTime(From(), from), GDT_VALID);
    EXPECT_TRUE(SameSecond(from, LocalTime(2024, 3, 5, 14, 7, 9)));
    EXPECT_TRUE(mainState->fromEnabled);
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(AllRecordIds(), (std::vector<uint64_t>{4, 3, 2}));

    // The reload emptied the list; the same event is now row 1 again.
    ASSERT_EQ(RecordAtRow(1)->recordId, 3u);
    SelectRow(1);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(32775, 0), 0);
    EXPECT_EQ(FilterReloads(), 2u);
    SYSTEMTIME to;
    ASSERT_EQ(PickerTime(To(), to), GDT_VALID);
    EXPECT_TRUE(SameSecond(to, LocalTime(2024, 3, 5, 14, 7, 9)));
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(AllRecordIds(), (std::vector<uint64_t>{3, 2}));
    EXPECT_EQ(appliedTimeRange.toTime - appliedTimeRange.fromTime, kSecond);
    EXPECT_NE(node->query.find(L" and @SystemTime&lt;"), std::wstring::npos);
}

TEST_F(TimeRangeTest, SetAsFromAndSetAsToWithoutASelectedRowDoNothing) {
    SelectChannel(L"System");
    ASSERT_EQ(ListView_GetNextItem(mainState->eventList, -1, LVNI_SELECTED), -1);
    TimerTickCounter apply(ApplyFiltersTimer);
    for (WORD command : {32774, 32775}) SendMessageW(window_, WM_COMMAND, MAKEWPARAM(command, 0), 0);
    testsupport::PumpFor(600);
    SYSTEMTIME none;
    EXPECT_EQ(PickerTime(From(), none), GDT_NONE);
    EXPECT_EQ(PickerTime(To(), none), GDT_NONE);
    EXPECT_FALSE(mainState->fromEnabled);
    EXPECT_FALSE(mainState->toEnabled);
    EXPECT_EQ(apply.Ticks(), 0);
    EXPECT_EQ(FilterReloads(), 0u);
    EXPECT_FALSE(appliedTimeRange.hasFrom || appliedTimeRange.hasTo);
}

}  // namespace
}  // namespace filtertest
