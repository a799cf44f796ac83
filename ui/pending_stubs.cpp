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

