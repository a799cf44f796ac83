// The light grey strip above the event list with the counters and the
// channel title.
#pragma once
#include <windows.h>

#include <cstdint>

struct MainWindowState;

inline constexpr const wchar_t* HeaderPaneClassName = L"HeaderPane";

LRESULT CALLBACK HeaderPaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the "HeaderPane" class, creates the pane in the main window and
// its five statics, and stores their handles in state.
void CreateHeaderPane(MainWindowState& state, HWND mainWindow, HINSTANCE instance);

// Places the counters at their fixed places and the title at `title` (pane
// coordinates) in a pane `paneWidth` wide; shows only the counters the pane
// holds whole, and the title when it has room; has every text repainted.
void LayoutHeaderPane(MainWindowState& state, const RECT& title, int32_t paneWidth);
