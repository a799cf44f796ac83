// Free-text and time-range filtering.
#pragma once
#include <windows.h>
#include <commctrl.h>

enum class TimeBound { From, To };

// Rebuilds visibleRows from allRecords with the filter box's text.
void ApplyTextFilter();
// WM_NOTIFY from either date picker: its changes, and its month calendar
// dropping down and closing; returns 0.
LRESULT OnDatePickerNotify(HWND mainWindow, const NMHDR& header);
// DTN_DATETIMECHANGE of either date picker; returns 0.
LRESULT OnDatePickerChange(HWND mainWindow, const NMDATETIMECHANGE& change);
// Rebuilds the shown channel's query from the pickers and ticked sources and
// reloads it when the query changed.
void ApplyFilters(HWND mainWindow);
// "Set as From" / "Set as To" from the selected row.
void SetTimeBoundFromSelection(HWND mainWindow, TimeBound bound);
