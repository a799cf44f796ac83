#include "events/channel_retention.h"

#include <algorithm>
#include <deque>

#include "channels/event_node.h"
#include "events/channel_worker.h"
#include "events/load_start.h"
#include "ui/app_state.h"

namespace {

// Newest first; user-interface thread only.
std::deque<std::shared_ptr<EventNode>> keptChannels;

}  // namespace

void KeepChannelLoaded(const std::shared_ptr<EventNode>& node) {
    auto found = std::find(keptChannels.begin(), keptChannels.end(), node);
    if (found != keptChannels.end()) keptChannels.erase(found);
    keptChannels.push_front(node);
}

void UnloadChannelsShownLongAgo() {
    while (keptChannels.size() > ChannelsKeptLoaded) {
        const std::shared_ptr<EventNode> oldest = std::move(keptChannels.back());
        keptChannels.pop_back();
        // The worker goes first: stopping its loader marks the node stopped,
        // which the unload then clears for the next load.
        channelWorkers.erase(oldest.get());
        UnloadChannel(*oldest);
    }
}

void ForgetKeptChannels() { keptChannels.clear(); }
