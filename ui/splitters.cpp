#include "ui/splitters.h"

#include <windowsx.h>

#include <algorithm>

#include "ui/app_state.h"
#include "ui/layout.h"

namespace {

SIZE ClientSize(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// Pointer positions are signed: a captured pointer left of or above the
// window has negative coordinates.
POINT PointFrom(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

}  // namespace

Splitter SplitterAt(const MainWindowState& state, int32_t x, int32_t y, int32_t W, int32_t H, int32_t S) {
    if (state.treeWidth <= x && x <= state.treeWidth + 4) return Splitter::Tree;
    if (W - state.sourcesWidth - 4 <= x && x <= W - state.sourcesWidth) return Splitter::Sources;
    const int32_t bottom = H - state.detailsHeight - S;
    if (bottom - 4 <= y && y <= bottom) return Splitter::Details;
    return Splitter::None;
}

LRESULT OnSetCursor(HWND mainWindow, WPARAM wParam, LPARAM lParam) {
    if (!mainState) return 0;
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(mainWindow, &p);
    const SIZE size = ClientSize(mainWindow);
    const int32_t S = WindowHeight(mainState->statusBar);
    // Tested whatever the hit-test code, so that the children's
    // DefWindowProc, which asks the parent first, gets the same answer.
    switch (SplitterAt(*mainState, p.x, p.y, size.cx, size.cy, S)) {
        case Splitter::Tree:
        case Splitter::Sources: SetCursor(LoadCursorW(nullptr, IDC_SIZEWE)); return TRUE;
        case Splitter::Details: SetCursor(LoadCursorW(nullptr, IDC_SIZENS)); return TRUE;
        case Splitter::None: break;
    }
    // The header pane's class has no cursor of its own.
    if (mainState->headerPane) {
        RECT header{};
        GetWindowRect(mainState->headerPane, &header);
        MapWindowPoints(nullptr, mainWindow, reinterpret_cast<POINT*>(&header), 2);
        if (PtInRect(&header, p)) {
            SetCursor(LoadCursorW(nullptr, IDC_ARROW));
            return TRUE;
        }
    }
    return DefWindowProcW(mainWindow, WM_SETCURSOR, wParam, lParam);
}

LRESULT OnLButtonDown(HWND mainWindow, LPARAM lParam) {
    if (!mainState) return 0;
    const POINT p = PointFrom(lParam);
    const SIZE size = ClientSize(mainWindow);
    const Splitter hit = SplitterAt(*mainState, p.x, p.y, size.cx, size.cy, WindowHeight(mainState->statusBar));
    if (hit == Splitter::None) return 0;
    SetCapture(mainWindow);
    mainState->draggingTreeSplitter = hit == Splitter::Tree;
    mainState->draggingSourcesSplitter = hit == Splitter::Sources;
    mainState->draggingDetailsSplitter = hit == Splitter::Details;
    return 0;
}

LRESULT OnMouseMove(HWND mainWindow, LPARAM lParam) {
    if (!mainState) return 0;
    MainWindowState& s = *mainState;
    const POINT p = PointFrom(lParam);
    const SIZE size = ClientSize(mainWindow);
    const int32_t W = size.cx, H = size.cy;
    const int32_t S = WindowHeight(s.statusBar);
    const int32_t T = WindowHeight(s.toolbar);
    // A drag sets the sizes the panes keep: a side pane's width together with
    // the other side pane's as it is now (the two share the window's width),
    // or the details area's height.
    if (s.draggingTreeSplitter || s.draggingSourcesSplitter) {
        if (s.draggingTreeSplitter)
            s.treeWidth = std::max(std::min<int32_t>(p.x, W - s.sourcesWidth - 100), 100);
        else
            s.sourcesWidth = std::max(std::min<int32_t>(W - p.x, W - s.treeWidth - 100), 100);
        s.chosenTreeWidth = s.treeWidth;
        s.chosenSourcesWidth = s.sourcesWidth;
    } else if (s.draggingDetailsSplitter) {
        s.detailsHeight = std::max(std::min<int32_t>(H - p.y - S, H - S - T - 80), 80);
        s.chosenDetailsHeight = s.detailsHeight;
    } else {
        return 0;
    }
    // Lay out at once (the layout may clamp again).
    SendMessageW(mainWindow, WM_SIZE, 0, MAKELPARAM(W, H));
    return 0;
}

LRESULT OnLButtonUp(HWND) {
    if (!mainState) return 0;
    MainWindowState& s = *mainState;
    if (s.draggingTreeSplitter || s.draggingSourcesSplitter || s.draggingDetailsSplitter) {
        // Clear the flags first: releasing the capture sends WM_CAPTURECHANGED.
        s.draggingTreeSplitter = s.draggingSourcesSplitter = s.draggingDetailsSplitter = false;
        ReleaseCapture();
    }
    return 0;
}

LRESULT OnCaptureChanged(HWND mainWindow, LPARAM newCaptureWindow) {
    if (!mainState || reinterpret_cast<HWND>(newCaptureWindow) == mainWindow) return 0;
    MainWindowState& s = *mainState;
    s.draggingTreeSplitter = s.draggingSourcesSplitter = s.draggingDetailsSplitter = false;
    return 0;
}
