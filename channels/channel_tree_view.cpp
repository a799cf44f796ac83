#include "channels/channel_tree_view.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "foundation/debug_log.h"
#include "resources/resource.h"
#include "ui/app_state.h"

namespace {

struct KindImage {
    uint32_t flags;
    int iconId;
};
// Image-list order: index i holds the icon of kindImages[i].
constexpr KindImage kindImages[] = {
    {NodeFlags::RootKind, IDI_TREE_ROOT},
    {NodeFlags::PublisherFolderKind, IDI_TREE_PUBLISHER_FOLDER},
    {NodeFlags::WindowsLogsKind, IDI_TREE_WINDOWS_LOGS},
    {NodeFlags::ServiceLogsKind, IDI_TREE_SERVICE_LOGS},
    {NodeFlags::DebugChannelKind, IDI_TREE_DEBUG_CHANNEL},
    {NodeFlags::AdminChannelKind, IDI_TREE_ADMIN_CHANNEL},
    {NodeFlags::AnalyticChannelKind, IDI_TREE_ANALYTIC_CHANNEL},
    {NodeFlags::OperationalChannelKind, IDI_TREE_OPERATIONAL_CHANNEL},
};

// One image list for the process: the tree view does not own its normal
// image list, and the icons never change.
HIMAGELIST TreeImageList() {
    static const HIMAGELIST list = [] {
        HIMAGELIST made = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
        for (const KindImage& kind : kindImages) {
            // The icon's own 16x16 image, not its 32x32 one scaled down.
            HICON icon = static_cast<HICON>(
                LoadImageW(appInstance, MAKEINTRESOURCEW(kind.iconId), IMAGE_ICON, 16, 16, LR_SHARED));
            ImageList_ReplaceIcon(made, -1, icon);
        }
        return made;
    }();
    return list;
}

bool CodeUnitLess(const std::wstring& a, const std::wstring& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
        return static_cast<uint16_t>(x) < static_cast<uint16_t>(y);
    });
}

std::wstring Widen(const char* text) {
    std::wstring out;
    for (const char* p = text; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return out;
}

}  // namespace

int ImageIndexForFlags(uint32_t flags) {
    for (size_t i = 0; i < std::size(kindImages); ++i)
        if (kindImages[i].flags == flags) return static_cast<int>(i);
    return -1;
}

void InsertSubtree(HWND treeView, const ChannelsTree& tree, VertexDescriptor v, HTREEITEM parent) {
    std::shared_ptr<EventNode> node;
    try {
        node = tree.GetNode(v);
        ValidateNodeFlags(node->flags);
        std::vector<VertexDescriptor> children = tree.Children(v);

        TVINSERTSTRUCTW insert{};
        insert.hParent = parent ? parent : TVI_ROOT;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
        insert.item.pszText = const_cast<wchar_t*>(node->displayName.c_str());
        insert.item.iImage = insert.item.iSelectedImage = ImageIndexForFlags(node->flags);
        insert.item.lParam = static_cast<LPARAM>(v);
        auto item = reinterpret_cast<HTREEITEM>(SendMessageW(treeView, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));

        // Children's nodes, read once for sorting.
        std::vector<std::pair<std::wstring, VertexDescriptor>> named;
        named.reserve(children.size());
        for (VertexDescriptor child : children) named.emplace_back(tree.GetNode(child)->displayName, child);
        std::stable_sort(named.begin(), named.end(),
                         [](const auto& a, const auto& b) { return CodeUnitLess(a.first, b.first); });
        // Depth is bounded: the enumeration makes at most six levels.
        for (const auto& [name, child] : named) InsertSubtree(treeView, tree, child, item);
    } catch (const std::exception& e) {
        DebugLog(L"Validation failed " + (node ? node->displayName : std::wstring()) + L": " + Widen(e.what()) + L"\n");
    }
}

LRESULT OnTreeBuilt(HWND) {
    if (!mainState || !apiContext || !apiContext->tree) return 0;
    const ChannelsTree& tree = *apiContext->tree;
    DebugLog(L"Got BuildChannlesTree completion from Event Log API Wrapper.");
    DebugLog(std::to_wstring(tree.VertexCount()));
    // Filled once; a repeated message must not add a second copy of the tree.
    if (SendMessageW(mainState->treeView, TVM_GETCOUNT, 0, 0) != 0) return 0;
    SendMessageW(mainState->treeView, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(TreeImageList()));
    if (tree.root != NullVertex) InsertSubtree(mainState->treeView, tree, tree.root, nullptr);
    return 0;
}
