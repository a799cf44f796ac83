// Placeholder bodies for functions whose real implementation has not landed
// yet, so that the program links while its pieces are built.  Each stub is
// deleted when the real function is written.
#include <windows.h>
#include <commctrl.h>

#include "channels/channel_enumeration.h"
#include "channels/channel_selection.h"
#include "events/channel_worker.h"
#include "events/drain.h"
#include "events/load_start.h"
#include "events/record_count.h"
#include "events/subscription.h"
#include "ui/details_pane.h"
#include "ui/event_list.h"
#include "ui/filter_bar.h"
#include "ui/menus.h"
#include "ui/sources_panel.h"
#include "ui/status_bar.h"

// channels (WINDOW)
int32_t EventWrapper::BuildChannlesTree(ChannelsTree&) { return 1; }
void RunTreeBuilder(HWND) {}

// channels/channel_selection (EVENTS)
LRESULT OnTreeSelectionChanged(HWND, const NMTREEVIEWW&) { return 0; }

// events/channel_worker (EVENTS)
ChannelWorker::ChannelWorker(ChannelWorker&&) noexcept = default;
ChannelWorker& ChannelWorker::operator=(ChannelWorker&&) noexcept = default;
ChannelWorker::~ChannelWorker() = default;
void StartChannelWorker(HWND, const std::shared_ptr<EventNode>&) {}
void StopChannelWorker(ChannelWorker&) {}
void RemoveLoadLimit(EventNode&) {}
void RaiseLoadLimitForList(EventNode&) {}
void RunLoader(HWND, std::shared_ptr<EventNode>) {}

// events/drain (EVENTS)
std::shared_ptr<EventNode> drainNode;
bool drainTimerRunning = false;
ULONGLONG lastListUpdateTick = 0;
std::deque<std::shared_ptr<const EventRecord>> handOffQueue;
bool TakeNewRecords() { return false; }
void OnDrainTimer(HWND) {}

// events/load_start (EVENTS)
void StartLoad(HWND, const std::shared_ptr<EventNode>&, bool) {}
void ReloadChannel(HWND, const std::shared_ptr<EventNode>&, const std::wstring&, bool) {}
void UpdateChannelTitle(const EventNode&) {}

// events/record_count (EVENTS)
void ShowOrStartRecordCount(HWND, const std::shared_ptr<EventNode>&) {}
void CountRecords(HWND, std::shared_ptr<EventNode>) {}
void OnRecordCount(HWND, WPARAM, LPARAM) {}

// events/subscription (EVENTS)
void SubscribeToNewEvents(ChannelWorker&) {}
void CheckNewEvents() {}

// ui/details_pane (EVENTS)
void ShowSelectedEventDetails(const NMLISTVIEW&) {}
void SetDetailsText(const std::wstring&) {}

// ui/event_list (EVENTS)
void CreateEventList(MainWindowState&, HWND, HINSTANCE) {}
void CreateEventListColumns(MainWindowState&) {}
LRESULT OnEventListNotify(HWND, NMHDR*) { return 0; }

// ui/status_bar (WINDOW)
std::wstring FormatCount(uint64_t count) { return std::to_wstring(count); }
void SetVisibleCount(size_t) {}
void SetTotalCount(uint64_t) {}
void SetStatusText(const std::wstring&) {}
