// The light grey strip above the event list with the counters and the
// channel title.
#pragma once
#include <windows.h>

struct MainWindowState;

inline constexpr const wchar_t* HeaderPaneClassName = L"HeaderPane";

LRESULT CALLBACK HeaderPaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the "HeaderPane" class, creates the pane in the main window and
// its five statics, and stores their handles in state.
void CreateHeaderPane(MainWindowState& state, HWND mainWindow, HINSTANCE instance);
