// The owner-data list of the shown channel's events.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstddef>

struct MainWindowState;

// Makes the list control, its image list and columns; stores it in state.eventList.
void CreateEventList(MainWindowState& state, HWND parent, HINSTANCE instance);
void CreateEventListColumns(MainWindowState& state);
// Lists `rows` rows where the list shows the first of them already, as
// SetVisibleCount does, but repaints only the rows added: the ones shown are
// unchanged.
void ExtendListedRows(size_t rows);
// Deselects every row and takes the focus off them: the rows are about to
// show other records, so a kept selection would point at another event.
void ClearListSelection();
// WM_NOTIFY whose source is the event list.
LRESULT OnEventListNotify(HWND mainWindow, NMHDR* header);
