#include "events/drain.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "channels/event_node.h"
#include "events/load_error_text.h"
#include "foundation/debug_log.h"
#include "foundation/record_store.h"
#include "foundation/text_filter.h"
#include "ui/app_state.h"
#include "ui/details_pane.h"
#include "ui/event_list.h"
#include "ui/sources_panel.h"
#include "ui/status_bar.h"

std::shared_ptr<EventNode> drainNode;
bool drainTimerRunning = false;
ULONGLONG lastListUpdateTick = 0;
HandOffQueue handOffQueue;

namespace {
// The list's rows are rows of the current load: a later count only adds rows
// (the drain appends to visibleRows; a filter rebuild lists everything anew).
bool listShowsThisLoad = false;
}  // namespace

namespace {

// Setting the item count of a large owner-data list is costly: at most this
// often while loading, and once more when the load ends.
constexpr ULONGLONG kListUpdateIntervalMs = 200;
constexpr int kFilterTextCapacity = 256;

void StopDrainTimer(HWND mainWindow) {
    KillTimer(mainWindow, DrainTimer);
    drainTimerRunning = false;
    drainNode.reset();
}

// Providers of the newly arrived records become known sources of the channel.
// A channel has few providers and a tick brings thousands of records, which
// share one copy of each provider's name: each copy is looked up in the set
// once per tick, not once per record.
void AddNewSources(size_t first) {
    ChannelSources& sources = SourcesOf(shownNode);
    std::unordered_set<const void*> seen;
    const void* last = nullptr;
    bool added = false;
    for (size_t i = first; i < allRecords.size(); ++i) {
        const SharedText& name = allRecords[i]->providerName;
        const void* identity = name.Identity();
        if (identity && identity == last) continue;
        if (identity && !seen.insert(identity).second) {
            last = identity;
            continue;
        }
        last = identity;
        if (sources.knownSources.insert(name.str()).second) added = true;
    }
    if (added) PopulateSourcesList(sources);
}

std::wstring FilterText() {
    if (!mainState || !mainState->filterEdit) return {};
    wchar_t text[kFilterTextCapacity] = {};
    const int length = GetWindowTextW(mainState->filterEdit, text, kFilterTextCapacity);
    return std::wstring(text, length > 0 ? static_cast<size_t>(length) : 0);
}

// Only the records that arrived since the last tick are examined.
void FilterNewRecords() {
    TextFilter filter(FilterText());
    for (size_t i = filteredCount; i < allRecords.size(); ++i) {
        if (filter.Matches(*allRecords[i])) visibleRows.push_back(static_cast<uint32_t>(i));
    }
    filteredCount = static_cast<uint32_t>(allRecords.size());
}

void ReportLoadError(const EventNode& node, DWORD error) {
    const std::wstring reason = LoadErrorReason(error);
    const std::wstring summary = allRecords.empty()
                                     ? L"Failed to load " + node.path + L": " + reason
                                     : L"Loading stopped after " + FormatCount(allRecords.size()) + L" events: " + reason;
    SetStatusText(summary);
    SetDetailsText(summary + L"\r\n\r\nLog: " + node.path + L"\r\nError code: " + std::to_wstring(error));
}

// The loader has read up to its limit and sleeps until the list asks for
// more: nothing further arrives, so listing what there is costs one resize.
bool LoaderPausedAtLimit(EventNode& node) {
    std::lock_guard<std::mutex> lock(node.controlMutex);
    return node.loadedCount >= node.loadLimit;
}

size_t ListedRows() {
    if (!mainState || !mainState->eventList) return 0;
    return static_cast<size_t>(SendMessageW(mainState->eventList, LVM_GETITEMCOUNT, 0, 0));
}

}  // namespace

bool TakeNewRecords() {
    std::lock_guard<SrwMutex> lock(shownNode->recordsMutex);
    const auto& records = shownNode->records;
    for (size_t i = shownNode->handedOffCount; i < records.size(); ++i) handOffQueue.push_back(records[i]);
    shownNode->handedOffCount = records.size();
    return !shownNode->endOfLog && shownNode->loadError == 0;
}

void OnDrainTimer(HWND mainWindow) {
    if (drainNode.get() != shownNode || !shownNode) {
        DebugLog(L"User switched channels. Killing timer.");
        StopDrainTimer(mainWindow);
        return;
    }
    const ULONGLONG now = GetTickCount64();
    const bool more = TakeNewRecords();

    const size_t first = allRecords.size();
    while (!handOffQueue.empty()) {
        allRecords.push_back(std::move(handOffQueue.front()));
        handOffQueue.pop_front();
    }
    AddNewSources(first);
    FilterNewRecords();

    // The interval spares a large list while records stream in (each resize
    // redraws the scroll bars: 5-18 ms under Wine's theme, under 1 ms in the
    // classic look the run command's prefixes use, whatever the count).  New rows are listed
    // at once while the first page is not listed yet (the rows the user waits
    // on; a short list also has the loader read a second page, so the loader
    // may not pause after the first), and when the loader has paused at its
    // limit (nothing more is coming; the loader asks for a tick then).
    if (more && now - lastListUpdateTick <= kListUpdateIntervalMs) {
        const size_t listed = ListedRows();
        const bool pendingRows = listed < visibleRows.size();
        const bool firstPage = !listShowsThisLoad || listed < LoadLimitStep;
        if (!pendingRows || !(firstPage || LoaderPausedAtLimit(*shownNode))) return;
    }
    if (listShowsThisLoad && ListedRows() <= visibleRows.size()) {
        ExtendListedRows(visibleRows.size());
    } else {
        SetVisibleCount(visibleRows.size());
        // The first rows of a load: the list opens at its newest event, not
        // where the list shown before was scrolled to.  Rows added later
        // leave the view where the user put it.
        if (!listShowsThisLoad) ShowListFromTop();
        listShowsThisLoad = true;
    }
    lastListUpdateTick = now;
    if (more) return;

    StopDrainTimer(mainWindow);
    DebugLog(L"Finished draining. Killing timer.");
    const DWORD error = shownNode->loadError;
    if (error != 0) ReportLoadError(*shownNode, error);
}

void ForgetListedRows() { listShowsThisLoad = false; }

void ResetDrainState() {
    listShowsThisLoad = false;
    drainTimerRunning = false;
    drainNode.reset();
    handOffQueue.clear();
    lastListUpdateTick = 0;
}
