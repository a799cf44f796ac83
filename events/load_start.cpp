#include "events/load_start.h"

#include <string>

#include "channels/event_node.h"
#include "events/channel_retention.h"
#include "events/channel_worker.h"
#include "events/drain.h"
#include "events/record_count.h"
#include "events/registry_sources.h"
#include "events/subscription.h"
#include "foundation/debug_log.h"
#include "foundation/record_release.h"
#include "foundation/record_store.h"
#include "ui/app_state.h"
#include "ui/channel_title.h"
#include "ui/details_pane.h"
#include "ui/event_list.h"
#include "ui/sources_panel.h"
#include "ui/status_bar.h"

namespace {

constexpr UINT kDrainPeriodMs = 50;

void EnsureDrainTimer(HWND mainWindow) {
    if (drainTimerRunning) {
        DebugLog(L"Drain Timer was running. Updating drain node.");
        return;
    }
    SetTimer(mainWindow, DrainTimer, kDrainPeriodMs, nullptr);
    drainTimerRunning = true;
    DebugLog(L"Drain Timer was not running.Setting drain node.");
}

bool FilterTextIsEmpty() {
    return !mainState || !mainState->filterEdit || GetWindowTextLengthW(mainState->filterEdit) == 0;
}

}  // namespace

void StartLoad(HWND mainWindow, const std::shared_ptr<EventNode>& node, bool keepFilterText) {
    ShowOrStartRecordCount(mainWindow, node);
    EnsureDrainTimer(mainWindow);
    drainNode = node;

    ClearRecordStore();
    ForgetListedRows();  // the list still shows the rows of what was shown before
    // Row numbers of the old records mean nothing for the new ones: after a
    // reload row 10 may be another event, and "Set as From" would take its time.
    ClearListSelection();
    // An edit already empty stays untouched: setting it would only restart
    // the text-filter delay for nothing.
    if (!keepFilterText && !FilterTextIsEmpty()) SetWindowTextW(mainState->filterEdit, L"");
    filteredCount = 0;
    handOffQueue.clear();
    {
        // Hand off everything the node already holds on the first tick.
        std::lock_guard<SrwMutex> lock(node->recordsMutex);
        node->handedOffCount = 0;
    }
    SetStatusText(L"");
    SetDetailsText(L"");

    KeepChannelLoaded(node);
    if (!node->loadStarted.exchange(true)) {
        node->loadError = 0;
        StartChannelWorker(mainWindow, node);
    }

    ChannelSources& sources = SourcesOf(node.get());
    ScanRegistrySources(*node, sources);
    EnableSourcesPanel(true);
    PopulateSourcesList(sources);

    UpdateChannelTitle(*node);
    if (mainState) {
        if (mainState->totalLabel) SetWindowTextW(mainState->totalLabel, node->query.empty() ? L" Total: " : L" In log: ");
        if (mainState->headerPane) InvalidateRect(mainState->headerPane, nullptr, FALSE);
    }
    CheckNewEvents();
}

void UnloadChannel(EventNode& node) {
    auto worker = channelWorkers.find(&node);
    if (worker != channelWorkers.end()) StopChannelWorker(worker->second);
    {
        std::lock_guard<SrwMutex> lock(node.recordsMutex);
        ReleaseRecords(node.records);
        node.handedOffCount = 0;
    }
    {
        std::lock_guard<std::mutex> lock(node.controlMutex);
        node.loadLimit = LoadLimitStep;
        node.stopRequested = false;
    }
    node.loadedCount = 0;
    node.endOfLog = false;
    node.loadError = 0;
    node.loadStarted = false;
}

void ReloadChannel(HWND mainWindow, const std::shared_ptr<EventNode>& node, const std::wstring& query,
                   bool keepFilterText) {
    UnloadChannel(*node);
    node->query = query;
    if (keepFilterText && !FilterTextIsEmpty()) RemoveLoadLimit(*node);
    StartLoad(mainWindow, node, keepFilterText);
}
