#include "ui/channel_title.h"

#include <string>

#include "channels/event_node.h"
#include "foundation/record_store.h"
#include "ui/app_state.h"

void UpdateChannelTitle(const EventNode& node) {
    auto sources = channelSources.find(&node);
    const size_t ticked = sources == channelSources.end() ? 0 : sources->second.selectedSources.size();
    std::wstring parts;
    if (ticked > 0) parts = std::to_wstring(ticked) + (ticked == 1 ? L" source" : L" sources");
    if (appliedTimeRange.hasFrom || appliedTimeRange.hasTo) {
        if (!parts.empty()) parts += L", ";
        parts += L"time range";
    }
    std::wstring title = node.displayName;
    if (!parts.empty()) title += L" (" + parts + L")";
    if (!mainState) return;
    if (mainState->channelTitle) SetWindowTextW(mainState->channelTitle, title.c_str());
    if (mainState->headerPane) InvalidateRect(mainState->headerPane, nullptr, TRUE);
}
