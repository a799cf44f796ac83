// The sources panel at the right: a caption, a search box, the shown
// channel's source names with check boxes, and "Show all sources".  Ticks go
// into the channel's selectedSources; the query that they become is built by
// ApplyFilters half a second after the last change, so a burst of ticks costs
// one reload.
#include "ui/sources_panel.h"

#include "channels/event_node.h"
#include "foundation/record_store.h"
#include "resources/resource.h"
#include "ui/app_state.h"
#include "ui/channel_title.h"
#include "ui/filter_bar.h"

namespace {

// State image of a ticked check box (1 is the empty box).
constexpr UINT CheckedImage = 2;

constexpr UINT ApplyFiltersDelayMs = 500;

UINT StateImageOf(UINT state) { return (state & LVIS_STATEIMAGEMASK) >> 12; }

std::wstring ReadSearchText(HWND search) {
    wchar_t buffer[256] = {};
    GetWindowTextW(search, buffer, 256);
    return buffer;
}

// Deletes every row without the deletions reaching the check-box handler.
void DeleteAllRows(MainWindowState& state) {
    state.suppressSourceNotify = true;
    SendMessageW(state.sourcesList, LVM_DELETEALLITEMS, 0, 0);
    state.suppressSourceNotify = false;
}

EventNode* ShownChannel() {
    return (shownNode != nullptr && shownNode->IsChannel()) ? shownNode : nullptr;
}

}  // namespace

void CreateSourcesPanel(MainWindowState& state, HWND mainWindow, HINSTANCE instance, HFONT uiFont,
                        HFONT boldFont) {
    state.sourcesLabel = CreateWindowExW(0, L"Static", L"Sources", WS_CHILD | WS_VISIBLE | SS_CENTERIMAGE, 0, 0,
                                         0, 0, mainWindow, reinterpret_cast<HMENU>(IDC_SOURCES_LABEL), instance,
                                         nullptr);

    state.sourcesSearch = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL,
                                          0, 0, 0, 0, mainWindow, reinterpret_cast<HMENU>(IDC_SOURCES_SEARCH),
                                          instance, nullptr);
    SendMessageW(state.sourcesSearch, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"Search sources..."));

    state.sourcesList = CreateWindowExW(
        WS_EX_CLIENTEDGE, L"SysListView32", nullptr,
        WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOCOLUMNHEADER, 0, 0, 0, 0,
        mainWindow, reinterpret_cast<HMENU>(IDC_SOURCES_LIST), instance, nullptr);
    const DWORD extended = LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER;
    SendMessageW(state.sourcesList, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
    LVCOLUMNW column = {};
    column.mask = LVCF_WIDTH;
    column.cx = state.sourcesWidth;
    SendMessageW(state.sourcesList, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));

    state.showAllSourcesButton =
        CreateWindowExW(0, L"Button", L"Show all sources", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, mainWindow,
                        reinterpret_cast<HMENU>(IDC_SHOW_ALL_SOURCES), instance, nullptr);

    SendMessageW(state.sourcesLabel, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont), TRUE);
    for (HWND control : {state.sourcesSearch, state.sourcesList, state.showAllSourcesButton})
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(uiFont), TRUE);

    // The bordered sourcesPane frame was created earlier and would otherwise
    // paint over the controls that lie on it.
    for (HWND control : {state.sourcesLabel, state.sourcesSearch, state.sourcesList, state.showAllSourcesButton})
        SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    EnableSourcesPanel(false);
}

void EnableSourcesPanel(bool enable) {
    if (!mainState) return;
    MainWindowState& state = *mainState;
    EnableWindow(state.sourcesSearch, enable);
    EnableWindow(state.sourcesList, enable);
    EnableWindow(state.showAllSourcesButton, enable);
    if (enable) return;
    // A folder has no sources: empty the list but keep the search text, which
    // narrows the next channel's names too.
    DeleteAllRows(state);
    state.sourceNames.clear();
    SetWindowTextW(state.sourcesLabel, L"Sources");
}

void PopulateSourcesList(const ChannelSources& sources) {
    if (!mainState) return;
    MainWindowState& state = *mainState;
    const std::wstring search = ReadSearchText(state.sourcesSearch);

    // Ticked names first, whatever the search says, so a tick never hides.
    state.sourceNames.assign(sources.selectedSources.begin(), sources.selectedSources.end());
    for (const std::wstring& name : sources.knownSources) {
        if (sources.selectedSources.count(name) != 0) continue;
        if (!search.empty() && !ContainsNoCase(name, search)) continue;
        state.sourceNames.push_back(name);
    }

    state.suppressSourceNotify = true;
    SendMessageW(state.sourcesList, WM_SETREDRAW, FALSE, 0);
    SendMessageW(state.sourcesList, LVM_DELETEALLITEMS, 0, 0);
    for (size_t i = 0; i < state.sourceNames.size(); ++i) {
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<wchar_t*>(state.sourceNames[i].c_str());
        const LRESULT row = SendMessageW(state.sourcesList, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        if (row < 0 || sources.selectedSources.count(state.sourceNames[i]) == 0) continue;
        LVITEMW tick = {};
        tick.stateMask = LVIS_STATEIMAGEMASK;
        tick.state = INDEXTOSTATEIMAGEMASK(CheckedImage);
        SendMessageW(state.sourcesList, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&tick));
    }
    SendMessageW(state.sourcesList, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(state.sourcesList, nullptr, TRUE);
    state.suppressSourceNotify = false;

    UpdateSourcesTitle(sources.selectedSources.size());
}

void UpdateSourcesTitle(size_t tickedCount) {
    if (!mainState) return;
    const std::wstring caption =
        tickedCount == 0 ? L"Sources (all)" : L"Sources (" + std::to_wstring(tickedCount) + L" selected)";
    SetWindowTextW(mainState->sourcesLabel, caption.c_str());
}

LRESULT OnSourcesItemChanged(HWND mainWindow, const NMLISTVIEW& change) {
    if (!mainState) return 0;
    MainWindowState& state = *mainState;
    if (state.suppressSourceNotify) return 0;
    if ((change.uChanged & LVIF_STATE) == 0) return 0;
    const UINT newImage = StateImageOf(change.uNewState);
    const UINT oldImage = StateImageOf(change.uOldState);
    if (newImage == oldImage || newImage == 0) return 0;
    if (change.iItem < 0 || static_cast<size_t>(change.iItem) >= state.sourceNames.size()) return 0;
    EventNode* channel = ShownChannel();
    if (channel == nullptr) return 0;

    const std::wstring& name = state.sourceNames[static_cast<size_t>(change.iItem)];
    ChannelSources& sources = SourcesOf(channel);
    if (newImage == CheckedImage)
        sources.selectedSources.insert(name);
    else
        sources.selectedSources.erase(name);

    UpdateSourcesTitle(sources.selectedSources.size());
    UpdateChannelTitle(*channel);
    // Restarting the one-shot timer folds further ticks into the same reload.
    SetTimer(mainWindow, ApplyFiltersTimer, ApplyFiltersDelayMs, nullptr);
    return 0;
}

void OnSourcesSearchChanged(HWND /*mainWindow*/) {
    EventNode* channel = ShownChannel();
    if (channel == nullptr) return;
    PopulateSourcesList(SourcesOf(channel));
}

void OnShowAllSources(HWND mainWindow) {
    EventNode* channel = ShownChannel();
    if (channel == nullptr) return;
    ChannelSources& sources = SourcesOf(channel);
    sources.selectedSources.clear();
    PopulateSourcesList(sources);
    UpdateChannelTitle(*channel);
    KillTimer(mainWindow, ApplyFiltersTimer);
    ApplyFilters(mainWindow);
}
