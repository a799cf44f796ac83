// InsertSubtree on a tree view control of its own, over hand-made trees.
#include "channels/channel_tree_view.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/debug_capture.h"

namespace {

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

std::string Items(HWND view, HTREEITEM item) {
    std::string out;
    for (; item; item = TreeView_GetNextSibling(view, item)) {
        wchar_t text[128] = L"";
        TVITEMW tv{};
        tv.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_PARAM;
        tv.hItem = item;
        tv.pszText = text;
        tv.cchTextMax = 128;
        TreeView_GetItem(view, &tv);
        if (!out.empty()) out += ",";
        out += Narrow(text) + "#" + std::to_string(tv.iImage) + "@" + std::to_string(tv.lParam);
        if (HTREEITEM child = TreeView_GetChild(view, item)) out += "[" + Items(view, child) + "]";
    }
    return out;
}

class InsertSubtreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_TREEVIEW_CLASSES};
        InitCommonControlsEx(&icc);
        view = CreateWindowExW(0, WC_TREEVIEWW, L"", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        ASSERT_TRUE(view);
        tree.AddRoot(std::make_shared<EventNode>(NodeFlags::RootKind));
    }
    void TearDown() override { DestroyWindow(view); }
    VertexDescriptor Add(const wchar_t* name, uint32_t flags, VertexDescriptor parent) {
        return tree.AddChild(std::make_shared<EventNode>(name, name, flags), parent);
    }
    std::string Shown() { return Items(view, TreeView_GetRoot(view)); }

    HWND view = nullptr;
    ChannelsTree tree;
};

TEST_F(InsertSubtreeTest, RefusedNodeLeavesOutItsSubtreeButNotItsSiblings) {
    testsupport::DebugCapture capture;
    const auto folder = Add(L"Bad folder", 0x401, tree.root);  // invalid bit
    Add(L"Hidden child", NodeFlags::AdminChannelKind, folder);
    Add(L"Zulu", NodeFlags::OperationalChannelKind, tree.root);
    Add(L"Alpha", 0x002, tree.root);  // channel without a type
    Add(L"Twice typed", 0x00E, tree.root);  // passes the rules, but is no known kind

    InsertSubtree(view, tree, tree.root, nullptr);
    // (The tree view treats image -1 as "ask the parent", so the image of an
    // unknown kind is not checked here; ImageIndexForFlags gives -1 for it.)
    std::string shown = Shown();
    const size_t mark = shown.find("Twice typed#");
    ASSERT_NE(mark, std::string::npos) << shown;
    shown.replace(mark + 12, shown.find('@', mark) - (mark + 12), "?");
    EXPECT_EQ(shown, "Event Viewer (Local)#0@0[Twice typed#?@5,Zulu#7@3]");
    EXPECT_EQ(capture.Matching("Validation failed").size(), 2u);
    EXPECT_TRUE(capture.Contains("] => Validation failed Bad folder: Node Flags: contain invalid bits\n"));
    EXPECT_TRUE(capture.Contains("] => Validation failed Alpha: Node Flags: missing channel type\n"));
}

TEST_F(InsertSubtreeTest, SiblingsSortByCodeUnitAndSubtreesFollowTheirParent) {
    const auto b = Add(L"b", NodeFlags::PublisherFolderKind, tree.root);
    Add(L"Log2", NodeFlags::AdminChannelKind, b);
    Add(L"Log", NodeFlags::AdminChannelKind, b);
    Add(L"Log 2", NodeFlags::AdminChannelKind, b);
    Add(L"\u00C4rger", NodeFlags::AdminChannelKind, tree.root);  // above every ASCII letter
    Add(L"B", NodeFlags::AdminChannelKind, tree.root);
    InsertSubtree(view, tree, tree.root, nullptr);
    EXPECT_EQ(Shown(), "Event Viewer (Local)#0@0[B#5@6,b#1@1[Log#5@3,Log 2#5@4,Log2#5@2],\xC4rger#5@5]");
}

TEST_F(InsertSubtreeTest, SubtreeCanBeInsertedUnderAGivenItem) {
    const auto folder = Add(L"Folder", NodeFlags::PublisherFolderKind, tree.root);
    Add(L"Channel", NodeFlags::DebugChannelKind, folder);
    TVINSERTSTRUCTW top{};
    top.hParent = TVI_ROOT;
    top.hInsertAfter = TVI_LAST;
    top.item.mask = TVIF_TEXT;
    top.item.pszText = const_cast<wchar_t*>(L"Top");
    HTREEITEM item = TreeView_InsertItem(view, &top);
    InsertSubtree(view, tree, folder, item);
    EXPECT_EQ(Shown(), "Top#0@0[Folder#1@1[Channel#4@2]]");
}

}  // namespace
