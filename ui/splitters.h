// The three splitters between the panes: hit areas, cursors and dragging.
#pragma once
#include <windows.h>

#include <cstdint>

struct MainWindowState;

enum class Splitter { None, Tree, Sources, Details };

// Which splitter a client point is on, tested left, right, then bottom.
// W x H is the client size, S the status bar height.
Splitter SplitterAt(const MainWindowState& state, int32_t x, int32_t y, int32_t W, int32_t H, int32_t S);

// Main-window message handlers; each does nothing while there is no state.
LRESULT OnSetCursor(HWND mainWindow, WPARAM wParam, LPARAM lParam);
LRESULT OnLButtonDown(HWND mainWindow, LPARAM lParam);
LRESULT OnMouseMove(HWND mainWindow, LPARAM lParam);
LRESULT OnLButtonUp(HWND mainWindow);
// The capture went elsewhere (another window took it): a drag in progress
// ends, so that later moves without the button held resize nothing.
LRESULT OnCaptureChanged(HWND mainWindow, LPARAM newCaptureWindow);
