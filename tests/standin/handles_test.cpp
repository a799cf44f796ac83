// EvtClose for every handle kind, owned handles closed with their owner,
// and the exports this service does not provide.
#include <gtest/gtest.h>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr DWORD kSentinel = 0xdeadbeef;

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

TEST_F(HandlesTest, UnimplementedExportsFailCleanly) {
    DWORD used = 0;
    EVT_VARIANT v;
    struct Case { const char* name; BOOL ok; };
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtOpenSession(EvtRpcLogin, nullptr, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
    const Case cases[] = {
        {"EvtExportLog", EvtExportLog(nullptr, L"Handles-Log", L"*", L"C:\\x.evtx", EvtExportLogChannelPath)},
        {"EvtArchiveExportedLog", EvtArchiveExportedLog(nullptr, L"C:\\x.evtx", 0, 0)},
        {"EvtSetChannelConfigProperty", EvtSetChannelConfigProperty(nullptr, EvtChannelConfigEnabled, 0, &v)},
        {"EvtSaveChannelConfig", EvtSaveChannelConfig(nullptr, 0)},
        {"EvtGetObjectArraySize", EvtGetObjectArraySize(nullptr, &used)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.ok) << c.name;
    }
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtOpenEventMetadataEnum(nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
}

// EvtCancel succeeds on any open handle (last error 0) and fails with
// ERROR_INVALID_HANDLE on others.  A cancelled query answers ERROR_CANCELLED
// from then on; a handle of another kind has nothing to cancel and keeps
// working.
TEST_F(HandlesTest, CancelStopsAQueryAndNothingElse) {
    EvtHandle q(EvtQuery(nullptr, L"Handles-Log", L"*", EvtQueryChannelPath));
    EvtHandle ctx(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
    SetLastError(kSentinel);
    EXPECT_TRUE(EvtCancel(q.get()));
    EXPECT_EQ(GetLastError(), DWORD(0));
    std::vector<EvtHandle> events;
    EXPECT_EQ(NextEvents(q.get(), 5, events), DWORD(ERROR_CANCELLED));
    EXPECT_TRUE(events.empty());

    SetLastError(kSentinel);
    EXPECT_TRUE(EvtCancel(ctx.get()));
    EXPECT_EQ(GetLastError(), DWORD(0));
    EvtHandle fresh(EvtQuery(nullptr, L"Handles-Log", L"*", EvtQueryChannelPath));
    ASSERT_EQ(NextEvents(fresh.get(), 1, events), DWORD(0));
    ASSERT_EQ(events.size(), 1u);
    DWORD used = 0, count = 0;
    std::vector<std::uint8_t> buf(4096);
    EXPECT_TRUE(EvtRender(ctx.get(), events[0].get(), EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count));
    EXPECT_EQ(DrainRecordIds(fresh.get()).size(), 4u);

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
