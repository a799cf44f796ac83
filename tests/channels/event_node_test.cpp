#include "channels/event_node.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "events/channel_worker.h"
#include "events/loader.h"
#include "tests/support/pump.h"
#include "tests/support/test_logs.h"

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

// What StartLoad and the loader rely on of a new channel node: it has not
// been started yet, and its loader, once started, reads newest first up to
// the first limit (the first whole batch at or past LoadLimitStep) and then
// waits there for the list to ask for more, neither ending nor failing.
TEST(EventNode, NewChannelNodeLoadsUpToItsFirstLimitAndWaits) {
    const uint64_t events = LoadLimitStep + 3 * LoaderBatchSize;
    ASSERT_EQ(testsupport::WriteVariedLog(L"Node-First-Limit", events), "");
    auto node = std::make_shared<EventNode>(L"Node-First-Limit", L"Node-First-Limit", NodeFlags::AdminChannelKind);
    EXPECT_FALSE(node->loadStarted.exchange(true)) << "a new node counts as started: StartLoad would not load it";

    std::thread loader(RunLoader, nullptr, node);
    const auto pausedOrEnded = [&] {
        std::lock_guard<std::mutex> lock(node->controlMutex);
        return node->loadedCount >= node->loadLimit || node->endOfLog || node->loadError != 0;
    };
    EXPECT_TRUE(testsupport::PumpUntil(pausedOrEnded));
    const uint64_t firstLimit = (LoadLimitStep + LoaderBatchSize - 1) / LoaderBatchSize * LoaderBatchSize;
    EXPECT_EQ(node->loadedCount, firstLimit);
    EXPECT_FALSE(node->endOfLog);
    EXPECT_EQ(node->loadError, 0u);
    {
        std::lock_guard<SrwMutex> lock(node->recordsMutex);
        ASSERT_EQ(node->records.size(), firstLimit);
        EXPECT_EQ(node->records.front()->recordId, events);
        EXPECT_EQ(node->handedOffCount, 0u) << "the drain would skip records it never handed off";
    }

    {
        std::lock_guard<std::mutex> lock(node->controlMutex);
        node->stopRequested = true;
    }
    node->wakeCondition.notify_all();
    loader.join();
    EXPECT_EQ(node->loadedCount, firstLimit);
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
