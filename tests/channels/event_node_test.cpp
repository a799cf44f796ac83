#include "channels/event_node.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

namespace {

static_assert(!std::is_copy_constructible_v<EventNode> && !std::is_move_constructible_v<EventNode>);

TEST(EventNode, NewNodeStartsWithTheInitialLoadingState) {
    auto node = std::make_shared<EventNode>(L"Operational", L"Acme-Tools/Operational", NodeFlags::OperationalChannelKind);
    EXPECT_EQ(node->displayName, L"Operational");
    EXPECT_EQ(node->path, L"Acme-Tools/Operational");
    EXPECT_EQ(node->flags, 0x00Au);
    EXPECT_TRUE(node->IsChannel());
    EXPECT_TRUE(node->records.empty());
    EXPECT_TRUE(node->query.empty());
    EXPECT_EQ(node->handedOffCount, 0u);
    EXPECT_FALSE(node->endOfLog);
    EXPECT_EQ(node->loadError, 0u);
    EXPECT_FALSE(node->loadStarted);
    EXPECT_EQ(node->loadedCount, 0u);
    EXPECT_EQ(node->loadLimit, 10000u);
    EXPECT_FALSE(node->stopRequested);
}

TEST(EventNode, FixedFoldersGetTheirFixedNamesAndKeys) {
    const struct {
        uint32_t flags;
        const wchar_t* name;
        const wchar_t* path;
    } cases[] = {
        {0x101, L"Event Viewer (Local)", L"Event-Viewer-Local"},
        {0x041, L"Windows Logs", L"Windows-Logs"},
        {0x081, L"Applications and Service Logs", L"Applications-And-Service-Logs"},
    };
    for (const auto& c : cases) {
        EventNode node(c.flags);
        EXPECT_EQ(node.displayName, c.name);
        EXPECT_EQ(node.path, c.path);
        EXPECT_EQ(node.flags, c.flags);
        EXPECT_FALSE(node.IsChannel());
    }
    EXPECT_THROW(EventNode(NodeFlags::PublisherFolderKind), std::invalid_argument);
    EXPECT_THROW(EventNode(NodeFlags::AdminChannelKind), std::invalid_argument);
}

}  // namespace
