// Creating every child window of the main window.
#pragma once
#include <windows.h>

struct MainWindowState;

// Creates the tool bar, status bar, panes, header pane, event list and
// sources panel and stores their handles in state.  Called once from WM_CREATE.
void CreateChildControls(MainWindowState& state, HWND mainWindow, HINSTANCE instance);
