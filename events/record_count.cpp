#include "events/record_count.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "channels/event_node.h"
#include "foundation/debug_log.h"
#include "foundation/handles.h"
#include "foundation/record_store.h"
#include "ui/app_state.h"
#include "ui/status_bar.h"

namespace {

uint64_t ReadRecordCount(const EventNode& node) {
    EvtHandle log(EvtOpenLog(nullptr, node.path.c_str(), EvtOpenChannelPath));
    if (!log) throw std::runtime_error("EvtOpenLog failed");
    EVT_VARIANT value{};
    DWORD used = 0;
    if (!EvtGetLogInfo(log.get(), EvtLogNumberOfLogRecords, sizeof(value), &value, &used)) {
        throw std::runtime_error("EvtGetLogInfo failed");
    }
    if (value.Type != EvtVarTypeUInt64) throw std::runtime_error("Unexpected variant type");
    return value.UInt64Val;
}

// The count threads still to be joined, by the token each posts when it
// ends (user-interface thread only).
std::map<WPARAM, std::thread::id> runningCounts;
WPARAM nextCountToken = 1;

}  // namespace

void ShowOrStartRecordCount(HWND mainWindow, const std::shared_ptr<EventNode>& node) {
    auto cached = recordCounts.find(node.get());
    if (cached != recordCounts.end()) {
        SetTotalCount(cached->second);
        return;
    }
    SetTotalCount(0);
    // The thread's last message tells the window it has ended, so that it is
    // joined then and finished threads do not pile up until the window
    // closes (one would be left for every channel shown before its count).
    const WPARAM token = nextCountToken++;
    countThreads.emplace_back([mainWindow, node, token] {
        CountRecords(mainWindow, node);
        PostMessageW(mainWindow, WM_COUNT_THREAD_ENDED, token, 0);
    });
    runningCounts[token] = countThreads.back().get_id();
}

void OnCountThreadEnded(WPARAM token) {
    auto running = runningCounts.find(token);
    if (running == runningCounts.end()) return;
    const std::thread::id id = running->second;
    runningCounts.erase(running);
    auto thread = std::find_if(countThreads.begin(), countThreads.end(),
                               [id](const std::thread& t) { return t.get_id() == id; });
    if (thread == countThreads.end()) return;
    // The thread has posted its last message: the join returns at once.
    if (thread->joinable()) thread->join();
    countThreads.erase(thread);
}

void CountRecords(HWND mainWindow, std::shared_ptr<EventNode> node) {
    try {
        const uint64_t count = ReadRecordCount(*node);
        PostMessageW(mainWindow, WM_RECORD_COUNT, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(node.get()));
    } catch (const std::exception& e) {
        DebugLogA(e.what());
    }
}

void OnRecordCount(HWND, WPARAM count, LPARAM nodeAddress) {
    const auto* node = reinterpret_cast<const EventNode*>(nodeAddress);
    recordCounts[node] = count;
    DebugLog(L"Got Node Record Count completion from Event Log API Wrapper: " + std::to_wstring(count));
    if (mainState && node == shownNode) SetTotalCount(count);
}

void ReserveForWholeChannel(EventNode& node) {
    // A count beyond this is left to grow as it comes (16 million records:
    // 256 MB of entries in each vector).
    constexpr uint64_t kMostReserved = uint64_t{1} << 24;
    const auto cached = recordCounts.find(&node);
    if (cached == recordCounts.end()) return;
    const size_t count = static_cast<size_t>(std::min(cached->second, kMostReserved));
    try {
        {
            std::lock_guard<SrwMutex> lock(node.recordsMutex);
            if (node.records.size() < count) node.records.reserve(count);
        }
        allRecords.reserve(count);
        visibleRows.reserve(count);
    } catch (const std::bad_alloc&) {
        // Then the vectors grow step by step as before.
    }
}
