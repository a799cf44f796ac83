// Turns a selection in the channel tree into showing that node.
#pragma once
#include <windows.h>
#include <commctrl.h>

// TVN_SELCHANGEDW from the tree view; returns the notification's result (0).
LRESULT OnTreeSelectionChanged(HWND mainWindow, const NMTREEVIEWW& change);
