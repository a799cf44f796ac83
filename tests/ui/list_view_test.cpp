// The event list of the real main window: its columns and images, the texts
// and icons of rows asked for on demand, error rows painted light red, and
// cache hints near the end raising the shown channel's load limit.
#include <gtest/gtest.h>

#include <string>

#include "tests/events/event_window.h"
#include "events/channel_worker.h"
#include "ui/event_list.h"
#include "ui/status_bar.h"

using eventstest::CellText;
using eventstest::ListCount;

namespace {

std::shared_ptr<const EventRecord> Record(uint64_t recordId, uint32_t eventId, uint8_t level,
                                          const std::wstring& source = L"Src") {
    EventRecord r;
    r.recordId = recordId;
    r.eventId = eventId;
    r.level = level;
    r.processIdText = L"4242";
    SetProviderName(r, L"Provider-" + source);
    r.dateTimeText = L"01/03/2024 14:05:09";
    r.sourceName = source;
    return MakeEventRecord(std::move(r));
}

class EventList : public eventstest::EventWindowTest {
protected:
    void SetUp() override { OpenWindow(); }
    // Puts records straight into the record store and lists them all.
    void Show(std::vector<std::shared_ptr<const EventRecord>> records) {
        ClearRecordStore();
        for (auto& r : records) {
            visibleRows.push_back(static_cast<uint32_t>(allRecords.size()));
            allRecords.push_back(std::move(r));
        }
        filteredCount = static_cast<uint32_t>(allRecords.size());
        SetVisibleCount(visibleRows.size());
        UpdateWindow(mainState->eventList);
    }
    void TearDown() override {
        ClearRecordStore();
        EventWindowTest::TearDown();
    }
    // The image the list is told for a row; levels without one leave the
    // value the control passed in.
    int ImageOf(int row) {
        NMLVDISPINFOW info{};
        info.hdr.hwndFrom = mainState->eventList;
        info.hdr.code = LVN_GETDISPINFOW;
        info.item.mask = LVIF_IMAGE;
        info.item.iItem = row;
        info.item.iImage = -7;
        OnEventListNotify(window_, &info.hdr);
        return info.item.iImage;
    }
};

TEST_F(EventList, HasSixColumnsFiveImagesAndTheFixedStyles) {
    HWND list = mainState->eventList;
    EXPECT_EQ(GetDlgCtrlID(list), 40004);
    const LONG_PTR style = GetWindowLongPtrW(list, GWL_STYLE);
    EXPECT_EQ(style & (LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS), LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS);
    EXPECT_EQ(style & LVS_SINGLESEL, 0);
    EXPECT_EQ(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0),
              LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);

    const wchar_t* titles[] = {L"Level", L"Date Time", L"Source", L"Event ID", L"Process ID", L"Record ID"};
    const int widths[] = {120, 140, 200, 140, 140};
    for (int i = 0; i < 6; ++i) {
        wchar_t text[64] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.pszText = text;
        column.cchTextMax = 64;
        ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&column))) << i;
        EXPECT_STREQ(text, titles[i]);
        EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
        if (i < 5) EXPECT_EQ(column.cx, widths[i]) << i;
    }
    LVCOLUMNW seventh{};
    seventh.mask = LVCF_WIDTH;
    EXPECT_FALSE(SendMessageW(list, LVM_GETCOLUMNW, 6, reinterpret_cast<LPARAM>(&seventh)));

    HIMAGELIST images = ListView_GetImageList(list, LVSIL_SMALL);
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(images), 5);
    int cx = 0, cy = 0;
    ImageList_GetIconSize(images, &cx, &cy);
    EXPECT_EQ(cx, 16);
    EXPECT_EQ(cy, 16);

    HFONT headerFont = reinterpret_cast<HFONT>(SendMessageW(ListView_GetHeader(list), WM_GETFONT, 0, 0));
    LOGFONTW font{};
    ASSERT_TRUE(GetObjectW(headerFont, sizeof(font), &font));
    EXPECT_EQ(font.lfWeight, 700);
}

TEST_F(EventList, RowsShowTheirRecordsTextsAndLevelImages) {
    Show({Record(18446744073709551615ull, 0, 0), Record(7, 65535, 4), Record(8, 1, 3), Record(9, 1, 2),
          Record(10, 1, 6), Record(11, 1, 7), Record(12, 1, 1), Record(13, 1, 5), Record(14, 1, 200)});
    ASSERT_EQ(ListCount(), 9u);
    EXPECT_EQ(CellText(0, 0), L"Information");
    EXPECT_EQ(CellText(0, 1), L"01/03/2024 14:05:09");
    EXPECT_EQ(CellText(0, 2), L"Src");
    EXPECT_EQ(CellText(0, 3), L"0");
    EXPECT_EQ(CellText(0, 4), L"4242");
    EXPECT_EQ(CellText(0, 5), L"18446744073709551615");
    EXPECT_EQ(CellText(1, 3), L"65535");
    EXPECT_EQ(CellText(3, 0), L"Error");
    EXPECT_EQ(CellText(8, 0), L"Level 200");

    const struct {
        int row;
        int image;
    } images[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, -7}, {7, -7}, {8, -7}};
    for (const auto& c : images) EXPECT_EQ(ImageOf(c.row), c.image) << "row " << c.row;
}

TEST_F(EventList, TextIsCutToTheBufferAndRowsOutsideTheStoreGetNothing) {
    Show({Record(1, 1, 4, L"A-long-source-name")});
    wchar_t buffer[10];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    NMLVDISPINFOW info{};
    info.hdr.hwndFrom = mainState->eventList;
    info.hdr.code = LVN_GETDISPINFOW;
    info.item.mask = LVIF_TEXT;
    info.item.iItem = 0;
    info.item.iSubItem = 2;
    info.item.pszText = buffer;
    info.item.cchTextMax = 10;
    EXPECT_EQ(OnEventListNotify(window_, &info.hdr), 0);
    EXPECT_STREQ(buffer, L"A-long-so");

    // The list may briefly count more rows than the store holds.
    for (int row : {1, -1, 100}) {
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        info.item.iItem = row;
        info.item.mask = LVIF_TEXT | LVIF_IMAGE;
        info.item.iImage = 3;
        EXPECT_EQ(OnEventListNotify(window_, &info.hdr), 0);
        EXPECT_EQ(buffer[0], L'#') << row;
        EXPECT_EQ(info.item.iImage, 3) << row;
    }
    // An index in visibleRows beyond allRecords is not followed either.
    visibleRows.push_back(5);
    info.item.iItem = 1;
    EXPECT_EQ(OnEventListNotify(window_, &info.hdr), 0);
    EXPECT_EQ(buffer[0], L'#');
}

COLORREF PixelAt(HWND window, int x, int y) {
    HDC dc = GetDC(window);
    const COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return colour;
}

TEST_F(EventList, ErrorRowsArePaintedLightRedOthersKeepTheSystemColours) {
    MoveWindow(window_, 0, 0, 1280, 800, TRUE);  // wide enough for the first columns
    Show({Record(1, 1, 2), Record(2, 1, 1), Record(3, 1, 4)});
    HWND list = mainState->eventList;
    RECT error{}, critical{};
    ListView_GetItemRect(list, 0, &error, LVIR_BOUNDS);
    ListView_GetItemRect(list, 1, &critical, LVIR_BOUNDS);
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    testsupport::PumpFor(0);
    // A point in the Event ID column, clear of its short text and the grid lines.
    const int x = 120 + 140 + 200 + 100;
    RECT client{};
    GetClientRect(list, &client);
    ASSERT_GT(client.right, x) << "list too narrow";
    EXPECT_EQ(PixelAt(list, x, (error.top + error.bottom) / 2), RGB(255, 220, 220));
    EXPECT_EQ(PixelAt(list, x, (critical.top + critical.bottom) / 2), GetSysColor(COLOR_WINDOW));

    // The custom-draw answers behind it.
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.hdr.hwndFrom = list;
    draw.nmcd.hdr.code = NM_CUSTOMDRAW;
    draw.nmcd.dwDrawStage = CDDS_PREPAINT;
    EXPECT_EQ(OnEventListNotify(window_, &draw.nmcd.hdr), CDRF_NOTIFYITEMDRAW);
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    draw.nmcd.dwItemSpec = 0;
    draw.clrText = RGB(1, 2, 3);
    EXPECT_EQ(OnEventListNotify(window_, &draw.nmcd.hdr), CDRF_NEWFONT);
    EXPECT_EQ(draw.clrText, RGB(0, 0, 0));
    EXPECT_EQ(draw.clrTextBk, RGB(255, 220, 220));
    for (DWORD_PTR row : {DWORD_PTR{1}, DWORD_PTR{2}, DWORD_PTR{3}, ~DWORD_PTR{0}}) {
        draw.nmcd.dwItemSpec = row;
        draw.clrTextBk = RGB(9, 9, 9);
        EXPECT_EQ(OnEventListNotify(window_, &draw.nmcd.hdr), CDRF_DODEFAULT) << row;
        EXPECT_EQ(draw.clrTextBk, RGB(9, 9, 9));
    }
    draw.nmcd.dwDrawStage = CDDS_POSTPAINT;
    EXPECT_EQ(OnEventListNotify(window_, &draw.nmcd.hdr), 0);
}

TEST_F(EventList, CacheHintsNearTheEndRaiseTheShownChannelsLimit) {
    auto channel = std::make_shared<EventNode>(L"Hinted", L"Hinted", NodeFlags::AdminChannelKind);
    auto folder = std::make_shared<EventNode>(L"Folder", L"Folder", NodeFlags::PublisherFolderKind);
    auto limit = [&] {
        std::lock_guard<std::mutex> lock(channel->controlMutex);
        return channel->loadLimit;
    };
    auto hint = [&](int from, int to) {
        NMLVCACHEHINT h{};
        h.hdr.hwndFrom = mainState->eventList;
        h.hdr.code = LVN_ODCACHEHINT;
        h.iFrom = from;
        h.iTo = to;
        return OnEventListNotify(window_, &h.hdr);
    };
    std::vector<std::shared_ptr<const EventRecord>> records;
    for (uint64_t i = 0; i < 5000; ++i) records.push_back(Record(5000 - i, 1, 4));
    Show(records);
    shownNode = channel.get();
    channel->loadedCount = 5000;

    EXPECT_EQ(hint(2950, 2999), 0);  // 2001 rows from the end
    EXPECT_EQ(limit(), 10000u);
    hint(2980, 3000);
    EXPECT_EQ(limit(), 15000u);
    channel->loadedCount = 4000;  // never lowered
    hint(4980, 4999);
    EXPECT_EQ(limit(), 15000u);

    // Fewer than 2000 rows: every hint qualifies.
    Show({Record(1, 1, 4)});
    channel->loadedCount = 9000;
    hint(0, 0);
    EXPECT_EQ(limit(), 19000u);
    // No limit stays no limit.
    RemoveLoadLimit(*channel);
    hint(0, 0);
    EXPECT_EQ(limit(), NoLoadLimit);

    // Folders have no loader.
    shownNode = folder.get();
    hint(0, 0);
    {
        std::lock_guard<std::mutex> lock(folder->controlMutex);
        EXPECT_EQ(folder->loadLimit, 10000u);
    }
    shownNode = nullptr;
    EXPECT_EQ(hint(0, 0), 0);
}

}  // namespace
