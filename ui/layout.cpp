#include "ui/layout.h"

#include <commctrl.h>

#include <algorithm>

#include "ui/app_state.h"
#include "ui/header_pane.h"

namespace {

RECT Box(int32_t x, int32_t y, int32_t w, int32_t h) { return RECT{x, y, x + w, y + h}; }
int32_t Width(const RECT& r) { return r.right - r.left; }
int32_t Height(const RECT& r) { return r.bottom - r.top; }

void MoveTo(HWND window, const RECT& r) {
    if (window) MoveWindow(window, r.left, r.top, Width(r), Height(r), TRUE);
}

HDWP Defer(HDWP batch, HWND window, const RECT& r) {
    if (!batch || !window) return batch;
    // A moved pane repaints whole: the pixels it would keep may already be
    // those of a neighbour that took its old place.
    return DeferWindowPos(batch, window, nullptr, r.left, r.top, Width(r), Height(r),
                          SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

}  // namespace

int32_t WindowHeight(HWND window) {
    RECT r{};
    if (!window || !GetWindowRect(window, &r)) return 0;
    return r.bottom - r.top;
}

PaneLayout ComputePaneLayout(int32_t W, int32_t H, int32_t T, int32_t S, PaneSizes sizes) {
    PaneLayout out{};
    // 1. When both side panes do not fit, share the room in proportion.
    int32_t L = sizes.treeWidth, R = sizes.sourcesWidth;
    if (L + R > W - 8) {
        L = static_cast<int32_t>(static_cast<float>(L) / static_cast<float>(L + R) * static_cast<float>(W - 8));
        L = std::max(L, 100);
        R = std::max((W - 8) - L, 100);
    }
    // 2. Both clamps use the L and R of step 1, not each other's result.
    sizes.treeWidth = std::max(std::min(L, W - R - 100), 100);
    sizes.sourcesWidth = std::max(std::min(R, W - L - 100), 100);
    // 3. The details area keeps at least 80 pixels, unless the window is too
    //    short; then its top stays 50 pixels below the tool bar.
    const int32_t Y = std::max(T + 50, std::min(H - S - sizes.detailsHeight, H - S - 80));
    sizes.detailsHeight = H - S - Y;
    // 4.
    const int32_t CW = W - sizes.treeWidth - sizes.sourcesWidth - 8;
    const int32_t X = sizes.treeWidth + 4;
    const int32_t K = H - S - T;

    out.sizes = sizes;
    out.treeView = Box(0, T, sizes.treeWidth, K);
    out.sourcesPane = Box(W - sizes.sourcesWidth, T, sizes.sourcesWidth, K);
    out.detailsPane = Box(X, Y, CW, sizes.detailsHeight);
    out.headerPane = Box(X, T, CW, 32);
    out.eventList = Box(X, T + 32, CW, Y - T - 36);

    const int32_t PX = W - sizes.sourcesWidth + 6;
    const int32_t PW = std::max(sizes.sourcesWidth - 12, 0);
    out.sourcesLabel = Box(PX, T + 6, PW, 20);
    out.sourcesSearch = Box(PX, T + 32, PW, 22);
    out.sourcesList = Box(PX, T + 60, PW, std::max((H - S - 32) - (T + 60) - 6, 0));
    out.showAllSourcesButton = Box(PX, H - S - 32, PW, 26);

    out.channelTitle = Box(CW / 2 + 8, 8, CW / 2 - 16, 16);
    return out;
}

void LayoutChildren(MainWindowState& state, HWND mainWindow) {
    RECT client{};
    GetClientRect(mainWindow, &client);
    // Both bar heights are read before the bars are resized below.
    const int32_t T = WindowHeight(state.toolbar);
    const int32_t S = WindowHeight(state.statusBar);
    const PaneLayout layout = ComputePaneLayout(Width(client), Height(client), T, S,
                                                PaneSizes{state.chosenTreeWidth, state.chosenSourcesWidth, state.chosenDetailsHeight});
    state.treeWidth = layout.sizes.treeWidth;
    state.sourcesWidth = layout.sizes.sourcesWidth;
    state.detailsHeight = layout.sizes.detailsHeight;

    // The list repaints once at the end, not once per moved pane.
    SendMessageW(state.eventList, WM_SETREDRAW, FALSE, 0);

    HDWP panes = BeginDeferWindowPos(6);
    panes = Defer(panes, state.treeView, layout.treeView);
    panes = Defer(panes, state.sourcesPane, layout.sourcesPane);
    panes = Defer(panes, state.detailsPane, layout.detailsPane);
    panes = Defer(panes, state.headerPane, layout.headerPane);
    panes = Defer(panes, state.eventList, layout.eventList);
    if (panes) EndDeferWindowPos(panes);

    MoveTo(state.sourcesLabel, layout.sourcesLabel);
    MoveTo(state.sourcesSearch, layout.sourcesSearch);
    MoveTo(state.sourcesList, layout.sourcesList);
    MoveTo(state.showAllSourcesButton, layout.showAllSourcesButton);
    if (state.sourcesList) {
        RECT listClient{};
        GetClientRect(state.sourcesList, &listClient);
        SendMessageW(state.sourcesList, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(Width(listClient), 0));
    }

    LayoutHeaderPane(state, layout.channelTitle, layout.headerPane.right - layout.headerPane.left);

    if (state.detailsPane && state.detailsTabs) {
        RECT pane{};
        GetClientRect(state.detailsPane, &pane);
        MoveTo(state.detailsTabs, pane);
    }

    SendMessageW(state.statusBar, WM_SIZE, 0, 0);
    SendMessageW(state.toolbar, WM_SIZE, 0, 0);

    SendMessageW(state.eventList, WM_SETREDRAW, TRUE, 0);
    if (state.eventList) InvalidateRect(state.eventList, nullptr, TRUE);

    // User changes to the column widths are overwritten at every layout.
    if (state.eventList) {
        static constexpr int fixedWidths[5] = {120, 140, 200, 140, 140};
        for (int column = 0; column < 5; ++column)
            SendMessageW(state.eventList, LVM_SETCOLUMNWIDTH, column, MAKELPARAM(fixedWidths[column], 0));
        RECT listClient{};
        GetClientRect(state.eventList, &listClient);
        // Negative widths are the control's autosize codes, so a narrow list
        // gets a zero-width last column instead.
        const int32_t last = std::max(Width(listClient) - 600, 0);
        SendMessageW(state.eventList, LVM_SETCOLUMNWIDTH, 5, MAKELPARAM(last, 0));
    }

    if (state.detailsTabs && state.detailsPage) {
        RECT page{};
        GetClientRect(state.detailsTabs, &page);
        SendMessageW(state.detailsTabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
        SetWindowPos(state.detailsPage, nullptr, page.left, page.top, Width(page), Height(page),
                     SWP_NOZORDER | SWP_SHOWWINDOW);
        if (state.detailsText)
            MoveWindow(state.detailsText, 6, 6, std::max(Width(page) - 12, 0), std::max(Height(page) - 12, 0), TRUE);
    }
}
