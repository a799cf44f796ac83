// Where the event list stands when its rows change, on the real window: a new
// list (another channel, F5, another time range or source, another filter
// text) opens at its first row, the newest event, while rows added during a
// load leave the view alone; and after a filter change the selection and the
// description follow the record they showed, or both are cleared.
#include <gtest/gtest.h>

#include <functional>

#include "events/channel_worker.h"
#include "resources/resource.h"
#include "tests/ui/filter_test_window.h"
#include "ui/details_pane.h"

namespace filtertest {
namespace {

int TopRow() { return static_cast<int>(SendMessageW(mainState->eventList, LVM_GETTOPINDEX, 0, 0)); }

// Scrolls the list as the mouse wheel does, by whole rows.
void ScrollRows(int rows) {
    RECT first{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(mainState->eventList, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    ListView_Scroll(mainState->eventList, 0, rows * (first.bottom - first.top));
}

std::vector<int> SelectedRows() {
    std::vector<int> rows;
    for (int row = ListView_GetNextItem(mainState->eventList, -1, LVNI_SELECTED); row >= 0;
         row = ListView_GetNextItem(mainState->eventList, row, LVNI_SELECTED))
        rows.push_back(row);
    return rows;
}

// Ticks a source's box as a click on it does.
void TickSource(const std::wstring& name) {
    for (size_t i = 0; i < mainState->sourceNames.size(); ++i) {
        if (mainState->sourceNames[i] != name) continue;
        ListView_SetItemState(mainState->sourcesList, static_cast<int>(i), INDEXTOSTATEIMAGEMASK(2),
                              LVIS_STATEIMAGEMASK);
        return;
    }
    ADD_FAILURE() << "no source row " << testing::PrintToString(name);
}

class ListPositionTest : public FilterWindowTest {
protected:
    void SetUp() override {
        t_ = LocalToFileTime(LocalTime(2024, 3, 5, 12, 0, 0));
        for (const wchar_t* channel : {L"Application", L"Setup"}) {
            std::vector<TestEvent> events;
            for (int i = 0; i < 400; ++i)
                events.push_back({i % 2 ? L"Keep" : L"Other", static_cast<uint16_t>(i), 4, 4, t_ + i * kSecond});
            WriteLog(channel, events);
        }
        std::vector<TestEvent> big;
        for (int i = 0; i < 25000; ++i) big.push_back({L"Big", 1, 4, 4, t_ + i * kSecond});
        WriteLog(L"System", big);
        OpenWindow();
        MoveWindow(window_, 0, 0, 1000, 700, TRUE);
    }
    uint64_t t_ = 0;
};

TEST_F(ListPositionTest, ANewListOpensAtItsNewestEvent) {
    auto loaded = [] { return shownNode->endOfLog && !drainTimerRunning && ListCount() == visibleRows.size(); };
    auto refreshes = [this] { return debug_.Matching("Refreshing ").size(); };
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<bool(size_t reloads, size_t refreshes)> applied;
    };
    const Case cases[] = {
        {"another channel", [] { TreeView_SelectItem(mainState->treeView, FindItem(L"Setup", true)); },
         [&](size_t, size_t) { return shownNode->displayName == L"Setup" && loaded() && ListCount() == 400; }},
        {"F5", [this] { SendMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_REFRESH, 0), 0); },
         [&](size_t, size_t before) { return refreshes() > before && loaded() && ListCount() == 400; }},
        {"filter text", [] { SetFilterText(L"keep"); }, [](size_t, size_t) { return ListCount() == 200; }},
        {"time range",
         [] {
             ClickPickerCheckBox(mainState->fromPicker);
             EditPicker(mainState->fromPicker, LocalTime(2024, 3, 5, 11, 0, 0));
         },
         [&](size_t before, size_t) { return FilterReloads() > before && loaded() && ListCount() == 400; }},
        {"ticked source", [] { TickSource(L"Other"); },
         [&](size_t before, size_t) { return FilterReloads() > before && loaded() && ListCount() == 200; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(SelectChannel(L"Application"));
        ASSERT_GE(ListCount(), 200u);
        ScrollRows(30);
        ASSERT_TRUE(Pump([] { return TopRow() >= 30; })) << "the list did not scroll: top row " << TopRow();
        const size_t reloads = FilterReloads(), refreshed = refreshes();

        c.change();
        ASSERT_TRUE(Pump([&] { return c.applied(reloads, refreshed); }));
        EXPECT_EQ(TopRow(), 0) << "the list opened where the one before was scrolled to";

        // The whole channel again for the next case.
        SetFilterText(L"");
        ASSERT_TRUE(Pump([] { return ListCount() == allRecords.size(); }));
    }
}

TEST_F(ListPositionTest, RowsAddedDuringALoadLeaveTheViewWhereItIs) {
    TreeView_SelectItem(mainState->treeView, FindItem(L"System", true));
    auto node = selectedNode;
    ASSERT_TRUE(node && node->displayName == L"System");
    ASSERT_TRUE(Pump([&] { return node->loadedCount >= 10112 && ListCount() >= 10112; }));
    ScrollRows(300);
    ASSERT_TRUE(Pump([] { return TopRow() >= 300; }));
    const int top = TopRow();

    RaiseLoadLimitForList(*node);
    ASSERT_TRUE(Pump([&] { return ListCount() > 10112; }));
    EXPECT_EQ(TopRow(), top);
}

// Rows, newest first: 0 Other 2, 1 Other 1, 2 VSS 8224, 3 Application Error
// 1000, 4 Windows Error Reporting 1001.
class FilterSelectionTest : public FilterWindowTest {
protected:
    void SetUp() override {
        const uint64_t t = LocalToFileTime(LocalTime(2024, 3, 5, 12, 0, 0));
        WriteLog(L"Application", {
                                     {L"Windows Error Reporting", 1001, 4, 4, t},
                                     {L"Application Error", 1000, 2, 4, t + kSecond},
                                     {L"VSS", 8224, 4, 4, t + 2 * kSecond},
                                     {L"Other", 1, 4, 4, t + 3 * kSecond},
                                     {L"Other", 2, 4, 4, t + 4 * kSecond},
                                 });
        OpenWindow();
        ASSERT_TRUE(SelectChannel(L"Application"));
        ASSERT_EQ(ListedRecordIds(), (std::vector<uint64_t>{5, 4, 3, 2, 1}));
    }

    // Types the filter text and waits until its rows are listed.
    void Filter(const std::wstring& text, size_t rows) {
        SetFilterText(text);
        ASSERT_TRUE(Pump([&] { return ListCount() == rows && visibleRows.size() == rows; }));
        // The filter timer has run once its rows are listed; one more pump
        // lets anything it posted arrive.
        Pump([] { return false; }, 100);
    }
};

TEST_F(FilterSelectionTest, SelectionAndDescriptionFollowTheRecordOrAreBothCleared) {
    struct Case {
        const char* what;
        int selectRow;
        bool thenDeselect;                // as a click below the rows does
        std::vector<std::wstring> texts;  // typed one after the other
        size_t rows;                      // listed after the last text
        std::vector<int> selectedAfter;   // rows
        bool descriptionKept;
    };
    const Case cases[] = {
        {"the selected record no longer matches", 2, false, {L"error"}, 2, {}, false},
        {"the selected record matches at another row", 3, false, {L"error"}, 2, {0}, true},
        {"clearing the filter again", 3, false, {L"error", L""}, 5, {3}, true},
        {"a text that every record matches", 4, false, {L"4"}, 5, {4}, true},
        {"nothing selected, the last description shown", 2, true, {L"error"}, 2, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Filter(L"", 5);
        ListView_SetItemState(mainState->eventList, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        SetDetailsText(L"");
        SelectRow(c.selectRow);
        ASSERT_FALSE(WindowText(mainState->detailsText).empty());
        if (c.thenDeselect) ListView_SetItemState(mainState->eventList, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        const std::wstring description = WindowText(mainState->detailsText);
        for (size_t i = 0; i < c.texts.size(); ++i) Filter(c.texts[i], i + 1 == c.texts.size() ? c.rows : 2);

        EXPECT_EQ(SelectedRows(), c.selectedAfter);
        if (c.descriptionKept) {
            EXPECT_EQ(WindowText(mainState->detailsText), description);
        } else {
            EXPECT_EQ(WindowText(mainState->detailsText), L"") << "the pane describes an event no row shows";
        }
        if (!c.selectedAfter.empty()) {
            EXPECT_EQ(ListView_GetNextItem(mainState->eventList, -1, LVNI_FOCUSED), c.selectedAfter[0]);
        }
    }
}

}  // namespace
}  // namespace filtertest
