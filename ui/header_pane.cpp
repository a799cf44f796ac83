#include "ui/header_pane.h"

#include <algorithm>
#include <array>
#include <string>

#include "foundation/handles.h"
#include "resources/resource.h"
#include "ui/app_state.h"
#include "ui/channel_title.h"

namespace {

constexpr COLORREF HeaderPaneColour = RGB(220, 220, 220);
// Space kept between the counters and the title's text.
constexpr int TitleGap = 8;
// A title room narrower than this shows too little to be read: the title is
// left out.
constexpr int MinimumTitleRoom = 40;

LRESULT OnPaint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    BrushHandle brush(CreateSolidBrush(HeaderPaneColour));
    FillRect(dc, &client, brush.get());
    EndPaint(window, &ps);
    return 0;
}

// The pane's grey for its statics, shared by all of them for the life of the
// process (a static may paint at any time while the pane lives).
HBRUSH StaticBackground() {
    static const BrushHandle brush(CreateSolidBrush(HeaderPaneColour));
    return brush.get();
}

// Each static fills its own rectangle with the pane's grey before it draws
// its text.  A static repaints on its own as soon as its text changes, before
// the pane does: with a transparent background the new digits would be drawn
// over the old ones ("1,152" over "0" showed "0,152") until the pane caught up.
LRESULT OnCtlColorStatic(HDC dc) {
    SetBkMode(dc, TRANSPARENT);
    SetBkColor(dc, HeaderPaneColour);
    SetTextColor(dc, RGB(0, 0, 0));
    return reinterpret_cast<LRESULT>(StaticBackground());
}

// Shown by its own style, whether or not the window around it is shown yet.
bool Shown(HWND window) { return window && (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

RECT RectIn(HWND child, HWND parent) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Where the title's text may start, in the pane: right of every counter
// shown.  The title's rectangle starts at the middle of the pane, which in a
// narrow pane lies inside the counters.
int TitleRoomLeft(const MainWindowState& state) {
    int left = 0;
    for (HWND counter : {state.loadedLabel, state.loadedValue, state.totalLabel, state.totalValue})
        if (Shown(counter)) left = std::max<int>(left, RectIn(counter, state.headerPane).right);
    return left + TitleGap;
}

std::wstring TextOf(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The title draws itself: on one line, right-aligned, inside the part of its
// rectangle that no counter covers, shortened with an ellipsis when it is
// longer than that.  A static's own drawing would break it onto lines it
// does not show and let a long word run out of its left side.
LRESULT OnDrawItem(const DRAWITEMSTRUCT& item) {
    if (item.CtlID != IDC_CHANNEL_TITLE || !mainState) return FALSE;
    FillRect(item.hDC, &item.rcItem, StaticBackground());
    RECT room = item.rcItem;
    const RECT title = RectIn(item.hwndItem, mainState->headerPane);
    room.left = std::max<LONG>(room.left, TitleRoomLeft(*mainState) - title.left);
    if (room.left >= room.right) return TRUE;
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0));
    if (!font) font = mainState->boldFont;
    HGDIOBJ old = font ? SelectObject(item.hDC, font) : nullptr;
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, RGB(0, 0, 0));
    const std::wstring text = FitChannelTitle(item.hDC, TextOf(item.hwndItem), room.right - room.left);
    DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &room, DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);
    if (old) SelectObject(item.hDC, old);
    return TRUE;
}

HWND MakeStatic(HWND pane, HINSTANCE instance, const wchar_t* text, DWORD style, int id) {
    return CreateWindowExW(0, L"Static", text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, pane,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

RECT Box(int32_t x, int32_t y, int32_t w, int32_t h) { return RECT{x, y, x + w, y + h}; }

HDWP Defer(HDWP batch, HWND window, const RECT& r) {
    if (!batch || !window) return batch;
    // Nothing of a static's old pixels is kept: a right-aligned text whose
    // rectangle grew would otherwise keep its old copy beside the new one.
    return DeferWindowPos(batch, window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                          SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

// True when the window's shown state changed.
bool ShowIf(HWND window, bool shown) {
    if (!window || Shown(window) == shown) return false;
    ShowWindow(window, shown ? SW_SHOWNA : SW_HIDE);
    return true;
}

int TextWidth(HWND control) {
    const std::wstring text = TextOf(control);
    HDC dc = GetDC(control);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    if (old) SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size.cx;
}

// The counters' fixed places: each label and its value.
struct Counter {
    HWND label, value;
    RECT labelBox, valueBox;
};

std::array<Counter, 2> Counters(const MainWindowState& state) {
    return {Counter{state.loadedLabel, state.loadedValue, Box(8, 8, 40, 16), Box(56, 8, 80, 16)},
            Counter{state.totalLabel, state.totalValue, Box(144, 8, 46, 16), Box(198, 8, 80, 16)}};
}

// A value's box ends at the pane's right edge at the latest.
RECT ClippedValueBox(const Counter& counter, int32_t paneWidth) {
    RECT box = counter.valueBox;
    box.right = std::max(box.left, std::min<LONG>(box.right, paneWidth - 4));
    return box;
}

int32_t PaneWidth(const MainWindowState& state) {
    RECT pane{};
    GetClientRect(state.headerPane, &pane);
    return pane.right;
}

}  // namespace

LRESULT CALLBACK HeaderPaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: return OnPaint(window);
        case WM_CTLCOLORSTATIC: return OnCtlColorStatic(reinterpret_cast<HDC>(wParam));
        case WM_DRAWITEM: return OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

void CreateHeaderPane(MainWindowState& state, HWND mainWindow, HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = HeaderPaneProc;
    wc.hInstance = instance;
    wc.lpszClassName = HeaderPaneClassName;
    RegisterClassExW(&wc);  // fails harmlessly when a previous window registered it

    // The pane's grey is painted around its statics, never over them: each
    // static paints its own background, and a repaint of the pane (it is
    // invalidated with every count) would otherwise blank their texts until
    // they repaint in turn.
    state.headerPane = CreateWindowExW(0, HeaderPaneClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 0,
                                       mainWindow,
                                       reinterpret_cast<HMENU>(IDC_HEADER_PANE), instance, nullptr);
    state.loadedLabel = MakeStatic(state.headerPane, instance, L"Loaded: ", 0, IDC_LOADED_LABEL);
    state.totalLabel = MakeStatic(state.headerPane, instance, L" Total: ", 0, IDC_TOTAL_LABEL);
    state.loadedValue = MakeStatic(state.headerPane, instance, L"", 0, IDC_LOADED_VALUE);
    state.totalValue = MakeStatic(state.headerPane, instance, L"", 0, IDC_TOTAL_VALUE);
    // The title is below the counters in the z-order (made last) and clips
    // them out, so painting its background never wipes their digits.  It is
    // drawn by the pane (OnDrawItem).
    state.channelTitle =
        MakeStatic(state.headerPane, instance, L"", SS_OWNERDRAW | WS_CLIPSIBLINGS, IDC_CHANNEL_TITLE);
}

void LayoutHeaderPane(MainWindowState& state, const RECT& title, int32_t paneWidth) {
    HDWP header = BeginDeferWindowPos(5);
    for (const Counter& counter : Counters(state)) {
        header = Defer(header, counter.label, counter.labelBox);
        header = Defer(header, counter.value, ClippedValueBox(counter, paneWidth));
    }
    header = Defer(header, state.channelTitle, title);
    if (header) EndDeferWindowPos(header);
    FitHeaderCounters(state);
    // Every text repaints whole: a moved pane's kept pixels are not to be
    // trusted (they may be another pane's, copied before it moved away).
    if (state.headerPane) RedrawWindow(state.headerPane, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void FitHeaderCounters(MainWindowState& state) {
    if (!state.headerPane) return;
    // Left to right, a counter is shown with its label only where its value
    // fits whole in what the pane leaves of its box; then the ones after it
    // are left out too.  A narrow pane leaves a counter out rather than cut it.
    const int32_t paneWidth = PaneWidth(state);
    bool changed = false;
    bool room = true;
    for (const Counter& counter : Counters(state)) {
        const RECT box = ClippedValueBox(counter, paneWidth);
        room = room && counter.labelBox.right <= paneWidth && TextWidth(counter.value) <= box.right - box.left;
        changed |= ShowIf(counter.label, room);
        changed |= ShowIf(counter.value, room);
    }
    RECT title{};
    if (state.channelTitle) title = RectIn(state.channelTitle, state.headerPane);
    changed |= ShowIf(state.channelTitle, title.right - std::max<LONG>(title.left, TitleRoomLeft(state)) >= MinimumTitleRoom);
    // The title's room follows the counters shown.
    if (changed && state.channelTitle) InvalidateRect(state.channelTitle, nullptr, FALSE);
}
