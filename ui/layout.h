// Placing the child windows from the main window's client size and the three
// pane sizes.
#pragma once
#include <windows.h>

#include <cstdint>

struct MainWindowState;

// The pane sizes a layout starts from and writes back.
struct PaneSizes {
    int32_t treeWidth;
    int32_t sourcesWidth;
    int32_t detailsHeight;
};

// Where the panes go, in main-window client coordinates.
struct PaneLayout {
    PaneSizes sizes;  // clamped
    RECT treeView, sourcesPane, detailsPane, headerPane, eventList;
    RECT sourcesLabel, sourcesSearch, sourcesList, showAllSourcesButton;
    RECT channelTitle;  // in header-pane coordinates
};

// The arithmetic of the layout: W x H client, T tool bar and S status bar
// heights.  Pure, so the numbers can be checked without a window.
PaneLayout ComputePaneLayout(int32_t W, int32_t H, int32_t T, int32_t S, PaneSizes sizes);

// Places every child and writes the clamped sizes back into state.
void LayoutChildren(MainWindowState& state, HWND mainWindow);

// Height of a bar's window rectangle.
int32_t WindowHeight(HWND window);
