// The owner-data list of the shown channel's events.
#pragma once
#include <windows.h>
#include <commctrl.h>

struct MainWindowState;

// Makes the list control, its image list and columns; stores it in state.eventList.
void CreateEventList(MainWindowState& state, HWND parent, HINSTANCE instance);
void CreateEventListColumns(MainWindowState& state);
// WM_NOTIFY whose source is the event list.
LRESULT OnEventListNotify(HWND mainWindow, NMHDR* header);
