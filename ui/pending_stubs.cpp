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

// ui/status_bar (WINDOW)
std::wstring FormatCount(uint64_t count) { return std::to_wstring(count); }
void SetVisibleCount(size_t) {}
void SetTotalCount(uint64_t) {}
void SetStatusText(const std::wstring&) {}
