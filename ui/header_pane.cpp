#include "ui/header_pane.h"

#include "foundation/handles.h"
#include "resources/resource.h"
#include "ui/app_state.h"

namespace {

constexpr COLORREF HeaderPaneColour = RGB(220, 220, 220);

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

HWND MakeStatic(HWND pane, HINSTANCE instance, const wchar_t* text, DWORD style, int id) {
    return CreateWindowExW(0, L"Static", text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, pane,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

}  // namespace

LRESULT CALLBACK HeaderPaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: return OnPaint(window);
        case WM_CTLCOLORSTATIC: return OnCtlColorStatic(reinterpret_cast<HDC>(wParam));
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
    // The title starts at the middle of the pane, which in a narrow pane lies
    // inside the total value; it is below the counters in the z-order (made
    // last) and clips them out, so painting its background never wipes the
    // count's last digits.
    state.channelTitle = MakeStatic(state.headerPane, instance, L"", SS_RIGHT | WS_CLIPSIBLINGS, IDC_CHANNEL_TITLE);
}
