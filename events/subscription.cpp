#include "events/subscription.h"

#include <string>

#include "channels/event_node.h"
#include "events/channel_worker.h"
#include "foundation/debug_log.h"
#include "ui/app_state.h"
#include "ui/status_bar.h"

namespace {

constexpr DWORD kProbeBatch = 16;
constexpr DWORD kDrainBatch = 64;
constexpr int kDrainBatchesPerCheck = 64;

// The service keeps every event it queued for a pull subscription until the
// subscriber reads it.  Only the signal matters here, so what is queued is
// read and closed whenever the signal is tested and found set; otherwise the
// queue of every channel ever shown would grow for as long as the program
// runs.  The signal itself stays set.  A check reads a bounded number of
// batches, so a flood of new events cannot hold up the window; the rest is
// read at the next check.
void DrainQueuedEvents(EVT_HANDLE subscription) {
    EVT_HANDLE events[kDrainBatch] = {};
    for (int batch = 0; batch < kDrainBatchesPerCheck; ++batch) {
        DWORD returned = 0;
        if (!EvtNext(subscription, kDrainBatch, events, 0, 0, &returned)) return;
        for (DWORD i = 0; i < returned && i < kDrainBatch; ++i) EvtClose(events[i]);
        if (returned == 0) return;
    }
}

bool IsSignalled(const ChannelWorker& worker) {
    return worker.newEventsSignal && WaitForSingleObject(worker.newEventsSignal.get(), 0) == WAIT_OBJECT_0;
}

}  // namespace

// Nothing uses the subscribed events themselves: the service sets the signal,
// which the new-events timer tests; what it queued is then read and dropped.
void SubscribeToNewEvents(ChannelWorker& worker) {
    worker.subscription.reset();
    KernelHandle signal(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!signal) {
        worker.newEventsSignal.reset();
        return;
    }
    worker.newEventsSignal = std::move(signal);

    const EventNode& node = *worker.node;
    const bool wholeChannel = node.query.empty();
    worker.subscription.reset(EvtSubscribe(nullptr, worker.newEventsSignal.get(),
                                           wholeChannel ? node.path.c_str() : nullptr,
                                           wholeChannel ? L"*" : node.query.c_str(), nullptr, nullptr, nullptr,
                                           EvtSubscribeToFutureEvents));
    if (!worker.subscription) {
        DebugLog(L"EvtSubscribe failed for " + node.path + L": " + std::to_wstring(GetLastError()));
        worker.newEventsSignal.reset();
        return;
    }
    // Events that arrived between the subscription and now count as new.
    EVT_HANDLE events[kProbeBatch] = {};
    DWORD returned = 0;
    if (EvtNext(worker.subscription.get(), kProbeBatch, events, 0, 0, &returned)) {
        for (DWORD i = 0; i < returned && i < kProbeBatch; ++i) EvtClose(events[i]);
        SetEvent(worker.newEventsSignal.get());
    }
}

void CheckNewEvents() {
    if (!mainState) return;
    // Every channel shown so far keeps its subscription: each one's queue is
    // emptied, not just the shown channel's.
    for (auto& [node, worker] : channelWorkers) {
        if (worker.subscription && IsSignalled(worker)) DrainQueuedEvents(worker.subscription.get());
    }
    if (!shownNode || !shownNode->IsChannel() || shownNode->loadError != 0) return;
    auto found = channelWorkers.find(shownNode);
    if (found == channelWorkers.end() || !found->second.newEventsSignal) return;
    if (IsSignalled(found->second)) SetStatusText(L"New events available - press F5 to refresh");
}
