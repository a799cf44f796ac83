// A channel's loader thread through the real stand-in service: newest first in
// batches of 128, pausing at the load limit, resuming when it is raised,
// ending at the end of the log, on a stop request or on an error.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "channels/event_node.h"
#include "events/channel_worker.h"
#include "events/loader.h"
#include "events/query_builder.h"
#include "foundation/record_store.h"
#include "tests/events/event_logs.h"
#include "tests/support/debug_capture.h"
#include "tests/support/pump.h"

using testsupport::DebugCapture;
using testsupport::LineText;
using testsupport::PumpUntil;

namespace {

std::shared_ptr<EventNode> ChannelNode(const std::wstring& path) {
    return std::make_shared<EventNode>(path, path, NodeFlags::AdminChannelKind);
}

size_t LoopLines(const DebugCapture& capture) { return capture.Matching("Inside thread Loop").size(); }

// Runs the node's loader as StartLoad would, joined when the test ends.
class Loader {
public:
    explicit Loader(std::shared_ptr<EventNode> node) : node_(std::move(node)) {
        node_->loadStarted = true;
        thread_ = std::thread(RunLoader, nullptr, node_);
    }
    ~Loader() { Stop(); }
    void Stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(node_->controlMutex);
            node_->stopRequested = true;
        }
        node_->wakeCondition.notify_all();
        thread_.join();
    }
    bool Join(DWORD timeoutMs = 30000) {
        // The loader ends by itself here: wait for its outcome, then join.
        const bool ended = PumpUntil([&] { return finished(); }, timeoutMs);
        if (ended) thread_.join();
        return ended;
    }

private:
    bool finished() const {
        return node_->endOfLog || node_->loadError != 0;
    }
    std::shared_ptr<EventNode> node_;
    std::thread thread_;
};

uint64_t RecordIdAt(EventNode& node, size_t index) {
    std::lock_guard<SrwMutex> lock(node.recordsMutex);
    return index < node.records.size() ? node.records[index]->recordId : 0;
}

TEST(Loader, PausesAfter79BatchesAndGoesOnWhenTheLimitIsRaised) {
    eventstest::AppendPlainEvents("Big", 30000);
    auto node = ChannelNode(L"Big");
    DebugCapture capture;
    Loader loader(node);

    ASSERT_TRUE(PumpUntil([&] { return LoopLines(capture) == 79; }));
    EXPECT_EQ(node->loadedCount, 79u * 128u);
    EXPECT_EQ(LineText(capture.Matching("Inside thread Loop").back()),
              "\n\nInside thread Loop - i: 78 - ret: 128 - loaded: 10112");
    EXPECT_EQ(capture.Matching("Loaded 128 events to channel: Big").size(), 79u);
    // Newest first.
    EXPECT_EQ(RecordIdAt(*node, 0), 30000u);
    EXPECT_EQ(RecordIdAt(*node, 10111), 30000u - 10111u);

    // The list nears the end: the limit becomes 10112 + 10000, reached after
    // 158 batches in all.
    RaiseLoadLimitForList(*node);
    {
        std::lock_guard<std::mutex> lock(node->controlMutex);
        EXPECT_EQ(node->loadLimit, 20112u);
    }
    ASSERT_TRUE(PumpUntil([&] { return LoopLines(capture) == 158; }));
    EXPECT_EQ(node->loadedCount, 158u * 128u);

    // No limit: to the end of the log, which the last pass reports as 0.
    RemoveLoadLimit(*node);
    ASSERT_TRUE(loader.Join());
    EXPECT_EQ(node->loadedCount, 30000u);
    EXPECT_EQ(node->loadError, 0u);
    EXPECT_TRUE(node->loadStarted);
    EXPECT_EQ(LineText(capture.Matching("Inside thread Loop").back()),
              "\n\nInside thread Loop - i: 235 - ret: 0 - loaded: 30000");
    EXPECT_EQ(RecordIdAt(*node, 29999), 1u);
}

TEST(Loader, SmallChannelTakesOneBatchAndTheEndOfLog) {
    eventstest::AppendPlainEvents("Small", 50);
    auto node = ChannelNode(L"Small");
    DebugCapture capture;
    Loader loader(node);
    ASSERT_TRUE(loader.Join());
    auto loops = capture.Matching("Inside thread Loop");
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(LineText(loops[0]), "\n\nInside thread Loop - i: 0 - ret: 50 - loaded: 50");
    EXPECT_EQ(LineText(loops[1]), "\n\nInside thread Loop - i: 1 - ret: 0 - loaded: 50");
    EXPECT_EQ(capture.Matching("Loaded 50 events to channel: Small").size(), 1u);
    EXPECT_TRUE(node->endOfLog);
    EXPECT_EQ(node->loadError, 0u);
}

TEST(Loader, StopRequestEndsAWaitingLoader) {
    eventstest::AppendPlainEvents("Waiting", 10500);
    auto node = ChannelNode(L"Waiting");
    DebugCapture capture;
    Loader loader(node);
    ASSERT_TRUE(PumpUntil([&] { return LoopLines(capture) == 79; }));
    loader.Stop();
    EXPECT_EQ(LoopLines(capture), 79u);
    EXPECT_FALSE(node->endOfLog);
    EXPECT_EQ(node->loadError, 0u);
    EXPECT_TRUE(node->loadStarted);
}

TEST(Loader, ClearedLogEndsTheLoadWithStaleResultAndKeepsTheRecords) {
    eventstest::AppendPlainEvents("Cleared", 20000);
    auto node = ChannelNode(L"Cleared");
    DebugCapture capture;
    Loader loader(node);
    ASSERT_TRUE(PumpUntil([&] { return LoopLines(capture) == 79; }));
    eventstest::ClearChannelLog("Cleared");
    RemoveLoadLimit(*node);
    ASSERT_TRUE(loader.Join());
    EXPECT_EQ(node->loadError, 15011u);
    EXPECT_EQ(node->loadedCount, 10112u);
    EXPECT_TRUE(node->loadStarted);
    EXPECT_TRUE(capture.Contains("EvtNext failed with 15011"));
    EXPECT_EQ(LineText(capture.Matching("Inside thread Loop").back()),
              "\n\nInside thread Loop - i: 79 - ret: -1 - loaded: 10112");
}

TEST(Loader, ChannelThatCannotBeOpenedFailsAndAllowsARetry) {
    auto node = ChannelNode(L"No-Such-Channel");
    DebugCapture capture;
    Loader loader(node);
    ASSERT_TRUE(loader.Join());
    EXPECT_EQ(node->loadError, 15007u);
    EXPECT_FALSE(node->loadStarted);
    EXPECT_EQ(LineText(capture.Matching("Inside thread Loop").back()),
              "\n\nInside thread Loop - i: 0 - ret: -1 - loaded: 0");
}

TEST(Loader, FolderNodeIsRejectedWithAnInternalError) {
    auto node = std::make_shared<EventNode>(L"Folder", L"Some-Folder", NodeFlags::PublisherFolderKind);
    DebugCapture capture;
    Loader loader(node);
    ASSERT_TRUE(loader.Join());
    EXPECT_EQ(node->loadError, 1359u);
    EXPECT_FALSE(node->loadStarted);
    EXPECT_TRUE(capture.Contains("Some-Folder is not a channel!"));
}

TEST(Loader, QueryOfTheNodeSelectsItsEvents) {
    eventstest::AppendEvents("Mixed", 300, [](uint64_t i) {
        auto e = eventstest::PlainEvent("Mixed", i);
        e.providerName = i % 3 == 0 ? u"Alpha" : u"Beta";
        return e;
    });
    auto node = ChannelNode(L"Mixed");
    SourcesOf(node.get()).selectedSources.insert(L"Alpha");
    node->query = BuildChannelQuery(*node);
    ASSERT_FALSE(node->query.empty());
    Loader loader(node);
    ASSERT_TRUE(loader.Join());
    EXPECT_EQ(node->loadError, 0u);
    std::lock_guard<SrwMutex> lock(node->recordsMutex);
    ASSERT_EQ(node->records.size(), 100u);
    for (const auto& r : node->records) EXPECT_STREQ(r->providerName, L"Alpha");
    EXPECT_EQ(node->records.front()->recordId, 298u);  // index 297 is the newest Alpha event
    channelSources.clear();
}

TEST(Loader, RecordsOfOneProviderShareOneCopyOfItsNames) {
    eventstest::AppendEvents("Shared", 400, [](uint64_t i) {
        auto e = eventstest::PlainEvent("Shared", i);
        e.providerName = i % 2 == 0 ? u"Tarnwick-Shared-Alpha" : u"Tarnwick-Shared-Beta";
        return e;
    });
    auto node = ChannelNode(L"Shared");
    Loader loader(node);
    ASSERT_TRUE(loader.Join());
    std::lock_guard<SrwMutex> lock(node->recordsMutex);
    ASSERT_EQ(node->records.size(), 400u);
    const EventRecord& beta = *node->records[0];   // the newest, index 399
    const EventRecord& alpha = *node->records[1];
    EXPECT_EQ(alpha.providerName, L"Tarnwick-Shared-Alpha");
    EXPECT_EQ(alpha.sourceName, L"Alpha");
    EXPECT_EQ(beta.sourceName, L"Beta");
    for (size_t i = 0; i < node->records.size(); ++i) {
        const EventRecord& r = *node->records[i];
        const EventRecord& same = i % 2 ? alpha : beta;
        ASSERT_TRUE(r.providerName.SameCopyAs(same.providerName)) << i;
        ASSERT_TRUE(r.sourceName.SameCopyAs(same.sourceName)) << i;
    }
}

TEST(Loader, RealSystemLogLoadsEveryRecordNewestFirst) {
    // 1881 records, ids 1 to 1881 (python-evtx and libevtx agree).
    eventstest::CopySampleLog("format\\system.evtx", "System");
    auto node = ChannelNode(L"System");
    Loader loader(node);
    RemoveLoadLimit(*node);
    ASSERT_TRUE(loader.Join());
    EXPECT_EQ(node->loadError, 0u);
    std::lock_guard<SrwMutex> lock(node->recordsMutex);
    ASSERT_EQ(node->records.size(), 1881u);
    const EventRecord& newest = *node->records.front();
    EXPECT_EQ(newest.recordId, 1881u);
    EXPECT_EQ(newest.eventId, 7023u);
    EXPECT_STREQ(newest.providerName, L"Service Control Manager");
    EXPECT_EQ(newest.sourceName, L"Service Control Manager");
    EXPECT_EQ(newest.level, 2);
    EXPECT_EQ(newest.processIdText, L"592");
    // 2018-03-06 08:13:42 UTC in Berlin (winter time).
    EXPECT_EQ(newest.dateTimeText, L"06/03/2018 09:13:42");
    EXPECT_EQ(node->records.back()->recordId, 1u);
    EXPECT_EQ(node->records.back()->eventId, 6009u);
    size_t errors = 0;
    for (const auto& r : node->records) errors += r->level == 2;
    EXPECT_EQ(errors, 41u);
}

}  // namespace
