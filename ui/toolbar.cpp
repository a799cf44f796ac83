#include "ui/toolbar.h"

#include <commctrl.h>

#include "resources/resource.h"
#include "ui/app_state.h"
#include "ui/fonts.h"

namespace {

HWND MakeChild(DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h,
               HWND parent, int id, HINSTANCE instance) {
    return CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

void SetFont(HWND window, HFONT font) { SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE); }

// Both pickers start unchecked ("no date"), which means no bound.
void SetUpPicker(HWND picker) {
    SetFont(picker, static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    SendMessageW(picker, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(L"dd/MM/yyyy HH:mm:ss"));
    SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_NONE, 0);
}

}  // namespace

void CreateToolbar(MainWindowState& state, HWND mainWindow, HINSTANCE instance) {
    state.toolbar = MakeChild(0, TOOLBARCLASSNAMEW, L"", 0, 0, 0, 0, 0, mainWindow, IDC_TOOLBAR, instance);
    SendMessageW(state.toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    TBADDBITMAP bitmap{HINST_COMMCTRL, IDB_STD_SMALL_COLOR};
    SendMessageW(state.toolbar, TB_ADDBITMAP, 0, reinterpret_cast<LPARAM>(&bitmap));

    state.filterEdit = MakeChild(WS_EX_CLIENTEDGE, L"Edit", L"", ES_AUTOHSCROLL, 5, 0, 220, 21, state.toolbar,
                                 IDC_FILTER_EDIT, instance);
    SetFont(state.filterEdit, UiFont());
    SendMessageW(state.filterEdit, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"Filter..."));

    const HFONT guiFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    HWND fromLabel = MakeChild(0, L"STATIC", L"From:", SS_CENTERIMAGE, 260, 0, 30, 20, state.toolbar, 0, instance);
    SetFont(fromLabel, guiFont);
    state.fromPicker = MakeChild(0, DATETIMEPICK_CLASSW, L"", WS_TABSTOP | DTS_SHOWNONE, 292, 0, 180, 20,
                                 state.toolbar, IDC_FROM_PICKER, instance);
    HWND toLabel = MakeChild(0, L"STATIC", L"To:", SS_CENTERIMAGE, 482, 0, 20, 20, state.toolbar, 0, instance);
    SetFont(toLabel, guiFont);
    state.toPicker = MakeChild(0, DATETIMEPICK_CLASSW, L"", WS_TABSTOP | DTS_SHOWNONE, 504, 0, 180, 20,
                               state.toolbar, IDC_TO_PICKER, instance);
    SetUpPicker(state.fromPicker);
    SetUpPicker(state.toPicker);

    SetWindowSubclass(state.toolbar, ToolbarSubclassProc, 0, reinterpret_cast<DWORD_PTR>(&state));
}

LRESULT CALLBACK ToolbarSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR subclassId,
                                     DWORD_PTR stateRef) {
    switch (message) {
        case WM_NOTIFY: {
            // The state is destroyed in the main window's WM_DESTROY, before
            // the tool bar itself goes: only use it while it is still the live one.
            auto* state = reinterpret_cast<MainWindowState*>(stateRef);
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (state && state == mainState.get() && header &&
                (header->hwndFrom == state->fromPicker || header->hwndFrom == state->toPicker))
                return SendMessageW(GetParent(window), WM_NOTIFY, wParam, lParam);
            break;
        }
        case WM_NCDESTROY:
            RemoveWindowSubclass(window, ToolbarSubclassProc, subclassId);
            break;
        default:
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}
