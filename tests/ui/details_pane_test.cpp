// The details pane of the real main window: a newly selected row shows its
// event's description, texts get the edit control's line breaks, and the pane
// is emptied when another channel starts being shown.
#include <gtest/gtest.h>

#include <string>

#include "events/event_description.h"
#include "tests/events/event_window.h"
#include "tests/support/test_logs.h"
#include "ui/details_pane.h"

using eventstest::DetailsText;
using eventstest::ListCount;

namespace {

evtx::EventToWrite Described(const std::string& channel, uint64_t i) {
    auto e = eventstest::PlainEvent(channel, i);
    e.providerName = u"Unregistered-Provider";
    e.eventId = static_cast<uint16_t>(100 + i);
    e.data = {{u"", u"value of event " + std::u16string(1, static_cast<char16_t>(u'0' + i))}};
    return e;
}

// The data line of the fallback text, which tells the events apart.
std::wstring DataLine(uint64_t i) { return L"\r\nvalue of event " + std::to_wstring(i) + L"\r\n"; }

class DetailsPane : public eventstest::EventWindowTest {
protected:
    void SelectRow(int row) {
        ListView_SetItemState(mainState->eventList, -1, 0, LVIS_SELECTED);
        ListView_SetItemState(mainState->eventList, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
};

TEST_F(DetailsPane, SelectedRowShowsItsDescriptionAndTheKeyboardMovesOn) {
    eventstest::AppendEvents("Described", 3, [](uint64_t i) { return Described("Described", i); });
    OpenWindow();
    Select(L"Described");
    ASSERT_TRUE(WaitDrained());
    ASSERT_EQ(ListCount(), 3u);
    EXPECT_EQ(DetailsText(), L"");

    // Newest first: row 0 is the third event.
    SelectRow(0);
    std::wstring text = DetailsText();
    EXPECT_EQ(text.rfind(L"The description for Event ID 102 from source Unregistered-Provider cannot be found.", 0), 0u)
        << testing::PrintToString(text);
    EXPECT_NE(text.find(DataLine(2)), std::wstring::npos);
    // Line feeds became carriage return + line feed for the edit control.
    EXPECT_NE(text.find(L"on the local computer.\r\n\r\nIf the event originated"), std::wstring::npos);
    EXPECT_EQ(text.find(L"\n\n"), std::wstring::npos);

    SetFocus(mainState->eventList);
    SendMessageW(mainState->eventList, WM_KEYDOWN, VK_DOWN, 0);
    SendMessageW(mainState->eventList, WM_KEYUP, VK_DOWN, 0);
    EXPECT_NE(DetailsText().find(DataLine(1)), std::wstring::npos);

    // Clicking below the rows removes the selection; the text stays.
    RECT client{};
    GetClientRect(mainState->eventList, &client);
    const LPARAM below = MAKELPARAM(20, client.bottom - 5);
    SendMessageW(mainState->eventList, WM_LBUTTONDOWN, MK_LBUTTON, below);
    SendMessageW(mainState->eventList, WM_LBUTTONUP, 0, below);
    EXPECT_EQ(ListView_GetSelectedCount(mainState->eventList), 0u);
    EXPECT_NE(DetailsText().find(DataLine(1)), std::wstring::npos);

    // Selecting the row again formats it again.
    SelectRow(2);
    EXPECT_NE(DetailsText().find(DataLine(0)), std::wstring::npos);
}

TEST_F(DetailsPane, RegisteredSourceShowsItsFormattedMessage) {
    ASSERT_EQ(testsupport::RegisterTestSource(L"Formatted", L"Tarnwick-Classic"), ERROR_SUCCESS);
    eventstest::AppendEvents("Formatted", 1, [](uint64_t i) {
        auto e = eventstest::PlainEvent("Formatted", i);
        e.providerName = u"Tarnwick-Classic";
        e.eventId = 1001;
        e.qualifiers = 32768;
        e.data = {{u"", u"D:"}, {u"", u"12"}};
        return e;
    });
    OpenWindow();
    Select(L"Formatted");
    ASSERT_TRUE(WaitDrained());
    SelectRow(0);
    EXPECT_EQ(DetailsText(), L"The disk D: has only 12 MB of free space left.\r\n");
}

// What the service formats only in part (inserts or parameters it could not
// resolve) is shown as it came; a publisher whose message file holds no
// message table gets the fallback text with the event's values.
TEST_F(DetailsPane, PartlyFormattedMessagesAndOtherPublisherFailuresShowText) {
    ASSERT_EQ(testsupport::RegisterTestSource(L"Partly", L"Tarnwick-Classic"), ERROR_SUCCESS);
    testsupport::SourceRegistration noTable;
    noTable.eventMessageFile = L"%SystemRoot%\\system32\\wevtapi.dll";
    ASSERT_EQ(testsupport::RegisterEventSource(L"Partly", L"Tarnwick-No-Table", noTable), ERROR_SUCCESS);
    struct Case {
        std::u16string provider;
        uint16_t eventId;
        uint16_t qualifiers;
        std::u16string value;
        std::wstring shown;  // the pane's text, or (ending in "...") its start
    };
    const Case cases[] = {
        {u"Tarnwick-Classic", 1002, 49152, u"Notepad", L"The application Notepad stopped unexpectedly: %2\r\n"},
        {u"Tarnwick-Classic", 1005, 16384, u"bob", L"Right %%2999 was granted to bob.\r\n"},
        {u"Tarnwick-No-Table", 1000, 16384, u"kept value",
         L"The description for Event ID 1000 from source Tarnwick-No-Table cannot be found...."},
    };
    eventstest::AppendEvents("Partly", std::size(cases), [&](uint64_t i) {
        auto e = eventstest::PlainEvent("Partly", i);
        e.providerName = cases[i].provider;
        e.eventId = cases[i].eventId;
        e.qualifiers = cases[i].qualifiers;
        e.data = {{u"", cases[i].value}};
        return e;
    });
    OpenWindow();
    Select(L"Partly");
    ASSERT_TRUE(WaitDrained());
    ASSERT_EQ(ListCount(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SelectRow(static_cast<int>(std::size(cases) - 1 - i));  // newest first
        const std::wstring text = DetailsText();
        const std::wstring& shown = cases[i].shown;
        if (shown.size() > 3 && shown.compare(shown.size() - 3, 3, L"...") == 0) {
            EXPECT_EQ(text.rfind(shown.substr(0, shown.size() - 3), 0), 0u) << testing::PrintToString(text);
            EXPECT_NE(text.find(L"\r\nkept value\r\n"), std::wstring::npos) << testing::PrintToString(text);
        } else {
            EXPECT_EQ(text, shown) << i;
        }
    }
}

TEST_F(DetailsPane, EventClearedFromTheLogShowsTheGoneText) {
    eventstest::AppendEvents("Cleaned", 2, [](uint64_t i) { return Described("Cleaned", i); });
    OpenWindow();
    Select(L"Cleaned");
    ASSERT_TRUE(WaitDrained());
    eventstest::ClearChannelLog("Cleaned");
    SelectRow(1);
    EXPECT_EQ(DetailsText(),
              L"This event is no longer in the log (it may have been overwritten or the log was cleared).\r\n"
              L"Press F5 to refresh.");
}

TEST_F(DetailsPane, ShowingAnotherChannelEmptiesThePane) {
    eventstest::AppendEvents("First", 2, [](uint64_t i) { return Described("First", i); });
    eventstest::AppendEvents("Second", 2, [](uint64_t i) { return Described("Second", i); });
    OpenWindow();
    Select(L"First");
    ASSERT_TRUE(WaitDrained());
    SelectRow(0);
    EXPECT_NE(DetailsText(), L"");
    // A folder leaves it; a channel empties it.
    Select(ServiceLogsPath, false);
    EXPECT_NE(DetailsText(), L"");
    Select(L"Second");
    EXPECT_EQ(DetailsText(), L"");
}

TEST_F(DetailsPane, TextsGetCarriageReturnLineFeedBreaks) {
    OpenWindow();
    struct Case {
        const wchar_t* given;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {L"a\nb", L"a\r\nb"},
        {L"a\r\nb", L"a\r\nb"},
        {L"a\rb", L"a\r\nb"},
        {L"end\r", L"end\r\n"},
        {L"\n\r", L"\r\n\r\n"},
        {L"\r\r\n", L"\r\n\r\n"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        SetDetailsText(c.given);
        EXPECT_EQ(DetailsText(), c.shown) << testing::PrintToString(std::wstring(c.given));
    }
}

TEST_F(DetailsPane, OnlyANewlySelectedRowInRangeIsDescribed) {
    OpenWindow();
    SetDetailsText(L"kept");
    NMLISTVIEW change{};
    change.hdr.hwndFrom = mainState->eventList;
    change.hdr.code = LVN_ITEMCHANGED;
    change.uChanged = LVIF_STATE;
    change.uNewState = LVIS_SELECTED;
    change.iItem = 0;  // the store is empty
    ShowSelectedEventDetails(change);
    change.iItem = -1;
    ShowSelectedEventDetails(change);
    EXPECT_EQ(DetailsText(), L"kept");
}

}  // namespace
