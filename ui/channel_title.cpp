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

namespace {

int TextWidth(HDC dc, const std::wstring& text) {
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

}  // namespace

std::wstring FitChannelTitle(HDC dc, const std::wstring& title, int width) {
    if (TextWidth(dc, title) <= width) return title;
    // The filter summary " (...)" is kept whole when it can be: the name
    // gives up its end first.
    std::wstring name = title, summary;
    const size_t open = title.rfind(L" (");
    if (open != std::wstring::npos && open > 0 && title.back() == L')') {
        name = title.substr(0, open);
        summary = title.substr(open);
    }
    const std::wstring ellipsis = L"\u2026";
    if (TextWidth(dc, ellipsis + summary) > width) {
        if (summary.empty()) return {};
        return FitChannelTitle(dc, name, width);
    }
    // The longest start of the name that fits with the ellipsis and summary.
    size_t low = 0, high = name.size();
    while (low < high) {
        const size_t mid = (low + high + 1) / 2;
        if (TextWidth(dc, name.substr(0, mid) + ellipsis + summary) <= width)
            low = mid;
        else
            high = mid - 1;
    }
    return name.substr(0, low) + ellipsis + summary;
}
