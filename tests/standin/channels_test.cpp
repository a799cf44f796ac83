// EvtOpenChannelEnum / EvtNextChannelPath / EvtOpenChannelConfig /
// EvtGetChannelConfigProperty through the real DLL.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr DWORD kSentinel = 0xdeadbeef;

std::vector<std::wstring> AllChannels() {
    EvtHandle e(EvtOpenChannelEnum(nullptr, 0));
    std::vector<std::wstring> names;
    if (!e) return names;
    for (;;) {
        DWORD used = 0;
        if (EvtNextChannelPath(e.get(), 0, nullptr, &used)) break;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        std::wstring name(used, L'\0');
        if (!EvtNextChannelPath(e.get(), used, name.data(), &used)) break;
        name.resize(used - 1);
        names.push_back(name);
    }
    return names;
}

class ChannelsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WriteNumberedLog(L"Application", 3, Utc(2024, 3, 1));
        WriteNumberedLog(L"Acme-Tools/Operational", 2, Utc(2024, 3, 1));
        WriteNumberedLog(L"Acme-Tools/Trace", 1, Utc(2024, 3, 1));
        WriteNumberedLog(L"Acme Tools", 1, Utc(2024, 3, 1));
        RegisterChannel({L"Registered-Only/Admin", L"Registered-Provider", 0, 1, L""});
        RegisterChannel({L"Acme-Tools/Debug", L"Acme-Tools", 3, 0, L""});
        // Sources registered for a manifest channel do not make it a classic log.
        RegisterSource(L"Acme-Tools/Operational", L"Acme Source", L"");
    }
};

TEST_F(ChannelsTest, OpenChannelEnumArguments) {
    struct Case { EVT_HANDLE session; DWORD flags; bool ok; DWORD error; };
    const Case cases[] = {
        {reinterpret_cast<EVT_HANDLE>(0x1234), 0, false, ERROR_INVALID_HANDLE},
        {nullptr, 1, false, ERROR_INVALID_PARAMETER},
        {nullptr, 0, true, 0},
    };
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        EvtHandle h(EvtOpenChannelEnum(c.session, c.flags));
        EXPECT_EQ(bool(h), c.ok) << c.flags;
        EXPECT_EQ(GetLastError(), c.error) << c.flags;
    }
}

TEST_F(ChannelsTest, ListsFilesAndRegisteredChannelsInOrder) {
    auto names = AllChannels();
    std::vector<std::wstring> want = {L"Acme Tools", L"Acme-Tools/Debug", L"Acme-Tools/Operational",
                                      L"Acme-Tools/Trace", L"Application", L"Registered-Only/Admin"};
    EXPECT_EQ(names, want);
}

TEST_F(ChannelsTest, SizeProtocolDoesNotAdvance) {
    EvtHandle e(EvtOpenChannelEnum(nullptr, 0));
    ASSERT_TRUE(e);
    DWORD used = kSentinel;
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtNextChannelPath(e.get(), 0, nullptr, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(used, DWORD(wcslen(L"Acme Tools") + 1));

    wchar_t small[4];
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtNextChannelPath(e.get(), 4, small, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

    std::wstring buf(used, L'x');
    SetLastError(kSentinel);
    ASSERT_TRUE(EvtNextChannelPath(e.get(), used, buf.data(), &used));
    EXPECT_EQ(GetLastError(), DWORD(0));
    EXPECT_STREQ(buf.c_str(), L"Acme Tools");

    SetLastError(kSentinel);
    EXPECT_FALSE(EvtNextChannelPath(nullptr, 0, nullptr, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(ChannelsTest, EndIsNoMoreItemsEvenWithoutBuffer) {
    EvtHandle e(EvtOpenChannelEnum(nullptr, 0));
    ASSERT_TRUE(e);
    for (std::size_t i = 0; i < AllChannels().size(); ++i) {
        wchar_t buf[256];
        DWORD used = 0;
        ASSERT_TRUE(EvtNextChannelPath(e.get(), 256, buf, &used));
    }
    DWORD used = 0;
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtNextChannelPath(e.get(), 0, nullptr, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
}

TEST_F(ChannelsTest, OpenChannelConfigArguments) {
    struct Case { const wchar_t* path; DWORD flags; bool ok; DWORD error; };
    const Case cases[] = {
        {nullptr, 0, false, ERROR_INVALID_PARAMETER},
        {L"Application", 5, false, ERROR_INVALID_PARAMETER},
        {L"No-Such-Channel", 0, false, 15007},
        {L"..\\..\\win.ini", 0, false, 15007},
        {L"C:\\windows\\win.ini", 0, false, 15007},
        {L"Acme-Tools%4Operational", 0, false, 15007},
        {L"Application", 0, true, 0},
        {L"application", 0, true, 0},
        {L"Registered-Only/Admin", 0, true, 0},
    };
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        EvtHandle h(EvtOpenChannelConfig(nullptr, c.path, c.flags));
        EXPECT_EQ(bool(h), c.ok) << (c.path ? c.path : L"(null)");
        EXPECT_EQ(GetLastError(), c.error) << (c.path ? c.path : L"(null)");
    }
}

struct ConfigValue {
    std::vector<std::uint8_t> buf;
    const EVT_VARIANT& v() const { return *reinterpret_cast<const EVT_VARIANT*>(buf.data()); }
};

ConfigValue ReadProperty(const wchar_t* channel, EVT_CHANNEL_CONFIG_PROPERTY_ID id) {
    EvtHandle c(EvtOpenChannelConfig(nullptr, channel, 0));
    ConfigValue out;
    if (!c) return out;
    DWORD used = 0;
    EvtGetChannelConfigProperty(c.get(), id, 0, 0, nullptr, &used);
    out.buf.assign(used, 0xcc);
    SetLastError(kSentinel);
    if (!EvtGetChannelConfigProperty(c.get(), id, 0, used, reinterpret_cast<PEVT_VARIANT>(out.buf.data()), &used))
        out.buf.clear();
    else
        EXPECT_EQ(GetLastError(), DWORD(0));
    return out;
}

TEST_F(ChannelsTest, PublisherAndTypeFromRegistryOrName) {
    struct Case { const wchar_t* channel; const wchar_t* publisher; DWORD type; bool enabled; };
    const Case cases[] = {
        {L"Application", L"", 0, true},
        {L"Acme Tools", L"", 0, true},
        {L"Acme-Tools/Operational", L"Acme-Tools", 1, true},
        {L"Acme-Tools/Trace", L"Acme-Tools", 1, true},
        {L"Acme-Tools/Debug", L"Acme-Tools", 3, false},
        {L"Registered-Only/Admin", L"Registered-Provider", 0, true},
    };
    for (const Case& c : cases) {
        auto pub = ReadProperty(c.channel, EvtChannelConfigOwningPublisher);
        ASSERT_FALSE(pub.buf.empty()) << c.channel;
        EXPECT_EQ(pub.v().Type, DWORD(EvtVarTypeString)) << c.channel;
        EXPECT_STREQ(pub.v().StringVal, c.publisher) << c.channel;
        auto type = ReadProperty(c.channel, EvtChannelConfigType);
        ASSERT_FALSE(type.buf.empty()) << c.channel;
        EXPECT_EQ(type.v().Type, DWORD(EvtVarTypeUInt32));
        EXPECT_EQ(type.v().UInt32Val, c.type) << c.channel;
        auto enabled = ReadProperty(c.channel, EvtChannelConfigEnabled);
        ASSERT_FALSE(enabled.buf.empty()) << c.channel;
        EXPECT_EQ(enabled.v().Type, DWORD(EvtVarTypeBoolean));
        EXPECT_EQ(enabled.v().BooleanVal != 0, c.enabled) << c.channel;
    }
}

TEST_F(ChannelsTest, StringPropertyLivesInCallersBuffer) {
    EvtHandle c(EvtOpenChannelConfig(nullptr, L"Acme-Tools/Operational", 0));
    ASSERT_TRUE(c);
    DWORD used = kSentinel;
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtGetChannelConfigProperty(c.get(), EvtChannelLoggingConfigLogFilePath, 0, 0, nullptr, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    const std::wstring want = L"%SystemRoot%\\System32\\Winevt\\Logs\\Acme-Tools%4Operational.evtx";
    EXPECT_EQ(used, DWORD(sizeof(EVT_VARIANT) + (want.size() + 1) * 2));

    std::vector<std::uint8_t> buf(used);
    auto* v = reinterpret_cast<PEVT_VARIANT>(buf.data());
    v->Count = kSentinel;
    SetLastError(kSentinel);
    ASSERT_TRUE(EvtGetChannelConfigProperty(c.get(), EvtChannelLoggingConfigLogFilePath, 0, used, v, &used));
    EXPECT_EQ(GetLastError(), DWORD(0));
    EXPECT_EQ(v->Type, DWORD(EvtVarTypeString));
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(v->StringVal), buf.data() + sizeof(EVT_VARIANT));
    EXPECT_EQ(v->StringVal, want);
    EXPECT_EQ(v->Count, kSentinel);  // not written for strings

    SetLastError(kSentinel);
    EXPECT_FALSE(EvtGetChannelConfigProperty(c.get(), EvtChannelConfigPropertyIdEND, 0, used, v, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtGetChannelConfigProperty(c.get(), EvtChannelConfigType, 1, used, v, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(ChannelsTest, WrongHandleKindIsInvalidHandle) {
    EvtHandle e(EvtOpenChannelEnum(nullptr, 0));
    EvtHandle c(EvtOpenChannelConfig(nullptr, L"Application", 0));
    ASSERT_TRUE(e && c);
    DWORD used = 0;
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtGetChannelConfigProperty(e.get(), EvtChannelConfigType, 0, 0, nullptr, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtNextChannelPath(c.get(), 0, nullptr, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

}  // namespace
