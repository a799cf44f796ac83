#include "channels/channel_selection.h"

#include "channels/channels_tree.h"
#include "events/load_start.h"
#include "events/query_builder.h"
#include "ui/app_state.h"
#include "ui/filter_bar.h"
#include "ui/sources_panel.h"

namespace {

constexpr int kItemTextCapacity = 512;

}  // namespace

LRESULT OnTreeSelectionChanged(HWND mainWindow, const NMTREEVIEWW& change) {
    // A date or source change still pending belongs to the channel being left.
    if (KillTimer(mainWindow, ApplyFiltersTimer)) ApplyFilters(mainWindow);

    if (!mainState || !apiContext || !apiContext->tree) return 0;
    wchar_t text[kItemTextCapacity] = {};
    TVITEMW item{};
    item.mask = TVIF_TEXT | TVIF_PARAM;
    item.hItem = change.itemNew.hItem;
    item.pszText = text;
    item.cchTextMax = kItemTextCapacity;
    if (!SendMessageW(mainState->treeView, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return 0;

    std::shared_ptr<EventNode> node = apiContext->tree->GetNode(static_cast<VertexDescriptor>(item.lParam));

    if (mainState->channelTitle) SetWindowTextW(mainState->channelTitle, node->displayName.c_str());
    if (mainState->headerPane) InvalidateRect(mainState->headerPane, nullptr, TRUE);

    shownNode = node.get();
    selectedNode = node;

    if (node->IsChannel()) {
        const std::wstring query = BuildChannelQuery(*node);
        if (query == node->query) {
            StartLoad(mainWindow, node, false);
        } else {
            ReloadChannel(mainWindow, node, query, false);
        }
    } else {
        EnableSourcesPanel(false);
    }
    return 0;
}
