// The event list's context menu, Refresh and the About box.
#pragma once
#include <windows.h>

// WM_CONTEXTMENU from the event list; lParam holds the screen position.
void ShowEventListContextMenu(HWND mainWindow, LPARAM screenPosition);
// Command 32773 (context menu and F5).
void OnRefresh(HWND mainWindow);
// Command 104: dialog 103, modal.
void ShowAboutBox(HWND mainWindow);
INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
