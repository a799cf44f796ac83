// One worker per channel ever shown: its loader thread and its new-event
// subscription.  The loader reads the channel newest first in batches and
// pauses at the node's load limit until the list asks for more.
#pragma once
#include <windows.h>
#include <winevt.h>

#include <memory>
#include <thread>

#include "foundation/handles.h"

struct EventNode;

struct ChannelWorker {
    std::shared_ptr<EventNode> node;
    std::thread loaderThread;
    KernelHandle newEventsSignal;  // manual-reset event set by the subscription
    EvtHandle subscription;

    ChannelWorker() = default;
    ChannelWorker(const ChannelWorker&) = delete;
    ChannelWorker& operator=(const ChannelWorker&) = delete;
    ChannelWorker(ChannelWorker&&) noexcept;
    ChannelWorker& operator=(ChannelWorker&&) noexcept;
    // Stops and joins a loader that is still running, closes what is open.
    ~ChannelWorker();
};

// Starts (or restarts) the channel's loader thread and renews its subscription.
void StartChannelWorker(HWND mainWindow, const std::shared_ptr<EventNode>& node);
// Asks the node's loader to stop and wakes it if it waits; does not wait for it.
void RequestLoaderStop(EventNode& node);
// Asks the loader to stop, joins it, closes the subscription and its signal.
void StopChannelWorker(ChannelWorker& worker);
// Lifts the node's load limit so that the loader reads to the end of the log.
void RemoveLoadLimit(EventNode& node);
// Raises the node's load limit to at least loadedCount + 10000 (list near its end).
void RaiseLoadLimitForList(EventNode& node);
// The loader thread body.
void RunLoader(HWND mainWindow, std::shared_ptr<EventNode> node);
