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

// Places the counters at their fixed places (a value's box cut at the pane's
// right edge) and the title at `title` (pane coordinates) in a pane
// `paneWidth` wide, shows what fits (FitHeaderCounters) and has every text
// repainted.
void LayoutHeaderPane(MainWindowState& state, const RECT& title, int32_t paneWidth);
// Shows each counter only where its value's text fits whole, and the title
// when it has room right of them; called again when a value's text changes.
void FitHeaderCounters(MainWindowState& state);
