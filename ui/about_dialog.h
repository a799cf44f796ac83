// The About box: dialog 103, with a link to the program's pages and one to
// the page that explains how to support it.
#pragma once
#include <windows.h>

// Dialog procedure of dialog 103.
INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
