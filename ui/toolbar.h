// The tool bar strip with the filter edit and the From/To date pickers.
#pragma once
#include <windows.h>

struct MainWindowState;

// Creates the tool bar and its children, stores their handles in state and
// installs ToolbarSubclassProc.
void CreateToolbar(MainWindowState& state, HWND mainWindow, HINSTANCE instance);

// Forwards the date pickers' notifications to the main window: the pickers
// are children of the tool bar, which would otherwise swallow them.
LRESULT CALLBACK ToolbarSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR subclassId,
                                     DWORD_PTR stateRef);
