// Describing one event: re-opened by record id through a bookmark, formatted
// by its publisher, the fixed fallback with its data values, the gone-event
// text, and events that carry their own rendering information.
#include <gtest/gtest.h>

#include <algorithm>
#include <malloc.h>
#include <string>

#include "events/event_description.h"
#include "tests/events/event_logs.h"
#include "tests/support/debug_capture.h"
#include "tests/support/test_logs.h"

namespace {

const std::wstring kFallbackMiddle =
    L" cannot be found. Either the component that raises this event is not installed on your local computer or the "
    L"installation is corrupted.You can install or repair the component on the local computer.\n\nIf the event "
    L"originated on another computer, the display information had to be saved with the event.\n\nThe following "
    L"information was included with the event:\n\n";
const std::wstring kFallbackEnd = L"\n\nThe message resource is present but the message was not found in the message table\n";

evtx::EventToWrite EventWithData(const std::string& channel, const std::u16string& provider,
                                 std::vector<evtx::EventDataPair> data) {
    auto e = eventstest::PlainEvent(channel, 0);
    e.providerName = provider;
    e.eventId = 7036;
    e.data = std::move(data);
    return e;
}

void WriteOne(const std::string& channel, const evtx::EventToWrite& e) {
    eventstest::AppendEvents(channel, 1, [&](uint64_t) { return e; });
}

void RegisterClassicSource(const std::wstring& log, const std::wstring& source, const std::wstring& messageFile) {
    const std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + log + L"\\" + source;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(messageFile.c_str()),
                   static_cast<DWORD>((messageFile.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

TEST(FormatEventDescription, ClassicSourceFormatsItsMessageWithTheEventsValues) {
    ASSERT_EQ(testsupport::RegisterTestSource(L"Classic", L"Tarnwick-Classic"), ERROR_SUCCESS);
    auto e = EventWithData("Classic", u"Tarnwick-Classic", {{u"", u"Print Spooler"}, {u"", u"running"}});
    e.eventId = 1000;
    e.qualifiers = 16384;
    WriteOne("Classic", e);
    std::wstring text;
    EXPECT_EQ(FormatEventDescription(L"Classic", 1, 1000, L"Tarnwick-Classic", text), 0u);
    EXPECT_EQ(text, L"The Print Spooler service entered the running state.\r\n");
}

TEST(FormatEventDescription, UnknownPublisherGivesTheFallbackWithTheDataValues) {
    WriteOne("Fallback", EventWithData("Fallback", u"Not-Installed-Provider",
                                       {{u"param1", u"first"}, {u"param2", u""}, {u"param3", u"R&D <x>"}}));
    std::wstring text;
    EXPECT_EQ(FormatEventDescription(L"Fallback", 1, 7036, L"Not-Installed-Provider", text), 2u);
    EXPECT_EQ(text, L"The description for Event ID 7036 from source Not-Installed-Provider" + kFallbackMiddle +
                        L"first\nR&amp;D &lt;x&gt;\n" + kFallbackEnd);
}

TEST(FormatEventDescription, EventWithoutDataStillGetsTheWholeFallback) {
    WriteOne("NoData", EventWithData("NoData", u"Not-Installed-Provider", {}));
    std::wstring text;
    EXPECT_EQ(FormatEventDescription(L"NoData", 1, 42, L"Not-Installed-Provider", text), 2u);
    EXPECT_EQ(text, L"The description for Event ID 42 from source Not-Installed-Provider" + kFallbackMiddle + kFallbackEnd);
    EXPECT_NE(text.find(L"included with the event:\n\n\n\nThe message resource"), std::wstring::npos);
}

TEST(FormatEventDescription, PublisherWithoutTheMessageGivesTheFallback) {
    RegisterClassicSource(L"NoMessage", L"Registered-Without-Messages", L"C:\\windows\\system32\\no-such-module.dll");
    WriteOne("NoMessage", EventWithData("NoMessage", u"Registered-Without-Messages", {{u"", u"v"}}));
    std::wstring text;
    EXPECT_EQ(FormatEventDescription(L"NoMessage", 1, 7036, L"Registered-Without-Messages", text), 15027u);
    EXPECT_EQ(text, L"The description for Event ID 7036 from source Registered-Without-Messages" + kFallbackMiddle +
                        L"v\n" + kFallbackEnd);
}

// Messages with inserts or parameters the service could not resolve: it
// still fills the buffer and reports 15029 / 15030; the text shows as given.
// Message files that load but hold no message table (1813): the fallback.
TEST(FormatEventDescription, PartialMessagesShowAndOtherPublisherFailuresFallBack) {
    ASSERT_EQ(testsupport::RegisterTestSource(L"Partial", L"Tarnwick-Classic"), ERROR_SUCCESS);
    testsupport::SourceRegistration noTable;
    noTable.eventMessageFile = L"%SystemRoot%\\system32\\wevtapi.dll";  // loads; no message table
    ASSERT_EQ(testsupport::RegisterEventSource(L"Partial", L"Tarnwick-No-Table", noTable), ERROR_SUCCESS);
    struct Case {
        std::u16string provider;
        uint16_t eventId;
        uint16_t qualifiers;
        std::vector<evtx::EventDataPair> data;
        DWORD result;
        std::wstring text;
    };
    const std::wstring fallback = L"The description for Event ID 1000 from source Tarnwick-No-Table" + kFallbackMiddle;
    const Case cases[] = {
        {u"Tarnwick-Classic", 1002, 49152, {{u"", u"Notepad"}}, 15029,
         L"The application Notepad stopped unexpectedly: %2\r\n"},
        {u"Tarnwick-Classic", 1005, 16384, {{u"", u"bob"}}, 15030, L"Right %%2999 was granted to bob.\r\n"},
        {u"Tarnwick-Classic", 1002, 49152, {{u"", u"Notepad"}, {u"", u"0xc0000005"}}, 0,
         L"The application Notepad stopped unexpectedly: 0xc0000005\r\n"},
        {u"Tarnwick-No-Table", 1000, 16384, {{u"", u"kept value"}}, ERROR_RESOURCE_TYPE_NOT_FOUND,
         fallback + L"kept value\n" + kFallbackEnd},
    };
    for (const Case& c : cases) {
        auto e = EventWithData("Partial", c.provider, c.data);
        e.eventId = c.eventId;
        e.qualifiers = c.qualifiers;
        WriteOne("Partial", e);
    }
    uint64_t record = 0;
    for (const Case& c : cases) {
        ++record;
        std::wstring text;
        const std::wstring provider(c.provider.begin(), c.provider.end());
        EXPECT_EQ(FormatEventDescription(L"Partial", record, c.eventId, provider, text), c.result) << record;
        EXPECT_EQ(text, c.text) << record;
    }
}

TEST(FormatEventDescription, EventNoLongerInTheLogGivesTheGoneText) {
    eventstest::AppendPlainEvents("Gone", 3);
    std::wstring text;
    EXPECT_EQ(FormatEventDescription(L"Gone", 99, 1000, L"Tarnwick-Test-Source", text), 1168u);
    EXPECT_EQ(text,
              L"This event is no longer in the log (it may have been overwritten or the log was cleared).\r\n"
              L"Press F5 to refresh.");
    EXPECT_EQ(text.size(), 111u);

    eventstest::ClearChannelLog("Gone");
    text.clear();
    EXPECT_EQ(FormatEventDescription(L"Gone", 2, 1000, L"Tarnwick-Test-Source", text), 1168u);
    EXPECT_EQ(text, EventGoneText);
}

TEST(FormatEventDescription, ForwardedEventShowsTheMessageItCarries) {
    auto e = EventWithData("Forwarded", u"Publisher-Of-Another-Computer", {{u"", u"data"}});
    e.rendering.present = true;
    e.rendering.message = u"The service entered the running state.";
    e.rendering.level = u"Information";
    e.rendering.provider = u"Publisher-Of-Another-Computer";
    WriteOne("Forwarded", e);
    std::wstring text;
    EXPECT_EQ(FormatEventDescription(L"Forwarded", 1, 7036, L"Publisher-Of-Another-Computer", text), 0u);
    EXPECT_EQ(text, L"The service entered the running state.");
}

TEST(FormatEventDescription, ChannelPathWithApostropheAndAmpersandStillFindsTheEvent) {
    WriteOne("Bob's & Co", EventWithData("Bob's & Co", u"Not-Installed-Provider", {{u"", u"found"}}));
    std::wstring text;
    EXPECT_EQ(FormatEventDescription(L"Bob's & Co", 1, 7036, L"Not-Installed-Provider", text), 2u);
    EXPECT_NE(text.find(L"\n\nfound\n"), std::wstring::npos);
    EXPECT_EQ(BookmarkXml(L"Bob's & Co", 1),
              L"<BookmarkList><Bookmark Channel='Bob&apos;s &amp; Co' RecordId='1' IsCurrent='true'/></BookmarkList>");
}

TEST(FormatEventDescription, ChannelTheUserMayNotReadLeavesTheTextEmpty) {
    eventstest::AppendPlainEvents("Secret", 2);
    eventstest::SetChannelAccess(L"Secret", eventstest::kDenyReadSddl);
    std::wstring text;
    EXPECT_EQ(FormatEventDescription(L"Secret", 1, 1000, L"Tarnwick-Test-Source", text), 5u);
    EXPECT_EQ(text, L"");
}

TEST(OpenEventByRecordId, OpensExactlyTheRecordAsked) {
    eventstest::AppendPlainEvents("ById", 300);
    for (uint64_t id : {1ull, 150ull, 300ull}) {
        OpenedEvent opened;
        ASSERT_EQ(OpenEventByRecordId(L"ById", id, opened), 0u) << id;
        const EvtHandle& event = opened.event;
        ASSERT_TRUE(event);
        EvtHandle context(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
        alignas(EVT_VARIANT) BYTE buffer[4096];
        DWORD used = 0, count = 0;
        ASSERT_TRUE(EvtRender(context.get(), event.get(), EvtRenderEventValues, sizeof(buffer), buffer, &used, &count));
        EXPECT_EQ(reinterpret_cast<EVT_VARIANT*>(buffer)[EvtSystemEventRecordId].UInt64Val, id);
    }
    OpenedEvent none;
    EXPECT_EQ(OpenEventByRecordId(L"ById", 301, none), 1168u);
    EXPECT_FALSE(none.event);
    EXPECT_EQ(OpenEventByRecordId(L"No-Such-Channel-Here", 1, none), 15007u);
}

// The program's side of EvtFormatMessage, against a formatter that behaves
// as Windows' does.  Windows writes a terminating NUL one character past the
// length it reports as used (so a buffer of exactly that length overruns),
// and reports 15029/15030/15031 after filling the buffer.  The stand-in
// service never writes past what it reports, so only this formatter shows
// the overrun: it checks the room of the allocation it writes into.
struct FakeFormatter {
    std::wstring message;       // what the event's message formats to
    DWORD fillResult = 0;       // the result of a call that fills the buffer
    bool needsOwnRendering = false;  // fails with the metadata handle, works without
    DWORD sizingResult = ERROR_INSUFFICIENT_BUFFER;
    DWORD extraNuls = 0;        // NULs the reported length counts beyond the text's own
    bool overran = false;
    int calls = 0;
};
FakeFormatter fake;

BOOL WINAPI FakeFormatMessage(EVT_HANDLE metadata, EVT_HANDLE, DWORD, DWORD, PEVT_VARIANT, DWORD, DWORD bufferSize,
                              LPWSTR buffer, PDWORD bufferUsed) {
    ++fake.calls;
    const DWORD used = static_cast<DWORD>(fake.message.size()) + 1 + fake.extraNuls;
    *bufferUsed = used;
    if (!buffer || bufferSize < used) {
        SetLastError(fake.sizingResult);
        return FALSE;
    }
    if (fake.needsOwnRendering && metadata) {
        SetLastError(15027);
        return FALSE;
    }
    // Room of the caller's allocation: the program's buffers come from
    // operator new, that is from the C runtime's heap.
    const size_t room = _msize(buffer) / sizeof(wchar_t);
    std::fill(buffer, buffer + used, L'\0');
    std::copy(fake.message.begin(), fake.message.end(), buffer);
    if (room > used) buffer[used] = L'\0';  // the extra NUL of the real service
    else fake.overran = true;
    if (fake.fillResult) {
        SetLastError(fake.fillResult);
        return FALSE;
    }
    SetLastError(0);
    return TRUE;
}

TEST(FormatEventMessage, LeavesRoomForTheNulPastTheUsedLengthAndKeepsPartialTexts) {
    const EVT_HANDLE metadata = reinterpret_cast<EVT_HANDLE>(0x10);
    struct Case {
        const wchar_t* message;
        DWORD fillResult;
        bool needsOwnRendering;
        DWORD sizingResult;
        DWORD extraNuls;
        DWORD result;
        const wchar_t* text;  // null: left as it was
    };
    const Case cases[] = {
        {L"The service entered the running state.\r\n", 0, false, ERROR_INSUFFICIENT_BUFFER, 0, 0,
         L"The service entered the running state.\r\n"},
        {L"x", 0, false, ERROR_INSUFFICIENT_BUFFER, 0, 0, L"x"},
        {L"", 0, false, ERROR_INSUFFICIENT_BUFFER, 0, 0, L""},
        {L"padded", 0, false, ERROR_INSUFFICIENT_BUFFER, 3, 0, L"padded"},
        {L"The application a stopped: %2\r\n", 15029, false, ERROR_INSUFFICIENT_BUFFER, 0, 15029,
         L"The application a stopped: %2\r\n"},
        {L"Right %%2999 was granted.", 15030, false, ERROR_INSUFFICIENT_BUFFER, 0, 15030, L"Right %%2999 was granted."},
        {L"%1 %2 %3", 15031, false, ERROR_INSUFFICIENT_BUFFER, 0, 15031, L"%1 %2 %3"},
        {L"Partial at once", 0, false, 15029, 0, 0, L"Partial at once"},
        {L"Carried by the event", 0, true, ERROR_INSUFFICIENT_BUFFER, 0, 0, L"Carried by the event"},
        {L"never shown", 0, false, 15027, 0, 15027, nullptr},
        {L"never shown", 0, false, 15033, 0, 15033, nullptr},
        {L"never shown", 0, false, 15100, 0, 15100, nullptr},
        {L"never shown", 1815, false, ERROR_INSUFFICIENT_BUFFER, 0, 1815, nullptr},
    };
    for (const Case& c : cases) {
        fake = FakeFormatter{c.message, c.fillResult, c.needsOwnRendering, c.sizingResult, c.extraNuls};
        std::wstring text = L"before";
        EXPECT_EQ(FormatEventMessage(FakeFormatMessage, metadata, nullptr, text), c.result) << c.message;
        EXPECT_EQ(text, c.text ? c.text : L"before") << c.message;
        EXPECT_FALSE(fake.overran) << c.message;
    }
}

}  // namespace
