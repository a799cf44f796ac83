// EvtCreateRenderContext / EvtRender / EvtGetEventInfo: the variant layout
// and types of system values, user and value-path contexts, event XML, and
// the two-call size protocol.
#include <gtest/gtest.h>

#include "tests/standin/fixtures.h"
#include "tests/support/test_logs.h"

using namespace standin_test;

namespace {

constexpr DWORD kSentinel = 0xdeadbeef;
const std::uint64_t kTime = Utc(2024, 3, 1, 14, 5, 9, 250);

class RenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto full = Event(L"Render-Log", L"Microsoft-Windows-Kernel-General", 7036, kTime, 2,
                          {{L"param1", L"Print Spooler"}, {L"param2", L"running"}});
        full.providerGuid = evtx::ParseGuid(std::string_view("{54849625-5478-4994-a5ba-3e3b0328c30d}"));
        full.qualifiers = 16384;
        full.version = 2;
        full.task = 12544;
        full.opcode = 1;
        full.keywords = 0x8020000000000000ull;
        full.activityId = evtx::ParseGuid(std::string_view("{b864d168-0b7b-0000-89d1-64b87b0bd201}"));
        full.userSid = "S-1-5-18";
        auto bare = Event(L"Render-Log", L"Classic Source", 1, kTime + 10000000, 4, {{L"", L"only value"}});
        bare.legacySystemLayout = true;
        WriteLog(L"Render-Log", {full, bare});
    }

    // The events of the log, oldest first.
    static std::vector<EvtHandle> Events(EvtHandle& query) {
        query = EvtHandle(EvtQuery(nullptr, L"Render-Log", L"*", EvtQueryChannelPath));
        std::vector<EvtHandle> ev;
        EXPECT_EQ(NextEvents(query.get(), 10, ev), DWORD(0));
        return ev;
    }
};

TEST_F(RenderTest, CreateRenderContextArguments) {
    LPCWSTR paths[] = {L"Event/System/Provider/@Name"};
    struct Case { DWORD count; LPCWSTR* paths; DWORD flags; DWORD error; };
    const Case cases[] = {
        {1, paths, EvtRenderContextSystem, ERROR_INVALID_PARAMETER},
        {0, nullptr, EvtRenderContextValues, ERROR_INVALID_PARAMETER},
        {0, nullptr, 7, ERROR_INVALID_PARAMETER},
        {0, nullptr, EvtRenderContextSystem, 0},
        {0, nullptr, EvtRenderContextUser, 0},
        {1, paths, EvtRenderContextValues, 0},
    };
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        EvtHandle h(EvtCreateRenderContext(c.count, c.paths, c.flags));
        EXPECT_EQ(bool(h), c.error == 0) << c.flags;
        EXPECT_EQ(GetLastError(), c.error) << c.flags;
    }
}

TEST_F(RenderTest, SystemValuesSizeProtocolAndTypes) {
    EvtHandle q;
    auto ev = Events(q);
    ASSERT_EQ(ev.size(), 2u);
    EvtHandle ctx(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
    DWORD used = kSentinel, count = kSentinel;
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtRender(ctx.get(), ev[0].get(), EvtRenderEventValues, 0, nullptr, &used, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(count, DWORD(18));
    ASSERT_GT(used, DWORD(18 * sizeof(EVT_VARIANT)));
    std::vector<std::uint8_t> small(used - 1);
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtRender(ctx.get(), ev[0].get(), EvtRenderEventValues, DWORD(small.size()), small.data(), &used, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

    std::vector<std::uint8_t> buf(used);
    SetLastError(kSentinel);
    ASSERT_TRUE(EvtRender(ctx.get(), ev[0].get(), EvtRenderEventValues, used, buf.data(), &used, &count));
    EXPECT_EQ(GetLastError(), DWORD(0));
    EXPECT_EQ(used, DWORD(buf.size()));
    const auto* v = reinterpret_cast<const EVT_VARIANT*>(buf.data());
    auto inside = [&](const void* p) {
        auto* b = static_cast<const std::uint8_t*>(p);
        return b >= buf.data() + 18 * sizeof(EVT_VARIANT) && b < buf.data() + buf.size();
    };

    struct Want { int prop; DWORD type; };
    const Want types[] = {
        {EvtSystemProviderName, EvtVarTypeString}, {EvtSystemProviderGuid, EvtVarTypeGuid},
        {EvtSystemEventID, EvtVarTypeUInt16},      {EvtSystemQualifiers, EvtVarTypeUInt16},
        {EvtSystemLevel, EvtVarTypeByte},          {EvtSystemTask, EvtVarTypeUInt16},
        {EvtSystemOpcode, EvtVarTypeByte},         {EvtSystemKeywords, EvtVarTypeHexInt64},
        {EvtSystemTimeCreated, EvtVarTypeFileTime}, {EvtSystemEventRecordId, EvtVarTypeUInt64},
        {EvtSystemActivityID, EvtVarTypeGuid},     {EvtSystemRelatedActivityID, EvtVarTypeNull},
        {EvtSystemProcessID, EvtVarTypeUInt32},    {EvtSystemThreadID, EvtVarTypeUInt32},
        {EvtSystemChannel, EvtVarTypeString},      {EvtSystemComputer, EvtVarTypeString},
        {EvtSystemUserID, EvtVarTypeSid},          {EvtSystemVersion, EvtVarTypeByte},
    };
    for (const Want& w : types) EXPECT_EQ(v[w.prop].Type, w.type) << "property " << w.prop;

    EXPECT_STREQ(v[EvtSystemProviderName].StringVal, L"Microsoft-Windows-Kernel-General");
    EXPECT_TRUE(inside(v[EvtSystemProviderName].StringVal));
    EXPECT_EQ(v[EvtSystemEventID].UInt16Val, 7036);
    EXPECT_EQ(v[EvtSystemQualifiers].UInt16Val, 16384);
    EXPECT_EQ(v[EvtSystemLevel].ByteVal, 2);
    EXPECT_EQ(v[EvtSystemTask].UInt16Val, 12544);
    EXPECT_EQ(v[EvtSystemKeywords].UInt64Val, 0x8020000000000000ull);
    EXPECT_EQ(v[EvtSystemTimeCreated].FileTimeVal, kTime);
    EXPECT_EQ(v[EvtSystemEventRecordId].UInt64Val, 1u);
    EXPECT_EQ(v[EvtSystemProcessID].UInt32Val, 4242u);
    EXPECT_STREQ(v[EvtSystemChannel].StringVal, L"Render-Log");
    EXPECT_STREQ(v[EvtSystemComputer].StringVal, L"TESTHOST");
    ASSERT_TRUE(inside(v[EvtSystemProviderGuid].GuidVal));
    EXPECT_EQ(v[EvtSystemProviderGuid].GuidVal->Data1, 0x54849625u);
    EXPECT_EQ(v[EvtSystemProviderGuid].GuidVal->Data2, 0x5478);
    ASSERT_TRUE(inside(v[EvtSystemUserID].SidVal));
    EXPECT_TRUE(IsValidSid(v[EvtSystemUserID].SidVal));
    PSID system = nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
    EXPECT_TRUE(EqualSid(system, v[EvtSystemUserID].SidVal));
    FreeSid(system);
}

TEST_F(RenderTest, MissingSystemValuesAreNull) {
    EvtHandle q;
    auto ev = Events(q);
    ASSERT_EQ(ev.size(), 2u);
    auto buf = RenderSystem(ev[1].get());
    ASSERT_FALSE(buf.empty());
    const auto* v = reinterpret_cast<const EVT_VARIANT*>(buf.data());
    for (int p : {EvtSystemProviderGuid, EvtSystemQualifiers, EvtSystemActivityID, EvtSystemUserID})
        EXPECT_EQ(v[p].Type, DWORD(EvtVarTypeNull)) << "property " << p;
    EXPECT_STREQ(v[EvtSystemProviderName].StringVal, L"Classic Source");
    EXPECT_EQ(v[EvtSystemEventRecordId].UInt64Val, 2u);
}

// As on Windows, a property the event lacks only gets the null type: its
// value slot keeps what the caller's buffer held there (here the values of
// the event rendered before into the same buffer), so a caller must look at
// the type before it reads a value.
TEST_F(RenderTest, NullValuesLeaveTheirSlotsAsTheBufferHadThem) {
    EvtHandle q;
    auto ev = Events(q);
    ASSERT_EQ(ev.size(), 2u);
    EvtHandle context(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
    std::vector<std::uint8_t> buf(4096, 0xA5);
    DWORD used = 0, count = 0;
    ASSERT_TRUE(EvtRender(context.get(), ev[1].get(), EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count));
    const auto* v = reinterpret_cast<const EVT_VARIANT*>(buf.data());
    for (int p : {EvtSystemProcessID, EvtSystemThreadID, EvtSystemVersion, EvtSystemOpcode, EvtSystemQualifiers}) {
        EXPECT_EQ(v[p].Type, DWORD(EvtVarTypeNull)) << "property " << p;
        EXPECT_EQ(v[p].UInt64Val, 0xA5A5A5A5A5A5A5A5ull) << "property " << p;
    }
    // Values the event has are written whole.
    EXPECT_EQ(v[EvtSystemEventID].Type, DWORD(EvtVarTypeUInt16));
    EXPECT_EQ(v[EvtSystemEventID].UInt64Val, 1u);

    // The full event first, then the bare one into the same buffer: the
    // bare one's missing process id slot still holds the full one's.
    ASSERT_TRUE(EvtRender(context.get(), ev[0].get(), EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count));
    const std::uint32_t fullProcess = v[EvtSystemProcessID].UInt32Val;
    ASSERT_TRUE(EvtRender(context.get(), ev[1].get(), EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count));
    EXPECT_EQ(v[EvtSystemProcessID].Type, DWORD(EvtVarTypeNull));
    EXPECT_EQ(v[EvtSystemProcessID].UInt32Val, fullProcess);
}

TEST_F(RenderTest, EventXmlInBytesWithNul) {
    EvtHandle q;
    auto ev = Events(q);
    ASSERT_EQ(ev.size(), 2u);
    DWORD used = 0, count = kSentinel;
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtRender(nullptr, ev[0].get(), EvtRenderEventXml, 0, nullptr, &used, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<wchar_t> buf(used / 2);
    SetLastError(kSentinel);
    ASSERT_TRUE(EvtRender(nullptr, ev[0].get(), EvtRenderEventXml, used, buf.data(), &used, &count));
    EXPECT_EQ(GetLastError(), DWORD(0));
    EXPECT_EQ(count, DWORD(0));
    std::wstring xml(buf.data());
    EXPECT_EQ(used, DWORD((xml.size() + 1) * 2));
    EXPECT_EQ(xml.rfind(L"<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'>", 0), 0u) << xml;
    EXPECT_NE(xml.find(L"<Data Name='param1'>Print Spooler</Data>"), std::wstring::npos) << xml;

    EvtHandle ctx(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtRender(ctx.get(), ev[0].get(), EvtRenderEventXml, used, buf.data(), &used, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(RenderTest, WrongHandleKinds) {
    EvtHandle q;
    auto ev = Events(q);
    EvtHandle ctx(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
    EvtHandle bm(EvtCreateBookmark(nullptr));
    std::vector<std::uint8_t> buf(4096);
    DWORD used = 0, count = 0;
    struct Case { EVT_HANDLE context; EVT_HANDLE fragment; DWORD flags; DWORD error; };
    const Case cases[] = {
        {ctx.get(), q.get(), EvtRenderEventValues, ERROR_INVALID_HANDLE},
        {ev[0].get(), ev[0].get(), EvtRenderEventValues, ERROR_INVALID_HANDLE},
        {nullptr, bm.get(), EvtRenderEventXml, ERROR_INVALID_HANDLE},
        {nullptr, ev[0].get(), EvtRenderBookmark, ERROR_INVALID_HANDLE},
        {nullptr, ev[0].get(), 3, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        EXPECT_FALSE(EvtRender(c.context, c.fragment, c.flags, DWORD(buf.size()), buf.data(), &used, &count));
        EXPECT_EQ(GetLastError(), c.error) << c.flags;
    }
}

TEST_F(RenderTest, UserAndValuePathContexts) {
    EvtHandle q;
    auto ev = Events(q);
    EvtHandle user(EvtCreateRenderContext(0, nullptr, EvtRenderContextUser));
    DWORD used = 0, count = 0;
    std::vector<std::uint8_t> buf(4096);
    ASSERT_TRUE(EvtRender(user.get(), ev[0].get(), EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count));
    ASSERT_EQ(count, DWORD(2));
    const auto* v = reinterpret_cast<const EVT_VARIANT*>(buf.data());
    EXPECT_STREQ(v[0].StringVal, L"Print Spooler");
    EXPECT_STREQ(v[1].StringVal, L"running");

    LPCWSTR paths[] = {L"Event/System/Provider/@Name", L"Event/EventData/Data[@Name='param2']",
                       L"Event/System/EventRecordID", L"Event/EventData/Data[@Name='nope']"};
    EvtHandle values(EvtCreateRenderContext(4, paths, EvtRenderContextValues));
    ASSERT_TRUE(values);
    ASSERT_TRUE(EvtRender(values.get(), ev[0].get(), EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count));
    ASSERT_EQ(count, DWORD(4));
    EXPECT_STREQ(v[0].StringVal, L"Microsoft-Windows-Kernel-General");
    EXPECT_STREQ(v[1].StringVal, L"running");
    EXPECT_EQ(v[2].Type, DWORD(EvtVarTypeUInt64));
    EXPECT_EQ(v[2].UInt64Val, 1u);
    EXPECT_EQ(v[3].Type, DWORD(EvtVarTypeNull));
}

// An event with UserData renders its UserData values in a user context
// (a log-cleared event of a real Security log).
TEST_F(RenderTest, UserContextOfAnEventWithUserData) {
    const std::wstring path =
        testsupport::SamplesFolder() + L"attack\\Lateral_Movement_remote_task_update_4624_4702_same_logonid.evtx";
    EvtHandle q(EvtQuery(nullptr, path.c_str(), L"*[UserData]", EvtQueryFilePath));
    ASSERT_TRUE(q);
    EVT_HANDLE raw = nullptr;
    DWORD got = 0;
    ASSERT_TRUE(EvtNext(q.get(), 1, &raw, INFINITE, 0, &got));
    EvtHandle ev(raw);
    EvtHandle user(EvtCreateRenderContext(0, nullptr, EvtRenderContextUser));
    std::vector<std::uint8_t> buf(4096);
    DWORD used = 0, count = 0;
    ASSERT_TRUE(EvtRender(user.get(), ev.get(), EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count));
    ASSERT_EQ(count, DWORD(4));
    const auto* v = reinterpret_cast<const EVT_VARIANT*>(buf.data());
    EXPECT_STREQ(v[0].StringVal, L"S-1-5-21-308926384-506822093-3341789130-1106");
    EXPECT_STREQ(v[1].StringVal, L"a-jbrown");
    EXPECT_STREQ(v[2].StringVal, L"3B");
    EXPECT_STREQ(v[3].StringVal, L"0x38a14");
}

TEST_F(RenderTest, EventInfoPath) {
    EvtHandle q;
    auto ev = Events(q);
    DWORD used = 0;
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtGetEventInfo(ev[0].get(), EvtEventPath, 0, nullptr, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<std::uint8_t> buf(used);
    ASSERT_TRUE(EvtGetEventInfo(ev[0].get(), EvtEventPath, used, reinterpret_cast<PEVT_VARIANT>(buf.data()), &used));
    EXPECT_STREQ(reinterpret_cast<PEVT_VARIANT>(buf.data())->StringVal, L"Render-Log");
}

}  // namespace
