// How many channels keep what they loaded.  Every channel shown gets a
// loader (holding its query open), a subscription and its records; kept for
// every channel ever shown, they would hold the Event Log service's readers
// and caches open, and the records in memory, for as long as the program
// runs.  Only the channels shown last keep them; an older one is unloaded
// and loads afresh when it is shown again.
#pragma once
#include <cstddef>
#include <memory>

struct EventNode;

// The shown channel and the ones shown just before it keep what they loaded.
constexpr size_t ChannelsKeptLoaded = 3;

// The node is being shown: it becomes the newest kept channel.
void KeepChannelLoaded(const std::shared_ptr<EventNode>& node);
// Unloads (UnloadChannel) the channels shown before the last
// ChannelsKeptLoaded.  Called from the window's periodic new-events check,
// not as a channel is shown: a quick walk through the tree neither waits for
// the loaders it leaves nor loses the channels it passes through.
void UnloadChannelsShownLongAgo();
// Forgets which channels were shown (the window is going: its workers are
// stopped by the caller).
void ForgetKeptChannels();
