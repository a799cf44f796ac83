// EvtOpenPublisherMetadata and EvtFormatMessage: classic sources with a
// message table, parameter messages, missing messages and publishers, and
// events that carry their own RenderingInfo.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr DWORD kSentinel = 0xdeadbeef;

class FormatMessageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RegisterSource(L"Application", L"Test Service", TestMessagesDll(), TestMessagesDll());
        RegisterSource(L"Application", L"No Files", L"");
        RegisterSource(L"Application", L"Missing File", L"C:\\nowhere\\missing.dll");
        // A file that loads but holds no message table (the service itself).
        RegisterSource(L"Application", L"No Table", L"%SystemRoot%\\system32\\wevtapi.dll");
        auto t = Utc(2024, 3, 1);
        auto forwarded = Event(L"Format-Log", L"Remote-Provider", 77, t);
        forwarded.rendering.present = true;
        forwarded.rendering.message = u"Message carried by the event.";
        forwarded.rendering.level = u"Warning";
        forwarded.rendering.provider = u"Remote provider";
        // Message ids are Qualifiers << 16 | EventID (the test DLL's table).
        auto classic = [&](std::uint16_t id, std::uint16_t qualifiers, std::vector<std::pair<std::wstring, std::wstring>> data) {
            auto e = Event(L"Format-Log", L"Test Service", id, t, 4, std::move(data));
            e.qualifiers = qualifiers;
            return e;
        };
        WriteLog(L"Format-Log", {
            classic(1000, 16384, {{L"", L"Print Spooler"}, {L"", L"running"}}),  // 1
            classic(1004, 16384, {{L"", L"admin"}}),                             // 2: %%2001 parameter
            classic(1002, 49152, {{L"", L"a"}}),                                 // 3: one insert of two
            classic(4000, 0, {{L"", L"x"}}),                                     // 4: no such message
            forwarded,                                                           // 5
            Event(L"Format-Log", L"No Files", 1000, t),                          // 6
            Event(L"Format-Log", L"Missing File", 1000, t),                      // 7
            classic(1003, 0, {{L"", L"bob"}, {L"", L"HOST7"}}),                  // 8: ends with %0
            classic(1005, 16384, {{L"", L"bob"}}),                               // 9: %%2999 is in no file
            Event(L"Format-Log", L"No Table", 1000, t),                          // 10
        });
    }

    static EvtHandle EventById(EvtHandle& query, std::uint64_t id) {
        query = EvtHandle(EvtQuery(nullptr, L"Format-Log", L"*", EvtQueryChannelPath));
        std::wstring bm = L"<BookmarkList><Bookmark Channel='Format-Log' RecordId='" + std::to_wstring(id) +
                          L"' IsCurrent='true'/></BookmarkList>";
        EvtHandle b(EvtCreateBookmark(bm.c_str()));
        EXPECT_TRUE(EvtSeek(query.get(), 0, b.get(), 0, EvtSeekRelativeToBookmark | EvtSeekStrict));
        std::vector<EvtHandle> ev;
        EXPECT_EQ(NextEvents(query.get(), 1, ev), DWORD(0));
        return ev.empty() ? EvtHandle() : std::move(ev[0]);
    }

    // Formats the event message; returns the error (0 on success) and the text.
    static DWORD Format(EVT_HANDLE meta, EVT_HANDLE event, std::wstring& text, DWORD flags = EvtFormatMessageEvent) {
        DWORD used = kSentinel;
        SetLastError(kSentinel);
        if (EvtFormatMessage(meta, event, 0, 0, nullptr, flags, 0, nullptr, &used)) return 0;
        DWORD e = GetLastError();
        if (e != ERROR_INSUFFICIENT_BUFFER) return e;
        std::vector<wchar_t> buf(used, L'#');
        SetLastError(kSentinel);
        BOOL ok = EvtFormatMessage(meta, event, 0, 0, nullptr, flags, used, buf.data(), &used);
        e = ok ? 0 : GetLastError();
        if (ok) EXPECT_EQ(e, DWORD(0));
        if (ok || e == 15029 || e == 15030 || e == 15031) text.assign(buf.data(), used ? used - 1 : 0);
        return e;
    }
};

TEST_F(FormatMessageTest, OpenPublisherMetadataArguments) {
    struct Case { EVT_HANDLE session; const wchar_t* name; DWORD flags; DWORD error; };
    const Case cases[] = {
        {reinterpret_cast<EVT_HANDLE>(0x99), L"Test Service", 0, ERROR_INVALID_HANDLE},
        {nullptr, nullptr, 0, ERROR_INVALID_PARAMETER},
        {nullptr, L"Test Service", 1, ERROR_INVALID_PARAMETER},
        {nullptr, L"Never-Registered", 0, ERROR_FILE_NOT_FOUND},
        {nullptr, L"Test Service", 0, 0},
        {nullptr, L"test service", 0, 0},
    };
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        EvtHandle h(EvtOpenPublisherMetadata(c.session, c.name, nullptr, 0, c.flags));
        EXPECT_EQ(bool(h), c.error == 0) << (c.name ? c.name : L"(null)");
        EXPECT_EQ(GetLastError(), c.error) << (c.name ? c.name : L"(null)");
    }
}

TEST_F(FormatMessageTest, ClassicMessages) {
    EvtHandle meta(EvtOpenPublisherMetadata(nullptr, L"Test Service", nullptr, 0, 0));
    ASSERT_TRUE(meta);
    struct Case { std::uint64_t record; DWORD error; const wchar_t* text; };
    const Case cases[] = {
        {1, 0, L"The Print Spooler service entered the running state.\r\n"},
        {2, 0, L"Policy Audit Policy was changed by admin.\r\n"},
        {3, 15029, L"The application a stopped unexpectedly: %2\r\n"},   // unresolved insert: text still given
        {4, 15027, nullptr},
        {8, 0, L"User bob signed in from HOST7."},
        {9, 15030, L"Right %%2999 was granted to bob.\r\n"},  // unresolved parameter: text still given
    };
    for (const Case& c : cases) {
        EvtHandle q;
        EvtHandle ev = EventById(q, c.record);
        ASSERT_TRUE(ev);
        std::wstring text;
        EXPECT_EQ(Format(meta.get(), ev.get(), text), c.error) << c.record;
        if (c.text) EXPECT_EQ(text, c.text) << c.record;
    }
}

TEST_F(FormatMessageTest, SizeIsInCharactersWithNul) {
    EvtHandle meta(EvtOpenPublisherMetadata(nullptr, L"Test Service", nullptr, 0, 0));
    EvtHandle q;
    EvtHandle ev = EventById(q, 1);
    const std::wstring want = L"The Print Spooler service entered the running state.\r\n";
    DWORD used = 0;
    wchar_t small[8];
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtFormatMessage(meta.get(), ev.get(), 0, 0, nullptr, EvtFormatMessageEvent, 8, small, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(used, DWORD(want.size() + 1));
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtFormatMessage(meta.get(), ev.get(), 0, 0, nullptr, EvtFormatMessageEvent, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(RPC_X_NULL_REF_POINTER));
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtFormatMessage(ev.get(), ev.get(), 0, 0, nullptr, EvtFormatMessageEvent, 0, nullptr, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// A source without message files, or whose file is missing, has no message;
// a file that loads but holds no message table is a missing resource type,
// as Windows reports it.  Neither fills the buffer, not even on the sizing call.
TEST_F(FormatMessageTest, MissingMessageFilesAndTables) {
    struct Case { const wchar_t* name; std::uint64_t record; DWORD error; };
    const Case cases[] = {
        {L"No Files", 6, 15027},
        {L"Missing File", 7, 15027},
        {L"No Table", 10, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EvtHandle meta(EvtOpenPublisherMetadata(nullptr, c.name, nullptr, 0, 0));
        ASSERT_TRUE(meta) << c.name;
        EvtHandle q;
        EvtHandle ev = EventById(q, c.record);
        std::wstring text;
        EXPECT_EQ(Format(meta.get(), ev.get(), text), c.error) << c.name;
        EXPECT_EQ(text, L"") << c.name;
    }
}

TEST_F(FormatMessageTest, RenderingInfoWithoutMetadata) {
    EvtHandle q;
    EvtHandle forwarded = EventById(q, 5);
    std::wstring text;
    EXPECT_EQ(Format(nullptr, forwarded.get(), text), DWORD(0));
    EXPECT_EQ(text, L"Message carried by the event.");
    EXPECT_EQ(Format(nullptr, forwarded.get(), text, EvtFormatMessageLevel), DWORD(0));
    EXPECT_EQ(text, L"Warning");

    EvtHandle q2;
    EvtHandle plain = EventById(q2, 1);
    EXPECT_EQ(Format(nullptr, plain.get(), text), DWORD(15027));
}

TEST_F(FormatMessageTest, PublisherEnumListsClassicSources) {
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtOpenPublisherEnum(nullptr, 1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EvtHandle e(EvtOpenPublisherEnum(nullptr, 0));
    ASSERT_TRUE(e);
    std::vector<std::wstring> names;
    for (;;) {
        DWORD used = 0;
        SetLastError(kSentinel);
        if (EvtNextPublisherId(e.get(), 0, nullptr, &used)) break;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
            break;
        }
        std::wstring name(used, L'\0');
        ASSERT_TRUE(EvtNextPublisherId(e.get(), used, name.data(), &used));
        name.resize(used - 1);
        names.push_back(name);
    }
    for (const wchar_t* want : {L"Missing File", L"No Files", L"Test Service"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
}

TEST_F(FormatMessageTest, ClassicPublisherProperties) {
    EvtHandle meta(EvtOpenPublisherMetadata(nullptr, L"Test Service", nullptr, 0, 0));
    ASSERT_TRUE(meta);
    DWORD used = kSentinel;
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtGetPublisherMetadataProperty(meta.get(), EvtPublisherMetadataMessageFilePath, 0, 0, nullptr, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<std::uint8_t> buf(used);
    auto* v = reinterpret_cast<PEVT_VARIANT>(buf.data());
    SetLastError(kSentinel);
    ASSERT_TRUE(EvtGetPublisherMetadataProperty(meta.get(), EvtPublisherMetadataMessageFilePath, 0, used, v, &used));
    EXPECT_EQ(GetLastError(), DWORD(0));
    EXPECT_EQ(v->Type, DWORD(EvtVarTypeString));
    EXPECT_EQ(std::wstring(v->StringVal), TestMessagesDll());

    EVT_VARIANT guid[2];
    ASSERT_TRUE(EvtGetPublisherMetadataProperty(meta.get(), EvtPublisherMetadataPublisherGuid, 0, sizeof(guid), guid, &used));
    EXPECT_EQ(guid[0].Type, DWORD(EvtVarTypeGuid));
    EXPECT_EQ(guid[0].GuidVal->Data1, 0u);
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtGetPublisherMetadataProperty(meta.get(), EvtPublisherMetadataLevels, 0, sizeof(guid), guid, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
}

}  // namespace
