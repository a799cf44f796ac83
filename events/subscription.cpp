#include "events/subscription.h"

#include <string>

#include "channels/event_node.h"
#include "events/channel_worker.h"
#include "foundation/debug_log.h"
#include "ui/app_state.h"
#include "ui/status_bar.h"

namespace {

constexpr DWORD kProbeBatch = 16;

}  // namespace

// Nothing ever reads the subscribed events: the service only sets the signal,
// which the new-events timer tests.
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
    if (!shownNode || !shownNode->IsChannel() || shownNode->loadError != 0) return;
    auto found = channelWorkers.find(shownNode);
    if (found == channelWorkers.end() || !found->second.newEventsSignal) return;
    if (WaitForSingleObject(found->second.newEventsSignal.get(), 0) == WAIT_OBJECT_0) {
        SetStatusText(L"New events available - press F5 to refresh");
    }
}
