#include "events/channel_worker.h"

#include <algorithm>
#include <exception>
#include <string>

#include "channels/event_node.h"
#include "events/loader.h"
#include "events/subscription.h"
#include "foundation/debug_log.h"
#include "ui/app_state.h"

namespace {

// Asks for a drain tick now rather than at the timer's next period: the
// loader has paused at its limit or reached the end of the log, so what it
// loaded is all there is for the moment, and the user waits for it to be
// listed.  The tick is the timer's own message; the window ignores it when
// its drain timer is not running.
void NudgeDrain(HWND mainWindow) {
    if (mainWindow) PostMessageW(mainWindow, WM_TIMER, DrainTimer, 0);
}

// Waits until the loader may read another batch; false when it must stop.
bool WaitUntilAllowedToLoad(EventNode& node, HWND mainWindow) {
    std::unique_lock<std::mutex> lock(node.controlMutex);
    if (!node.stopRequested && node.loadedCount >= node.loadLimit) {
        lock.unlock();
        NudgeDrain(mainWindow);
        lock.lock();
    }
    node.wakeCondition.wait(lock, [&] { return node.stopRequested || node.loadedCount < node.loadLimit; });
    return !node.stopRequested;
}

}  // namespace

ChannelWorker::ChannelWorker(ChannelWorker&& other) noexcept = default;

ChannelWorker& ChannelWorker::operator=(ChannelWorker&& other) noexcept {
    if (this != &other) {
        StopChannelWorker(*this);
        node = std::move(other.node);
        loaderThread = std::move(other.loaderThread);
        newEventsSignal = std::move(other.newEventsSignal);
        subscription = std::move(other.subscription);
    }
    return *this;
}

// A worker destroyed with its loader still running (normally StopChannelWorker
// came first) must not leave a thread that outlives its std::thread object.
ChannelWorker::~ChannelWorker() { StopChannelWorker(*this); }

void StartChannelWorker(HWND mainWindow, const std::shared_ptr<EventNode>& node) {
    ChannelWorker& worker = channelWorkers[node.get()];
    worker.node = node;
    // Only a loader that has already ended can be here (the load was started
    // afresh); joining it is immediate.
    if (worker.loaderThread.joinable()) worker.loaderThread.join();
    SubscribeToNewEvents(worker);
    worker.loaderThread = std::thread(RunLoader, mainWindow, node);
}

void RequestLoaderStop(EventNode& node) {
    {
        std::lock_guard<std::mutex> lock(node.controlMutex);
        node.stopRequested = true;
    }
    node.wakeCondition.notify_all();
}

void StopChannelWorker(ChannelWorker& worker) {
    if (worker.node) RequestLoaderStop(*worker.node);
    if (worker.loaderThread.joinable()) worker.loaderThread.join();
    worker.subscription.reset();
    worker.newEventsSignal.reset();
}

void RemoveLoadLimit(EventNode& node) {
    {
        std::lock_guard<std::mutex> lock(node.controlMutex);
        node.loadLimit = NoLoadLimit;
    }
    node.wakeCondition.notify_one();
}

void RaiseLoadLimitForList(EventNode& node) {
    {
        std::lock_guard<std::mutex> lock(node.controlMutex);
        const uint64_t wanted = node.loadedCount.load() + LoadLimitStep;
        // Compared unsigned: the all-ones "no limit" is never lowered, and the
        // addition cannot wrap for any count a log can hold.
        node.loadLimit = std::max(node.loadLimit, wanted);
    }
    node.wakeCondition.notify_one();
}

void RunLoader(HWND mainWindow, std::shared_ptr<EventNode> node) {
    EvtHandle query;
    bool failed = false;
    try {
        for (uint64_t i = 0;; ++i) {
            if (!WaitUntilAllowedToLoad(*node, mainWindow)) break;
            const int16_t result = LoadNextBatch(*node, query);
            DebugLog(L"\n\nInside thread Loop - i: " + std::to_wstring(i) + L" - ret: " + std::to_wstring(result) +
                     L" - loaded: " + std::to_wstring(node->loadedCount.load()));
            if (result < 0) {
                failed = true;
                break;
            }
            if (node->endOfLog || node->stopRequested) break;
        }
    } catch (const std::exception& e) {
        DebugLogA(e.what());
        failed = true;
    }
    query.reset();
    if (failed) {
        uint32_t none = 0;
        node->loadError.compare_exchange_strong(none, ERROR_INTERNAL_ERROR);
        // Nothing was loaded: let the next showing of the channel try again.
        if (node->loadedCount == 0) node->loadStarted = false;
    }
    // The outcome is final: the drain lists the last rows or reports the error.
    if (node->endOfLog || failed) NudgeDrain(mainWindow);
}
