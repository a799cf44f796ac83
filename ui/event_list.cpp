#include "ui/event_list.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <string_view>

#include "channels/event_node.h"
#include "events/channel_worker.h"
#include "foundation/record_store.h"
#include "ui/app_state.h"
#include "ui/details_pane.h"
#include "ui/status_bar.h"

namespace {

constexpr int kEventListId = 40004;
constexpr COLORREF kErrorRowBackground = RGB(255, 220, 220);
// The list asks for more records when it shows a row this close to its end.
constexpr int32_t kLoadMoreMargin = 2000;
// Selections up to this size are visited row by row; a larger one (Ctrl+A on
// a big channel) is cleared as a whole.
constexpr UINT kFewSelected = 256;

// Set while FollowSelection selects rows whose record the pane already
// describes: their change notifications format nothing.
bool followingSelection = false;

struct Column {
    const wchar_t* title;
    int width;
};
constexpr Column kColumns[] = {
    {L"Level", 120}, {L"Date Time", 140}, {L"Source", 200}, {L"Event ID", 140}, {L"Process ID", 140}, {L"Record ID", 140},
};

// Icon resources of the small image list, in image-index order.
constexpr int kLevelIcons[] = {144, 145, 146, 148, 147};

// Image index of a row, or -1 when the level has no image.
int LevelImage(uint8_t level) {
    switch (level) {
        case 0:
        case 4: return 0;
        case 3: return 1;
        case 2: return 2;
        case 6: return 3;
        case 7: return 4;
        default: return -1;
    }
}

void CreateImageList(HWND list, HINSTANCE instance) {
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4);
    if (!images) return;
    // The list view owns a small image list it was given and destroys it with
    // the control (no LVS_SHAREIMAGELISTS).
    ListView_SetImageList(list, images, LVSIL_SMALL);
    for (int id : kLevelIcons) {
        HICON icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
        ImageList_ReplaceIcon(images, -1, icon);
        if (icon) DestroyIcon(icon);
    }
}

void CopyCut(std::wstring_view text, wchar_t* buffer, int capacity) {
    if (!buffer || capacity <= 0) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
    std::wmemcpy(buffer, text.data(), n);
    buffer[n] = L'\0';
}

// Decimal digits of an unsigned value, without grouping or leading zeros.
std::wstring_view Decimal(uint64_t value, wchar_t (&digits)[20]) {
    size_t start = std::size(digits);
    do {
        digits[--start] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    return {digits + start, std::size(digits) - start};
}

// Writes the cell's content into the control's buffer, cut to fit; painting
// asks for every visible cell, so no text is built on the heap.
void CopyCellText(const EventRecord& record, int column, wchar_t* buffer, int capacity) {
    if (!buffer || capacity <= 0) return;
    wchar_t digits[20];
    switch (column) {
        case 0: CopyCut(LevelName(record), buffer, capacity); return;
        case 1: record.dateTimeText.CopyTo(buffer, static_cast<size_t>(capacity)); return;
        case 2: CopyCut(record.sourceName.view(), buffer, capacity); return;
        case 3: CopyCut(Decimal(record.eventId, digits), buffer, capacity); return;
        case 4: record.processIdText.CopyTo(buffer, static_cast<size_t>(capacity)); return;
        case 5: CopyCut(Decimal(record.recordId, digits), buffer, capacity); return;
        default: return;
    }
}

LRESULT OnGetDispInfo(NMLVDISPINFOW& info) {
    LVITEMW& item = info.item;
    if (item.iItem < 0) return 0;
    const EventRecord* record = RecordAtRow(static_cast<size_t>(item.iItem));
    if (!record) return 0;
    if ((item.mask & LVIF_TEXT) && item.iSubItem >= 0 && item.iSubItem <= 5) {
        CopyCellText(*record, item.iSubItem, item.pszText, item.cchTextMax);
    }
    if (item.mask & LVIF_IMAGE) {
        const int image = LevelImage(record->level);
        if (image >= 0) item.iImage = image;
    }
    return 0;
}

LRESULT OnCustomDraw(NMLVCUSTOMDRAW& draw) {
    switch (draw.nmcd.dwDrawStage) {
        case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: {
            const EventRecord* record = RecordAtRow(static_cast<size_t>(draw.nmcd.dwItemSpec));
            if (record && record->level == 2) {
                draw.clrText = RGB(0, 0, 0);
                draw.clrTextBk = kErrorRowBackground;
                return CDRF_NEWFONT;
            }
            return CDRF_DODEFAULT;
        }
        default: return 0;
    }
}

LRESULT OnCacheHint(const NMLVCACHEHINT& hint) {
    if (!shownNode || !shownNode->IsChannel()) return 0;
    const int32_t threshold = static_cast<int32_t>(visibleRows.size()) - kLoadMoreMargin;
    if (hint.iTo >= threshold) RaiseLoadLimitForList(*shownNode);
    return 0;
}

}  // namespace

void CreateEventList(MainWindowState& state, HWND parent, HINSTANCE instance) {
    HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                                WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS |
                                    LVS_AUTOARRANGE | LVS_OWNERDATA,
                                0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEventListId)),
                                instance, nullptr);
    state.eventList = list;
    if (!list) return;
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    CreateImageList(list, instance);
    CreateEventListColumns(state);
}

void CreateEventListColumns(MainWindowState& state) {
    HWND list = state.eventList;
    if (!list) return;
    ListView_DeleteAllItems(list);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        column.cx = kColumns[i].width;
        column.pszText = const_cast<wchar_t*>(kColumns[i].title);
        column.iSubItem = i;
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    HWND header = ListView_GetHeader(list);
    if (!header) return;
    // One bold header font for the life of the process, however often the
    // columns are made.
    static HFONT headerFont = [] {
        LOGFONTW font{};
        SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof(font), &font, 0);
        font.lfWeight = FW_BOLD;
        return CreateFontIndirectW(&font);
    }();
    if (headerFont) SendMessageW(header, WM_SETFONT, reinterpret_cast<WPARAM>(headerFont), TRUE);
}

void ExtendListedRows(size_t rows) {
    if (!mainState) return;
    SendMessageW(mainState->eventList, LVM_SETITEMCOUNT, rows, LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
    SetWindowTextW(mainState->loadedValue, FormatCount(rows).c_str());
    InvalidateRect(mainState->headerPane, nullptr, FALSE);
}

void ClearListSelection() {
    if (!mainState || !mainState->eventList) return;
    HWND list = mainState->eventList;
    // The state of item -1 makes the control visit every row (more than a
    // second for a million rows under Wine); only the selected rows and the
    // focused one hold a state to clear, and there are few of them.
    const UINT selected = ListView_GetSelectedCount(list);
    if (selected > kFewSelected) {
        ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    } else {
        int row = -1;
        for (UINT i = 0; i < selected; ++i) {
            row = ListView_GetNextItem(list, row, LVNI_SELECTED);
            if (row < 0) break;
            ListView_SetItemState(list, row, 0, LVIS_SELECTED | LVIS_FOCUSED);
        }
        const int focused = ListView_GetNextItem(list, -1, LVNI_FOCUSED);
        if (focused >= 0) ListView_SetItemState(list, focused, 0, LVIS_FOCUSED);
    }
    ListView_SetSelectionMark(list, -1);
}

void ShowListFromTop() {
    if (!mainState || !mainState->eventList) return;
    if (SendMessageW(mainState->eventList, LVM_GETITEMCOUNT, 0, 0) > 0)
        ListView_EnsureVisible(mainState->eventList, 0, FALSE);
}

ListSelection SelectedRecords() {
    ListSelection selection;
    if (!mainState || !mainState->eventList) return selection;
    HWND list = mainState->eventList;
    auto recordOf = [](int row) -> int64_t {
        return row >= 0 && static_cast<size_t>(row) < visibleRows.size() ? visibleRows[static_cast<size_t>(row)] : -1;
    };
    const UINT selected = ListView_GetSelectedCount(list);
    if (selected > kFewSelected) {
        selection.many = true;
        return selection;
    }
    int row = -1;
    for (UINT i = 0; i < selected; ++i) {
        row = ListView_GetNextItem(list, row, LVNI_SELECTED);
        if (row < 0) break;
        const int64_t record = recordOf(row);
        if (record >= 0) selection.records.push_back(static_cast<uint32_t>(record));
    }
    selection.focusedRecord = recordOf(ListView_GetNextItem(list, -1, LVNI_FOCUSED));
    return selection;
}

void FollowSelection(const ListSelection& before) {
    if (!mainState || !mainState->eventList) return;
    HWND list = mainState->eventList;
    const bool hadSelection = before.many || !before.records.empty();
    ClearListSelection();
    if (!hadSelection) return;  // the pane keeps what it shows, as when a row is deselected

    // visibleRows lists allRecords indices in ascending order.
    auto rowOf = [](int64_t record) -> int {
        if (record < 0) return -1;
        auto at = std::lower_bound(visibleRows.begin(), visibleRows.end(), static_cast<uint32_t>(record));
        return at != visibleRows.end() && *at == record ? static_cast<int>(at - visibleRows.begin()) : -1;
    };
    const int64_t described = DescribedRecord();
    const bool describedSelected =
        std::find(before.records.begin(), before.records.end(), described) != before.records.end();
    if (!describedSelected || rowOf(described) < 0) {
        SetDetailsText(L"");
        return;
    }
    followingSelection = true;
    for (uint32_t record : before.records) {
        const int row = rowOf(record);
        if (row >= 0) ListView_SetItemState(list, row, LVIS_SELECTED, LVIS_SELECTED);
    }
    const int focused = rowOf(before.focusedRecord);
    if (focused >= 0) {
        ListView_SetItemState(list, focused, LVIS_FOCUSED, LVIS_FOCUSED);
        ListView_SetSelectionMark(list, focused);
    }
    followingSelection = false;
}

LRESULT OnEventListNotify(HWND, NMHDR* header) {
    switch (header->code) {
        case LVN_GETDISPINFOW: return OnGetDispInfo(*reinterpret_cast<NMLVDISPINFOW*>(header));
        case NM_CUSTOMDRAW: return OnCustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(header));
        case LVN_ODCACHEHINT: return OnCacheHint(*reinterpret_cast<NMLVCACHEHINT*>(header));
        case LVN_ITEMCHANGED:
            if (!followingSelection) ShowSelectedEventDetails(*reinterpret_cast<NMLISTVIEW*>(header));
            return 0;
        default: return 0;
    }
}
