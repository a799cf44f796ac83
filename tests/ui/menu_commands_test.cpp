// Refresh (F5 and the context menu) and the event list's context menu on the
// real window.
#include <gtest/gtest.h>

#include "resources/resource.h"
#include "tests/ui/filter_test_window.h"
#include "ui/filter_bar.h"

namespace filtertest {
namespace {

// Presses F5 where the keyboard focus is, through the program's accelerator
// table, as its message loop does; returns once the command has run.
bool PressF5(HWND mainWindow, HACCEL accel, HWND focus) {
    MSG msg = {};
    msg.hwnd = focus;
    msg.message = WM_KEYDOWN;
    msg.wParam = VK_F5;
    msg.lParam = 1;
    return TranslateAcceleratorW(mainWindow, accel, &msg) != 0;
}

class RefreshTest : public FilterWindowTest {
protected:
    void SetUp() override {
        t_ = LocalToFileTime(LocalTime(2024, 3, 5, 12, 0, 0));
        WriteLog(L"Application", {
                                     {L"Keep", 1, 4, 4, t_},
                                     {L"Other", 2, 4, 4, t_ + kSecond},
                                     {L"Keep", 3, 4, 4, t_ + 2 * kSecond},
                                 });
        OpenWindow();
    }
    size_t Refreshes() const { return debug_.Matching("Refreshing ").size(); }
    uint64_t t_ = 0;
};

TEST_F(RefreshTest, F5ReloadsFromTheNewestEventKeepingTheFilterText) {
    auto node = SelectChannel(L"Application");
    ASSERT_TRUE(Pump([] { return WindowText(mainState->totalValue) == L"3"; }));
    SetFilterText(L"keep");
    ASSERT_TRUE(Pump([] { return ListedRecordIds() == std::vector<uint64_t>{3, 1}; }));

    // Two events arrive after the channel was read.
    AppendLog(L"Application", {{L"Keep", 4, 4, 4, t_ + 3 * kSecond}, {L"Other", 5, 4, 4, t_ + 4 * kSecond}});

    ASSERT_TRUE(PressF5(window_, accel_, mainState->eventList));
    EXPECT_EQ(Refreshes(), 1u);
    EXPECT_EQ(testsupport::LineText(debug_.Matching("Refreshing ").back()), "Refreshing Application");
    // The count is read again: 0 until it arrives.
    EXPECT_EQ(recordCounts.count(node.get()), 0u);
    EXPECT_EQ(WindowText(mainState->totalValue), L"0");

    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(AllRecordIds(), (std::vector<uint64_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(WindowText(mainState->filterEdit), L"keep");
    EXPECT_EQ(ListedRecordIds(), (std::vector<uint64_t>{4, 3, 1}));
    EXPECT_TRUE(Pump([] { return WindowText(mainState->totalValue) == L"5"; }));
    EXPECT_EQ(node->query, L"") << "the same query as before";
}

TEST_F(RefreshTest, F5KeepsTheChannelsSourcesAndTimeRange) {
    auto node = SelectChannel(L"Application");
    // One ticked source, applied at once.
    SourcesOf(node.get()).selectedSources = {L"Keep"};
    ApplyFilters(window_);
    ASSERT_TRUE(WaitLoaded());
    const std::wstring query = node->query;
    ASSERT_NE(query.find(L"Keep"), std::wstring::npos);

    ASSERT_TRUE(PressF5(window_, accel_, mainState->filterEdit));
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(node->query, query);
    EXPECT_EQ(AllRecordIds(), (std::vector<uint64_t>{3, 1}));
}

TEST_F(RefreshTest, F5DropsTheSelectionSoSetAsFromTakesNoOtherEventsTime) {
    SelectChannel(L"Application");
    HWND list = mainState->eventList;
    SelectRow(1);  // record 2, 05/03/2024 12:00:01
    ASSERT_EQ(ListView_GetNextItem(list, -1, LVNI_SELECTED), 1);

    // One new event moves every row down by one: row 1 would be record 3.
    AppendLog(L"Application", {{L"Keep", 4, 4, 4, t_ + 3 * kSecond}});
    ASSERT_TRUE(PressF5(window_, accel_, list));
    ASSERT_TRUE(WaitLoaded());
    ASSERT_EQ(AllRecordIds(), (std::vector<uint64_t>{4, 3, 2, 1}));
    EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_SELECTED), -1);
    EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_FOCUSED), -1);
    EXPECT_EQ(ListView_GetSelectedCount(list), 0u);

    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_SET_AS_FROM, 0), 0);
    SYSTEMTIME from;
    EXPECT_EQ(PickerTime(mainState->fromPicker, from), GDT_NONE);
    EXPECT_EQ(FilterReloads(), 0u);
}

TEST_F(RefreshTest, F5DropsEverySelectedRowAndTheFocusElsewhere) {
    SelectChannel(L"Application");
    HWND list = mainState->eventList;
    // Two rows selected (as with Ctrl+click) and the focus on a third.
    ListView_SetItemState(list, 0, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(list, 2, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(list, 1, LVIS_FOCUSED, LVIS_FOCUSED);
    ASSERT_EQ(ListView_GetSelectedCount(list), 2u);
    ASSERT_EQ(ListView_GetNextItem(list, -1, LVNI_FOCUSED), 1);

    ASSERT_TRUE(PressF5(window_, accel_, list));
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(ListView_GetSelectedCount(list), 0u);
    EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_SELECTED), -1);
    EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_FOCUSED), -1);
}

TEST_F(RefreshTest, F5OnAFolderDoesNothing) {
    SelectChannel(L"Application");
    SelectFolder(WindowsLogsPath);
    ASSERT_TRUE(PressF5(window_, accel_, mainState->treeView));
    testsupport::PumpFor(200);
    EXPECT_EQ(Refreshes(), 0u);
    EXPECT_FALSE(drainTimerRunning);
}

// Drives the context menu from inside its own modal loop: a thread timer
// finds the menu window, reads the menu, then presses keys in it.
struct MenuDriver {
    std::vector<UINT> keys;
    std::vector<std::pair<std::wstring, UINT>> items;  // text and id, separators as ("", 0)
    bool seen = false;
    RECT rect = {};
    int idleTicks = 0;
};
MenuDriver driver;

void CALLBACK DriveMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND menuWindow = FindWindowW(L"#32768", nullptr);
    if (menuWindow == nullptr || !IsWindowVisible(menuWindow)) {
        if (++driver.idleTicks > 500) KillTimer(nullptr, timer);
        return;
    }
    KillTimer(nullptr, timer);
    driver.seen = true;
    GetWindowRect(menuWindow, &driver.rect);
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[64] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
        const UINT id = GetMenuItemID(menu, i);
        driver.items.emplace_back(text, id == static_cast<UINT>(-1) ? 0 : id);
    }
    for (UINT key : driver.keys) {
        PostMessageW(menuWindow, WM_KEYDOWN, key, 1);
        PostMessageW(menuWindow, WM_KEYUP, key, 0xC0000001);
    }
}

// A right-click in the list: the list view passes WM_CONTEXTMENU on to its
// parent, the main window, with the list as wParam.
void OpenListMenu(std::vector<UINT> keys, LPARAM position) {
    driver = MenuDriver{};
    driver.keys = std::move(keys);
    ASSERT_NE(SetTimer(nullptr, 0, 20, DriveMenu), 0u);
    SendMessageW(mainState->eventList, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(mainState->eventList), position);
}

POINT ListPoint(int x, int y) {
    POINT at = {x, y};
    ClientToScreen(mainState->eventList, &at);
    return at;
}

void RightClickInList(std::vector<UINT> keys) {
    const POINT at = ListPoint(40, 40);
    OpenListMenu(std::move(keys), MAKELPARAM(at.x, at.y));
}

// Shift+F10 or the menu key: the position is (-1, -1).
void MenuKeyInList(std::vector<UINT> keys) { OpenListMenu(std::move(keys), MAKELPARAM(-1, -1)); }

using ContextMenuTest = RefreshTest;

TEST_F(ContextMenuTest, OffersRefreshAndTheTwoBoundsAndItsRefreshReloads) {
    SelectChannel(L"Application");
    RightClickInList({VK_DOWN, VK_RETURN});
    ASSERT_TRUE(driver.seen) << "no menu appeared";
    const std::vector<std::pair<std::wstring, UINT>> expected = {
        {L"Refresh", 32773}, {L"", 0}, {L"Set as From", 32774}, {L"Set as To", 32775}};
    EXPECT_EQ(driver.items, expected);
    // The chosen command arrives as WM_COMMAND once the menu has closed.
    ASSERT_TRUE(Pump([&] { return Refreshes() == 1; }));
    EXPECT_TRUE(WaitLoaded());
}

TEST_F(ContextMenuTest, SetAsFromWithoutASelectedRowDoesNothing) {
    SelectChannel(L"Application");
    ASSERT_EQ(ListView_GetNextItem(mainState->eventList, -1, LVNI_SELECTED), -1);
    // Down to Refresh, down past the separator to "Set as From".
    RightClickInList({VK_DOWN, VK_DOWN, VK_RETURN});
    ASSERT_TRUE(driver.seen);
    testsupport::PumpFor(600);
    SYSTEMTIME none;
    EXPECT_EQ(PickerTime(mainState->fromPicker, none), GDT_NONE);
    EXPECT_EQ(FilterReloads(), 0u);
    EXPECT_EQ(Refreshes(), 0u);
}

TEST_F(ContextMenuTest, SetAsFromFromTheMenuAppliesTheSelectedRowsTime) {
    SelectChannel(L"Application");
    SelectRow(0);  // record 3, 05/03/2024 12:00:02
    RightClickInList({VK_DOWN, VK_DOWN, VK_RETURN});
    ASSERT_TRUE(driver.seen);
    ASSERT_TRUE(Pump([&] { return FilterReloads() == 1; }));
    SYSTEMTIME from;
    ASSERT_EQ(PickerTime(mainState->fromPicker, from), GDT_VALID);
    EXPECT_TRUE(SameSecond(from, LocalTime(2024, 3, 5, 12, 0, 2)));
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(AllRecordIds(), (std::vector<uint64_t>{3}));
}

TEST_F(ContextMenuTest, OpensAtThePointerOrFromTheKeyboardBelowTheFocusedRow) {
    SelectChannel(L"Application");
    RightClickInList({VK_ESCAPE});
    ASSERT_TRUE(driver.seen);
    const POINT clicked = ListPoint(40, 40);
    EXPECT_EQ(driver.rect.left, clicked.x);
    EXPECT_EQ(driver.rect.top, clicked.y);

    // No row focused: the list's top left corner, not the screen's.
    MenuKeyInList({VK_ESCAPE});
    ASSERT_TRUE(driver.seen);
    const POINT corner = ListPoint(0, 0);
    EXPECT_EQ(driver.rect.left, corner.x);
    EXPECT_EQ(driver.rect.top, corner.y);

    SelectRow(1);
    RECT row = {};
    ListView_GetItemRect(mainState->eventList, 1, &row, LVIR_BOUNDS);
    MenuKeyInList({VK_ESCAPE});
    ASSERT_TRUE(driver.seen);
    const POINT below = ListPoint(0, row.bottom);
    EXPECT_EQ(driver.rect.left, below.x);
    EXPECT_EQ(driver.rect.top, below.y);
    testsupport::PumpFor(100);
    EXPECT_EQ(Refreshes(), 0u) << "Escape chose nothing";
}

}  // namespace
}  // namespace filtertest
