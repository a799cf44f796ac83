// What a long session leaves behind in the real main window: the queues of
// the new-event subscriptions of every channel shown, and the threads that
// counted their records.  Both are emptied as the session goes on, not only
// when the window closes.
#include <gtest/gtest.h>

#include "events/channel_retention.h"
#include "events/channel_worker.h"
#include "tests/events/event_window.h"
#include "tests/support/test_logs.h"
#include "tests/support/timer_ticks.h"

using eventstest::CellText;
using eventstest::LoopLines;
using eventstest::StatusText;
using testsupport::ListCount;

namespace {

const wchar_t* const kNotice = L"New events available - press F5 to refresh";

class LongSession : public eventstest::EventWindowTest {
protected:
    // The events the service still holds for the channel's subscription
    // (read, so the queue is empty afterwards).
    static size_t TakeQueued(const EventNode* node) {
        auto worker = channelWorkers.find(node);
        if (worker == channelWorkers.end() || !worker->second.subscription) return 0;
        size_t queued = 0;
        EVT_HANDLE events[64];
        DWORD returned = 0;
        while (EvtNext(worker->second.subscription.get(), 64, events, 0, 0, &returned) && returned > 0) {
            for (DWORD i = 0; i < returned; ++i) EvtClose(events[i]);
            queued += returned;
        }
        return queued;
    }
};

// The service queues every new event for a pull subscription until it is
// read.  The window only wants the signal, and reads what was queued when it
// finds the signal set: for the shown channel and for channels shown before.
TEST_F(LongSession, SubscriptionQueuesAreEmptiedWhenTheirSignalIsTested) {
    eventstest::AppendPlainEvents("Queue-First", 3);
    eventstest::AppendPlainEvents("Queue-Second", 3);
    OpenWindow();
    auto first = Select(L"Queue-First");
    ASSERT_TRUE(WaitDrained());
    eventstest::AppendPlainEvents("Queue-First", 40);
    ASSERT_TRUE(Pump([] { return StatusText() == kNotice; }, 10000));
    EXPECT_EQ(TakeQueued(first.get()), 0u);

    // Another channel shown: the first one's subscription stays open and
    // keeps being emptied, without a notice for the channel now shown.
    auto second = Select(L"Queue-Second");
    ASSERT_TRUE(WaitDrained());
    eventstest::AppendPlainEvents("Queue-First", 25);
    ASSERT_TRUE(Pump([&] {
        auto worker = channelWorkers.find(first.get());
        return worker != channelWorkers.end() &&
               WaitForSingleObject(worker->second.newEventsSignal.get(), 0) == WAIT_OBJECT_0;
    }));
    // One new-events check after the signal.
    testsupport::TimerTicks checks(mainWindow, NewEventsTimer);
    ASSERT_TRUE(Pump([&] { return checks.count() >= 1; }, 10000));
    EXPECT_EQ(TakeQueued(first.get()), 0u);
    EXPECT_NE(StatusText(), kNotice);

    // The notice of the first channel stands until it is reloaded.
    Select(L"Queue-First");
    ASSERT_TRUE(Pump([] { return StatusText() == kNotice; }, 10000));
}

// Each count thread is joined when it ends, whether it counted or failed;
// only the channel-tree builder's thread waits for the window to close.
TEST_F(LongSession, CountThreadsAreJoinedWhenTheyEnd) {
    const int channels = 6;
    for (int i = 0; i < channels; ++i) eventstest::AppendPlainEvents("Counted-" + std::to_string(i), 2 + i);
    eventstest::AppendPlainEvents("Counted-Denied", 2);
    eventstest::SetChannelAccess(L"Counted-Denied", eventstest::kDenyReadSddl);
    OpenWindow();
    const size_t before = countThreads.size();
    std::vector<std::shared_ptr<EventNode>> nodes;
    for (int i = 0; i < channels; ++i) {
        nodes.push_back(Select(L"Counted-" + std::to_wstring(i)));
        ASSERT_TRUE(WaitDrained());
    }
    Select(L"Counted-Denied");
    ASSERT_TRUE(WaitDrained());
    ASSERT_TRUE(Pump([&] { return debug_.Contains("EvtOpenLog failed"); }));
    for (int i = 0; i < channels; ++i) {
        const EventNode* node = nodes[static_cast<size_t>(i)].get();
        ASSERT_TRUE(Pump([&] { return recordCounts.count(node) == 1; })) << i;
        EXPECT_EQ(recordCounts[node], static_cast<uint64_t>(2 + i));
    }
    EXPECT_TRUE(Pump([&] { return countThreads.size() == before; })) << countThreads.size() << " threads kept";
}

}  // namespace

namespace {

// Each channel shown used to keep its loader paused on an open query, its
// subscription and its records for the rest of the session: ten large
// channels shown in turn held ten of each.  Only the channels shown last
// keep them; one shown long ago loads afresh when it is shown again.
TEST_F(LongSession, ChannelsShownLongAgoLetGoOfWhatTheyLoaded) {
    const size_t channels = ChannelsKeptLoaded + 3;
    for (size_t i = 0; i < channels; ++i) eventstest::AppendPlainEvents("Kept-" + std::to_string(i), 12000);
    OpenWindow();
    std::vector<std::shared_ptr<EventNode>> nodes;
    for (size_t i = 0; i < channels; ++i) {
        nodes.push_back(Select(L"Kept-" + std::to_wstring(i)));
        // Paused at its limit with its query open.
        ASSERT_TRUE(Pump([&] { return nodes.back()->loadedCount >= LoadLimitStep; })) << i;
    }
    // The window's periodic check lets go of what is no longer kept.
    testsupport::TimerTicks checks(mainWindow, NewEventsTimer);
    ASSERT_TRUE(Pump([&] { return checks.count() >= 1; }, 10000));
    auto records = [](EventNode& node) {
        std::lock_guard<SrwMutex> lock(node.recordsMutex);
        return node.records.size();
    };
    for (size_t i = 0; i < channels; ++i) {
        SCOPED_TRACE(i);
        EventNode& node = *nodes[i];
        if (i + ChannelsKeptLoaded < channels) {
            EXPECT_EQ(channelWorkers.count(&node), 0u) << "a loader and subscription still kept";
            EXPECT_EQ(records(node), 0u);
            EXPECT_FALSE(node.loadStarted);
        } else {
            ASSERT_EQ(channelWorkers.count(&node), 1u);
            EXPECT_TRUE(channelWorkers[&node].subscription);
            EXPECT_GE(records(node), LoadLimitStep);
        }
    }

    // The first one shown again loads from its newest event, as at first.
    const size_t loops = LoopLines(debug_);
    Select(L"Kept-0");
    // The list's item count may still be the last channel's until the first
    // drain; the rows shown are this channel's once visibleRows holds them.
    ASSERT_TRUE(Pump([&] {
        return nodes[0]->loadedCount >= LoadLimitStep && visibleRows.size() >= LoadLimitStep &&
               ListCount() >= LoadLimitStep;
    }))
        << "loaded " << nodes[0]->loadedCount << ", listed " << ListCount() << ", error " << nodes[0]->loadError
        << ", started " << nodes[0]->loadStarted << ", worker " << channelWorkers.count(nodes[0].get()) << [&] {
               std::string tail;
               const auto lines = debug_.Lines();
               for (size_t i = lines.size() > 15 ? lines.size() - 15 : 0; i < lines.size(); ++i) tail += "\n" + lines[i];
               return tail;
           }();
    EXPECT_GT(LoopLines(debug_), loops);
    EXPECT_EQ(CellText(0, 5), L"12000");
    testsupport::TimerTicks more(mainWindow, NewEventsTimer);
    ASSERT_TRUE(Pump([&] { return more.count() >= 1; }, 10000));
    EXPECT_EQ(channelWorkers.count(nodes[1].get()), 0u);
    EXPECT_EQ(channelWorkers.count(nodes[channels - ChannelsKeptLoaded].get()), 0u) << "now shown longest ago";
    EXPECT_EQ(channelWorkers.count(nodes[channels - 1].get()), 1u);
}

}  // namespace
