#include "ui/details_pane.h"

#include <algorithm>

#include "channels/event_node.h"
#include "events/event_description.h"
#include "foundation/record_store.h"
#include "ui/app_state.h"

namespace {

int64_t describedRecord = -1;

// The edit control breaks lines only at carriage return + line feed.
std::wstring WithEditLineBreaks(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\r') {
            out += L"\r\n";
            if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
        } else if (c == L'\n') {
            out += L"\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void ShowSelectedEventDetails(const NMLISTVIEW& change) {
    const bool justSelected = (change.uChanged & LVIF_STATE) && (change.uNewState & LVIS_SELECTED) &&
                              !(change.uOldState & LVIS_SELECTED);
    if (!justSelected || change.iItem < 0) return;
    const EventRecord* record = RecordAtRow(static_cast<size_t>(change.iItem));
    if (!record || !shownNode) return;

    const std::wstring provider = record->providerName.str();
    std::wstring text;
    FormatEventDescription(shownNode->path, record->recordId, record->eventId, provider, text);
    SetDetailsText(text);
    describedRecord = visibleRows[static_cast<size_t>(change.iItem)];
}

int64_t DescribedRecord() { return describedRecord; }

void SetDetailsText(const std::wstring& text) {
    describedRecord = -1;
    if (!mainState || !mainState->detailsText) return;
    HWND edit = mainState->detailsText;
    // Emptying an empty pane changes nothing on screen; repainting it would
    // only delay the start of every load.
    if (text.empty() && GetWindowTextLengthW(edit) == 0) return;
    SetWindowTextW(edit, WithEditLineBreaks(text).c_str());
    InvalidateRect(edit, nullptr, TRUE);
    UpdateWindow(edit);
}
