#include "channels/channels_tree.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

std::shared_ptr<EventNode> Node(const wchar_t* name, const wchar_t* path, uint32_t flags) {
    return std::make_shared<EventNode>(name, path, flags);
}

template <typename F>
std::string ThrownMessage(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(ChannelsTree, RootIsFirstAndNotIndexed) {
    ChannelsTree tree;
    EXPECT_EQ(tree.root, NullVertex);
    auto root = std::make_shared<EventNode>(NodeFlags::RootKind);
    EXPECT_EQ(tree.AddRoot(root), 0u);
    EXPECT_EQ(tree.root, 0u);
    EXPECT_TRUE(tree.pathIndex.empty());
    EXPECT_EQ(tree.GetNode(tree.root), root);
    EXPECT_EQ(tree.VertexCount(), 1u);
}

TEST(ChannelsTree, SameKeyGivesTheExistingVertexAndKeepsTheFirstNode) {
    ChannelsTree tree;
    tree.AddRoot(std::make_shared<EventNode>(NodeFlags::RootKind));
    const auto a = tree.AddChild(std::make_shared<EventNode>(NodeFlags::ServiceLogsKind));
    const auto acme = tree.AddChild(Node(L"Acme", L"Acme", NodeFlags::PublisherFolderKind), a);
    const auto again = tree.AddChild(Node(L"Renamed", L"Acme", NodeFlags::PublisherFolderKind), a);
    EXPECT_EQ(again, acme);
    EXPECT_EQ(tree.GetNode(acme)->displayName, L"Acme");
    EXPECT_EQ(tree.Children(a), std::vector<VertexDescriptor>{acme});  // no second child entry
    EXPECT_EQ(tree.VertexCount(), 3u);

    // A channel with the same text as a folder is a vertex of its own.
    const auto channel = tree.AddChild(Node(L"Acme", L"Acme", NodeFlags::AdminChannelKind), acme);
    EXPECT_NE(channel, acme);
    EXPECT_EQ(tree.VertexCount(), 4u);
    // Keys compare paths case-sensitively.
    EXPECT_NE(tree.AddChild(Node(L"acme", L"acme", NodeFlags::PublisherFolderKind), a), acme);
}

TEST(ChannelsTree, ChildrenAreInCreationOrderNotNameOrder) {
    ChannelsTree tree;
    tree.AddRoot(std::make_shared<EventNode>(NodeFlags::RootKind));
    const auto z = tree.AddChild(Node(L"Zulu", L"Zulu", NodeFlags::AdminChannelKind));
    const auto a = tree.AddChild(Node(L"Alpha", L"Alpha", NodeFlags::AdminChannelKind));
    const auto m = tree.AddChild(Node(L"Mike", L"Mike", NodeFlags::AdminChannelKind));
    EXPECT_EQ(tree.Children(tree.root), (std::vector<VertexDescriptor>{z, a, m}));
    EXPECT_LT(z, a);
    EXPECT_LT(a, m);
}

TEST(ChannelsTree, BadDescriptorsThrowOutOfRangeWithoutChangingTheTree) {
    ChannelsTree tree;
    tree.AddRoot(std::make_shared<EventNode>(NodeFlags::RootKind));
    EXPECT_EQ(ThrownMessage([&] { tree.GetNode(NullVertex); }), "Null vertex descriptor");
    EXPECT_EQ(ThrownMessage([&] { tree.GetNode(tree.VertexCount()); }), "Vertex descriptor out of range");
    EXPECT_THROW(tree.GetNode(NullVertex), std::out_of_range);
    EXPECT_THROW(tree.Children(5), std::out_of_range);
    EXPECT_THROW(tree.AddChild(Node(L"x", L"x", NodeFlags::AdminChannelKind), 9), std::out_of_range);
    EXPECT_EQ(tree.VertexCount(), 1u);
    EXPECT_TRUE(tree.pathIndex.empty());
}

TEST(NodeKeyHash, MatchesIndependentlyComputedFnv1a) {
    // Values computed with a separate Python FNV-1a 64 implementation over the
    // UTF-16LE path bytes and the little-endian flags.
    const struct {
        const wchar_t* path;
        uint32_t flags;
        uint64_t hash;
    } cases[] = {
        {L"", 0, 0xd0f24c77c28bc136ull},
        {L"Application", 0x006, 0x931b7c67e40f3482ull},
        {L"Application", 0x201, 0xdc459e7c43f56eabull},
        {L"Microsoft-Windows-Sysmon/Operational", 0x00A, 0x50e91e727f78f327ull},
        {L"\u00C9v\u00E9\u4E2D", 0x201, 0x8dcb321ea3b6898cull},
    };
    for (const auto& c : cases) EXPECT_EQ(NodeKeyHash{}(NodeKey{c.path, c.flags}), c.hash) << c.path;
}

TEST(ValidateNodeFlags, FirstBrokenRuleNamesTheMessage) {
    const struct {
        uint32_t flags;
        const char* message;  // null: passes
    } cases[] = {
        {0x101, nullptr}, {0x041, nullptr}, {0x081, nullptr}, {0x201, nullptr},
        {0x006, nullptr}, {0x00A, nullptr}, {0x012, nullptr}, {0x022, nullptr},
        {0x00E, nullptr},  // two channel types are not checked
        {0x000, nullptr},
        {0x400, "Node Flags: contain invalid bits"},
        {0x80000006, "Node Flags: contain invalid bits"},
        {0x004, "Node Flags: channel has type but missing channel property"},
        {0x007, "Node Flags: folder has channel type"},
        {0x040, "Node Flags: folder has type but missing folder property"},
        {0x043, "Node Flags: channel has folder type"},
        {0x002, "Node Flags: missing channel type"},
        {0x003, "Node Flags: missing channel type"},
        {0x001, "Node Flags: missing folder type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "flags 0x" << c.flags);
        if (!c.message) {
            EXPECT_NO_THROW(ValidateNodeFlags(c.flags));
            continue;
        }
        EXPECT_THROW(ValidateNodeFlags(c.flags), std::logic_error);
        EXPECT_EQ(ThrownMessage([&] { ValidateNodeFlags(c.flags); }), c.message);
    }
}

}  // namespace
