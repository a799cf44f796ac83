// The real main window, under Wine, over logs the test writes: shared by the
// filter, sources and menu tests.  Header only (each test executable is one
// *_test.cpp).
//
// A test writes its channels' .evtx files into the prefix's log folder, opens
// the window (tests/support/main_window_fixture.h), selects a channel through
// the tree view (the same TVN_SELCHANGEDW path a click takes) and waits until
// the drain timer has moved every record into the list.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channels/event_node.h"
#include "events/drain.h"
#include "foundation/record_store.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/test_logs.h"
#include "tests/support/timer_ticks.h"
#include "ui/app_state.h"

namespace filtertest {

using testsupport::kSecond;
using testsupport::ListCount;
using testsupport::StatusText;
using testsupport::WindowText;

// Local calendar time -> UTC FILETIME, as the program converts picker times.
inline uint64_t LocalToFileTime(const SYSTEMTIME& local) {
    SYSTEMTIME utc = {};
    FILETIME ft = {};
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft)) {
        ADD_FAILURE() << "local time does not convert";
        return 0;
    }
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

inline SYSTEMTIME LocalTime(int year, int month, int day, int hour, int minute, int second) {
    SYSTEMTIME t = {};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    return t;
}

inline SYSTEMTIME TodayAt(int hour, int minute, int second) {
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    return LocalTime(now.wYear, now.wMonth, now.wDay, hour, minute, second);
}

// One event of a test log.
struct TestEvent {
    std::wstring provider;
    uint16_t eventId = 1;
    uint8_t level = 4;
    uint32_t processId = 4;
    uint64_t time = 0;  // UTC FILETIME
};

inline std::vector<evtx::EventToWrite> ToWrite(const std::wstring& channel, const std::vector<TestEvent>& events) {
    std::vector<evtx::EventToWrite> batch;
    for (const TestEvent& e : events) {
        evtx::EventToWrite w = testsupport::MakeEvent(channel, e.provider, e.eventId, e.time, e.level);
        w.processId = e.processId;
        batch.push_back(std::move(w));
    }
    return batch;
}

// Writes the channel's log file, oldest event first (record ids from 1).
inline void WriteLog(const std::wstring& channel, const std::vector<TestEvent>& events) {
    ASSERT_EQ(testsupport::WriteLog(channel, ToWrite(channel, events)), "");
}

// Appends to the channel's log, as the Event Log service does for new events.
inline void AppendLog(const std::wstring& channel, const std::vector<TestEvent>& events) {
    ASSERT_EQ(testsupport::AppendLog(channel, ToWrite(channel, events)), "");
}

// What the picker holds: GDT_VALID with its time, or GDT_NONE when unticked.
inline LRESULT PickerTime(HWND picker, SYSTEMTIME& time) {
    time = {};
    return SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time));
}

inline bool SameSecond(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

// Clicks the picker's check box.  Wine's picker makes it a child button of
// its own (a click there toggles it and notifies the parent); Windows draws
// it inside the picker, where a click at its rectangle does the same.
inline void ClickPickerCheckBox(HWND picker) {
    if (HWND box = FindWindowExW(picker, nullptr, L"Button", nullptr)) {
        SendMessageW(box, BM_CLICK, 0, 0);
        return;
    }
    DATETIMEPICKERINFO info = {};
    info.cbSize = sizeof(info);
    SendMessageW(picker, DTM_GETDATETIMEPICKERINFO, 0, reinterpret_cast<LPARAM>(&info));
    const LPARAM at = MAKELPARAM((info.rcCheck.left + info.rcCheck.right) / 2, (info.rcCheck.top + info.rcCheck.bottom) / 2);
    SendMessageW(picker, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(picker, WM_LBUTTONUP, 0, at);
}

// Clicks the picker's drop-down arrow: its month calendar opens (the picker
// tells its parent with DTN_DROPDOWN); returns the calendar, or null.
inline HWND DropDownCalendar(HWND picker) {
    DATETIMEPICKERINFO info = {};
    info.cbSize = sizeof(info);
    RECT button = {};
    if (SendMessageW(picker, DTM_GETDATETIMEPICKERINFO, 0, reinterpret_cast<LPARAM>(&info)) &&
        info.rcButton.right > info.rcButton.left) {
        button = info.rcButton;
    } else {
        // The arrow sits at the right end of the picker, one scroll bar wide.
        GetClientRect(picker, &button);
        button.left = button.right - GetSystemMetrics(SM_CXVSCROLL);
    }
    const LPARAM at = MAKELPARAM((button.left + button.right) / 2, (button.top + button.bottom) / 2);
    SendMessageW(picker, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(picker, WM_LBUTTONUP, 0, at);
    HWND calendar = reinterpret_cast<HWND>(SendMessageW(picker, DTM_GETMONTHCAL, 0, 0));
    return calendar && IsWindowVisible(calendar) ? calendar : nullptr;
}

// Clicks day `day` of the month the open calendar shows, as a user picks a
// date there; returns false when no such day is shown.
inline bool ClickCalendarDay(HWND calendar, WORD day) {
    RECT client = {};
    GetClientRect(calendar, &client);
    for (int y = 0; y < client.bottom; y += 2) {
        for (int x = 0; x < client.right; x += 2) {
            MCHITTESTINFO hit = {};
            hit.cbSize = MCHITTESTINFO_V1_SIZE;
            hit.pt = POINT{x, y};
            SendMessageW(calendar, MCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
            if (hit.uHit != MCHT_CALENDARDATE || hit.st.wDay != day) continue;
            const LPARAM at = MAKELPARAM(x, y);
            SendMessageW(calendar, WM_LBUTTONDOWN, MK_LBUTTON, at);
            SendMessageW(calendar, WM_LBUTTONUP, 0, at);
            return true;
        }
    }
    return false;
}

// The user edits a ticked picker's date or time: the picker takes the value
// and tells its parent (the tool bar, which passes it on to the main window).
inline void EditPicker(HWND picker, const SYSTEMTIME& time) {
    SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time));
    NMDATETIMECHANGE change = {};
    change.nmhdr.hwndFrom = picker;
    change.nmhdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(picker));
    change.nmhdr.code = DTN_DATETIMECHANGE;
    change.dwFlags = GDT_VALID;
    change.st = time;
    SendMessageW(GetParent(picker), WM_NOTIFY, change.nmhdr.idFrom, reinterpret_cast<LPARAM>(&change));
}

// Counts WM_TIMER ticks of one main-window timer as the pump takes them.
class TimerTickCounter {
public:
    explicit TimerTickCounter(UINT_PTR timer) : ticks_(mainWindow, timer) {}
    int Ticks() const { return ticks_.count(); }

private:
    testsupport::TimerTicks ticks_;
};

class FilterWindowTest : public testsupport::MainWindowFixture {
protected:
    // Selects a folder by its key; nothing to wait for.
    void SelectFolder(const std::wstring& path) {
        HTREEITEM item = FindItem(path, false);
        ASSERT_NE(item, nullptr) << "no folder " << testing::PrintToString(path);
        TreeView_SelectItem(mainState->treeView, item);
        ASSERT_FALSE(shownNode->IsChannel());
    }

    // Selects a channel and waits until its whole log is in the list.
    std::shared_ptr<EventNode> SelectChannel(const std::wstring& path) {
        HTREEITEM item = FindItem(path, true);
        EXPECT_NE(item, nullptr) << "no channel " << testing::PrintToString(path);
        if (item == nullptr) return nullptr;
        TreeView_SelectItem(mainState->treeView, item);
        EXPECT_TRUE(WaitLoaded());
        return selectedNode;
    }

    // The shown channel has been read to its end and fully drained.
    bool WaitLoaded() {
        return Pump([] {
            return shownNode && shownNode->IsChannel() && shownNode->endOfLog && !drainTimerRunning &&
                   ListCount() == visibleRows.size();
        });
    }

    // Record ids of the listed rows, in row order.
    static std::vector<uint64_t> ListedRecordIds() {
        std::vector<uint64_t> ids;
        for (size_t row = 0; row < visibleRows.size(); ++row)
            if (const EventRecord* record = RecordAtRow(row)) ids.push_back(record->recordId);
        return ids;
    }

    static std::vector<uint64_t> AllRecordIds() {
        std::vector<uint64_t> ids;
        for (const auto& record : allRecords) ids.push_back(record->recordId);
        return ids;
    }

    // Types into the filter box as a user would: the edit's EN_CHANGE reaches
    // the main window, which restarts the 200 ms filter timer.
    static void SetFilterText(const std::wstring& text) { SetWindowTextW(mainState->filterEdit, text.c_str()); }

    // Diagnostics lines announcing a filter reload ("Applying filters to ...").
    size_t FilterReloads() const { return debug_.Matching("Applying filters to ").size(); }
    std::string LastFilterReload() const {
        auto lines = debug_.Matching("Applying filters to ");
        return lines.empty() ? std::string() : testsupport::LineText(lines.back());
    }

    // Selects list row n as a click would.
    static void SelectRow(int row) {
        ListView_SetItemState(mainState->eventList, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        ListView_SetItemState(mainState->eventList, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
};

}  // namespace filtertest
