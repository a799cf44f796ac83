// EvtClose for every handle kind, owned handles closed with their owner,
// and the exports this service does not provide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr DWORD kSentinel = 0xdeadbeef;

bool ChannelEnabled(EVT_HANDLE config) {
    alignas(EVT_VARIANT) std::uint8_t buffer[64] = {};
    DWORD used = 0;
    auto* v = reinterpret_cast<PEVT_VARIANT>(buffer);
    return EvtGetChannelConfigProperty(config, EvtChannelConfigEnabled, 0, sizeof buffer, v, &used) &&
           v->Type == EvtVarTypeBoolean && v->BooleanVal;
}

class HandlesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WriteNumberedLog(L"Handles-Log", 5, Utc(2024, 3, 1));
        RegisterSource(L"Application", L"Handles Source", TestMessagesDll());
    }
};

TEST_F(HandlesTest, EveryKindClosesOnce) {
    HANDLE signal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EVT_HANDLE q = EvtQuery(nullptr, L"Handles-Log", L"*", EvtQueryChannelPath);
    EVT_HANDLE ev[1] = {};
    DWORD got = 0;
    ASSERT_TRUE(EvtNext(q, 1, ev, INFINITE, 0, &got));
    const EVT_HANDLE handles[] = {
        EvtOpenChannelEnum(nullptr, 0),
        EvtOpenChannelConfig(nullptr, L"Handles-Log", 0),
        ev[0],  // before its query, which would close it too
        q,
        EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem),
        EvtCreateBookmark(nullptr),
        EvtOpenPublisherMetadata(nullptr, L"Handles Source", nullptr, 0, 0),
        EvtOpenLog(nullptr, L"Handles-Log", EvtOpenChannelPath),
        EvtSubscribe(nullptr, signal, L"Handles-Log", L"*", nullptr, nullptr, nullptr, EvtSubscribeToFutureEvents),
    };
    int i = 0;
    for (EVT_HANDLE h : handles) {
        ASSERT_TRUE(h) << i;
        SetLastError(kSentinel);
        EXPECT_TRUE(EvtClose(h)) << i;
        EXPECT_EQ(GetLastError(), DWORD(0)) << i;
        SetLastError(kSentinel);
        EXPECT_FALSE(EvtClose(h)) << i;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << i;
        ++i;
    }
    CloseHandle(signal);
    for (EVT_HANDLE bogus : {EVT_HANDLE(nullptr), EVT_HANDLE(INVALID_HANDLE_VALUE), reinterpret_cast<EVT_HANDLE>(0x12345)}) {
        SetLastError(kSentinel);
        EXPECT_FALSE(EvtClose(bogus));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
}

TEST_F(HandlesTest, ClosingAQueryClosesItsEvents) {
    EVT_HANDLE q = EvtQuery(nullptr, L"Handles-Log", L"*", EvtQueryChannelPath);
    EVT_HANDLE ev[5] = {};
    DWORD got = 0;
    ASSERT_TRUE(EvtNext(q, 5, ev, INFINITE, 0, &got));
    ASSERT_EQ(got, DWORD(5));
    EXPECT_TRUE(EvtClose(ev[0]));
    EXPECT_TRUE(EvtClose(q));
    for (DWORD i = 0; i < got; ++i) {
        SetLastError(kSentinel);
        EXPECT_FALSE(EvtClose(ev[i])) << i;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << i;
    }
}

// Each export this service does not provide fails with
// ERROR_CALL_NOT_IMPLEMENTED, whatever it is given, and leaves every output
// as the caller set it: no handle, no size, no value, no file.
TEST_F(HandlesTest, UnimplementedExportsFailCleanly) {
    EvtHandle config(EvtOpenChannelConfig(nullptr, L"Handles-Log", 0));
    EvtHandle publisher(EvtOpenPublisherMetadata(nullptr, L"Handles Source", nullptr, 0, 0));
    ASSERT_TRUE(config.get());
    ASSERT_TRUE(publisher.get());
    const wchar_t* const exported = L"C:\\handles-exported.evtx";
    DeleteFileW(exported);

    // Outputs filled with a pattern beforehand; a call may not touch them.
    DWORD used = kSentinel;
    DWORD size = kSentinel;
    alignas(EVT_VARIANT) std::uint8_t buffer[256];
    std::memset(buffer, 0xab, sizeof buffer);
    auto* variant = reinterpret_cast<PEVT_VARIANT>(buffer);
    EVT_VARIANT enabled = {};
    enabled.Type = EvtVarTypeBoolean;
    enabled.BooleanVal = FALSE;
    EVT_RPC_LOGIN login = {};
    login.Server = const_cast<LPWSTR>(L"remote-host");

    const struct {
        const char* name;
        std::function<bool()> succeeded;  // the call, true when it claimed success
    } cases[] = {
        {"EvtOpenSession", [&] { return EvtOpenSession(EvtRpcLogin, &login, 0, 0) != nullptr; }},
        {"EvtExportLog",
         [&] { return EvtExportLog(nullptr, L"Handles-Log", L"*", exported, EvtExportLogChannelPath) != FALSE; }},
        {"EvtArchiveExportedLog", [&] { return EvtArchiveExportedLog(nullptr, exported, 0, 0) != FALSE; }},
        {"EvtSetChannelConfigProperty",
         [&] { return EvtSetChannelConfigProperty(config.get(), EvtChannelConfigEnabled, 0, &enabled) != FALSE; }},
        {"EvtSaveChannelConfig", [&] { return EvtSaveChannelConfig(config.get(), 0) != FALSE; }},
        {"EvtOpenEventMetadataEnum", [&] { return EvtOpenEventMetadataEnum(publisher.get(), 0) != nullptr; }},
        {"EvtNextEventMetadata", [&] { return EvtNextEventMetadata(publisher.get(), 0) != nullptr; }},
        {"EvtGetEventMetadataProperty",
         [&] {
             return EvtGetEventMetadataProperty(publisher.get(), EventMetadataEventID, 0, sizeof buffer, variant,
                                                &used) != FALSE;
         }},
        {"EvtGetObjectArraySize", [&] { return EvtGetObjectArraySize(publisher.get(), &size) != FALSE; }},
        {"EvtGetObjectArrayProperty",
         [&] {
             return EvtGetObjectArrayProperty(publisher.get(), EvtPublisherMetadataChannelReferencePath, 0, 0,
                                              sizeof buffer, variant, &used) != FALSE;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(kSentinel);
        EXPECT_FALSE(c.succeeded());
        EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
        EXPECT_EQ(used, kSentinel);
        EXPECT_EQ(size, kSentinel);
        EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](std::uint8_t b) { return b == 0xab; }));
        EXPECT_EQ(enabled.Type, DWORD(EvtVarTypeBoolean));
        EXPECT_FALSE(enabled.BooleanVal);
        EXPECT_EQ(GetFileAttributesW(exported), INVALID_FILE_ATTRIBUTES);
    }
    // The channel stays as it was configured.
    EXPECT_TRUE(ChannelEnabled(config.get()));
}

TEST_F(HandlesTest, CancelHasNothingToCancel) {
    EvtHandle q(EvtQuery(nullptr, L"Handles-Log", L"*", EvtQueryChannelPath));
    SetLastError(kSentinel);
    EXPECT_TRUE(EvtCancel(q.get()));
    EXPECT_EQ(GetLastError(), DWORD(0));
    EXPECT_EQ(DrainRecordIds(q.get()).size(), 5u);
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtCancel(nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(HandlesTest, ExtendedStatusExplainsARefusedQuery) {
    EXPECT_FALSE(EvtQuery(nullptr, L"Handles-Log", L"*[System[EventID=", EvtQueryChannelPath));
    EXPECT_EQ(GetLastError(), DWORD(15001));
    DWORD used = 0;
    EXPECT_EQ(EvtGetExtendedStatus(0, nullptr, &used), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<wchar_t> buf(used);
    EXPECT_EQ(EvtGetExtendedStatus(used, buf.data(), &used), DWORD(0));
    EXPECT_GT(wcslen(buf.data()), 0u);
}

}  // namespace
