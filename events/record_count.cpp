#include "events/record_count.h"

#include <stdexcept>
#include <string>
#include <thread>

#include "channels/event_node.h"
#include "foundation/debug_log.h"
#include "foundation/handles.h"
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

}  // namespace

void ShowOrStartRecordCount(HWND mainWindow, const std::shared_ptr<EventNode>& node) {
    auto cached = recordCounts.find(node.get());
    if (cached != recordCounts.end()) {
        SetTotalCount(cached->second);
        return;
    }
    SetTotalCount(0);
    countThreads.emplace_back(CountRecords, mainWindow, node);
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
