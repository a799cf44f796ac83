// The event list's context menu, Refresh and the About box.
#pragma once
#include <windows.h>

#include "ui/about_dialog.h"

// WM_CONTEXTMENU from the event list; lParam holds the screen position.
void ShowEventListContextMenu(HWND mainWindow, LPARAM screenPosition);
// Command 32773 (context menu and F5).
void OnRefresh(HWND mainWindow);
// Command 104: dialog 103, modal; returns how it was closed (IDOK, IDCANCEL,
// or -1 when the dialog could not be created).
INT_PTR ShowAboutBox(HWND mainWindow);
