// The two ways the tool bar filters events.  The free text narrows the rows
// already loaded, in memory, without asking the Event Log service; the From/To
// range becomes part of the channel's query, so a changed range reloads the
// channel.  The range is one setting for the whole window: it follows the user
// from channel to channel.
#include "ui/filter_bar.h"

#include <cwchar>
#include <string>

#include "channels/event_node.h"
#include "events/load_start.h"
#include "events/query_builder.h"
#include "foundation/debug_log.h"
#include "foundation/record_store.h"
#include "foundation/text_filter.h"
#include "ui/app_state.h"
#include "ui/channel_title.h"
#include "ui/event_list.h"
#include "ui/status_bar.h"

namespace {

constexpr UINT ApplyFiltersDelayMs = 500;
constexpr uint64_t OneSecond = 10'000'000;  // in FILETIME units of 100 ns
constexpr const wchar_t* RangeRejectedText = L"Time range: From is after To";

// The filter box holds any length of text; only its first 255 characters
// take part, as everywhere else the filter text is read.
std::wstring ReadFilterText() {
    wchar_t buffer[256] = {};
    if (mainState) GetWindowTextW(mainState->filterEdit, buffer, 256);
    return buffer;
}

// The picker's local time as a UTC FILETIME, or false when the picker is
// unticked or its time does not exist in local time.
bool ReadPickerBound(HWND picker, uint64_t& fileTime) {
    SYSTEMTIME local = {};
    if (SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&local)) != GDT_VALID) return false;
    local.wMilliseconds = 0;
    SYSTEMTIME utc = {};
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc)) return false;
    FILETIME converted = {};
    if (!SystemTimeToFileTime(&utc, &converted)) return false;
    fileTime = (static_cast<uint64_t>(converted.dwHighDateTime) << 32) | converted.dwLowDateTime;
    return true;
}

bool SameRange(const AppliedTimeRange& a, const AppliedTimeRange& b) {
    if (a.hasFrom != b.hasFrom || a.hasTo != b.hasTo) return false;
    if (a.hasFrom && a.fromTime != b.fromTime) return false;
    if (a.hasTo && a.toTime != b.toTime) return false;
    return true;
}

}  // namespace

void ApplyTextFilter() {
    const std::wstring text = ReadFilterText();
    // Rows are about to show other records: the selection follows its records.
    const ListSelection selection = SelectedRecords();
    visibleRows.clear();
    if (text.empty()) {
        visibleRows.reserve(allRecords.size());
        for (size_t i = 0; i < allRecords.size(); ++i) visibleRows.push_back(static_cast<uint32_t>(i));
    } else {
        TextFilter filter(text);
        for (size_t i = 0; i < allRecords.size(); ++i)
            if (filter.Matches(*allRecords[i])) visibleRows.push_back(static_cast<uint32_t>(i));
    }
    // filteredCount already equals allRecords.size(): only the drain timer
    // appends records, and it filters each one as it arrives.
    SetVisibleCount(visibleRows.size());
    FollowSelection(selection);
    ShowListFromTop();
}

LRESULT OnDatePickerChange(HWND mainWindow, const NMDATETIMECHANGE& change) {
    if (!mainState) return 0;
    MainWindowState& state = *mainState;
    const bool isFrom = change.nmhdr.hwndFrom == state.fromPicker;
    if (!isFrom && change.nmhdr.hwndFrom != state.toPicker) return 0;
    bool& enabled = isFrom ? state.fromEnabled : state.toEnabled;
    const bool ticked = change.dwFlags == GDT_VALID;
    // A date picked in the month calendar ticks the box too, but the user
    // chose that date: it stands.
    const bool pickedInCalendar = isFrom ? state.fromCalendarOpen : state.toCalendarOpen;

    if (ticked && !enabled && !pickedInCalendar) {
        // A freshly ticked box would otherwise keep whatever date the picker
        // last showed; From starts at the beginning of today, To at now.
        enabled = true;
        SYSTEMTIME now = {};
        GetLocalTime(&now);
        now.wMilliseconds = 0;
        if (isFrom) now.wHour = now.wMinute = now.wSecond = 0;
        SendMessageW(change.nmhdr.hwndFrom, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&now));
    } else {
        enabled = ticked;
    }
    SetTimer(mainWindow, ApplyFiltersTimer, ApplyFiltersDelayMs, nullptr);
    return 0;
}

LRESULT OnDatePickerNotify(HWND mainWindow, const NMHDR& header) {
    if (!mainState) return 0;
    MainWindowState& state = *mainState;
    bool& calendarOpen = header.hwndFrom == state.fromPicker ? state.fromCalendarOpen : state.toCalendarOpen;
    switch (header.code) {
        case DTN_DATETIMECHANGE:
            return OnDatePickerChange(mainWindow, reinterpret_cast<const NMDATETIMECHANGE&>(header));
        // The picker tells of a date picked in its calendar before it tells
        // that the calendar closed.
        case DTN_DROPDOWN: calendarOpen = true; return 0;
        case DTN_CLOSEUP: calendarOpen = false; return 0;
        default: return 0;
    }
}

void ApplyFilters(HWND mainWindow) {
    if (!mainState) return;
    MainWindowState& state = *mainState;

    AppliedTimeRange range;
    range.hasFrom = ReadPickerBound(state.fromPicker, range.fromTime);
    if (!range.hasFrom) range.fromTime = 0;
    range.hasTo = ReadPickerBound(state.toPicker, range.toTime);
    // The query's upper bound is exclusive; one second more keeps every event
    // of the picked second, so From and To on the same second are accepted.
    range.toTime = range.hasTo ? range.toTime + OneSecond : 0;

    if (range.hasFrom && range.hasTo && range.fromTime >= range.toTime) {
        SetStatusText(RangeRejectedText);
        return;
    }
    // A valid range also ends an earlier rejection when it is the range
    // still applied (From moved after To and back): nothing reloads then,
    // but the message no longer holds.
    if (!SameRange(range, appliedTimeRange) || CurrentStatusText() == RangeRejectedText) SetStatusText(L"");
    appliedTimeRange = range;

    // A folder keeps the range for the next channel shown.
    const std::shared_ptr<EventNode> node = selectedNode;
    if (!node || !node->IsChannel()) return;
    UpdateChannelTitle(*node);
    const std::wstring query = BuildChannelQuery(*node);
    if (query == node->query) return;
    DebugLog(L"Applying filters to " + node->path + L": " + (query.empty() ? std::wstring(L"*") : query));
    ReloadChannel(mainWindow, node, query, true);
}

void SetTimeBoundFromSelection(HWND mainWindow, TimeBound bound) {
    if (!mainState) return;
    MainWindowState& state = *mainState;
    const LRESULT row = SendMessageW(state.eventList, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
    if (row < 0 || static_cast<size_t>(row) >= visibleRows.size()) return;
    const EventRecord* record = RecordAtRow(static_cast<size_t>(row));
    if (record == nullptr) return;

    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (swscanf(record->dateTimeText.str().c_str(), L"%d/%d/%d %d:%d:%d", &day, &month, &year, &hour, &minute,
                &second) != 6)
        return;
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);

    const bool isFrom = bound == TimeBound::From;
    (isFrom ? state.fromEnabled : state.toEnabled) = true;
    SendMessageW(isFrom ? state.fromPicker : state.toPicker, DTM_SETSYSTEMTIME, GDT_VALID,
                 reinterpret_cast<LPARAM>(&local));
    KillTimer(mainWindow, ApplyFiltersTimer);
    ApplyFilters(mainWindow);
}
