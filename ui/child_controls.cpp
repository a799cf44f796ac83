#include "ui/child_controls.h"

#include <commctrl.h>

#include "resources/resource.h"
#include "ui/app_state.h"
#include "ui/event_list.h"
#include "ui/fonts.h"
#include "ui/header_pane.h"
#include "ui/sources_panel.h"
#include "ui/status_bar.h"
#include "ui/toolbar.h"

namespace {

HWND MakeChild(DWORD exStyle, const wchar_t* cls, DWORD style, HWND parent, int id, HINSTANCE instance) {
    return CreateWindowExW(exStyle, cls, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

void SetFont(HWND window, HFONT font) { SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE); }

void CreateDetailsArea(MainWindowState& state, HWND mainWindow, HINSTANCE instance) {
    state.detailsPane = MakeChild(0, L"STATIC", WS_BORDER, mainWindow, IDC_DETAILS_PANE, instance);
    state.detailsTabs = MakeChild(0, WC_TABCONTROLW, WS_CLIPSIBLINGS, state.detailsPane, IDC_DETAILS_TABS, instance);
    TCITEMW tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = const_cast<wchar_t*>(L"General");
    SendMessageW(state.detailsTabs, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tab));
    state.detailsPage = MakeChild(0, L"STATIC", 0, state.detailsTabs, 0, instance);
    state.detailsText = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"",
                                        WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
                                        6, 6, 100, 100, state.detailsPage,
                                        reinterpret_cast<HMENU>(IDC_DETAILS_TEXT), instance, nullptr);
    SetFont(state.detailsText, UiFont());
}

}  // namespace

void CreateChildControls(MainWindowState& state, HWND mainWindow, HINSTANCE instance) {
    const HFONT uiFont = UiFont();
    CreateToolbar(state, mainWindow, instance);
    CreateStatusBar(state, mainWindow, instance);

    state.treeView = MakeChild(0, WC_TREEVIEWW,
                               WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                               mainWindow, IDC_TREE_VIEW, instance);
    state.sourcesPane = MakeChild(0, L"STATIC", WS_CLIPSIBLINGS | WS_BORDER, mainWindow, IDC_SOURCES_PANE, instance);
    CreateDetailsArea(state, mainWindow, instance);
    CreateEventList(state, mainWindow, instance);
    CreateHeaderPane(state, mainWindow, instance);

    state.boldFont = CreateBoldUiFont();
    for (HWND counter : {state.loadedLabel, state.totalLabel, state.loadedValue, state.totalValue})
        SetFont(counter, uiFont);
    SetFont(state.channelTitle, state.boldFont);
    SetFont(state.detailsTabs, state.boldFont);

    CreateSourcesPanel(state, mainWindow, instance, uiFont, state.boldFont);
}
