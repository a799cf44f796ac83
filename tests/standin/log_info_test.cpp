// EvtOpenLog / EvtGetLogInfo: record counts and file properties.
#include <gtest/gtest.h>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr DWORD kSentinel = 0xdeadbeef;

struct Info {
    bool ok = false;
    DWORD error = 0;
    EVT_VARIANT v{};
};

Info LogInfo(const wchar_t* channel, EVT_LOG_PROPERTY_ID id) {
    Info out;
    EvtHandle log(EvtOpenLog(nullptr, channel, EvtOpenChannelPath));
    if (!log) { out.error = GetLastError(); return out; }
    DWORD used = kSentinel;
    SetLastError(kSentinel);
    out.ok = EvtGetLogInfo(log.get(), id, sizeof(out.v), &out.v, &used);
    out.error = GetLastError();
    if (out.ok) EXPECT_EQ(used, DWORD(sizeof(EVT_VARIANT)));
    return out;
}

class LogInfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WriteNumberedLog(L"Counted", 37, Utc(2024, 3, 1));
        WriteLog(L"Empty-Log", {});
        RegisterChannel({L"Registered/Operational", L"Registered", 1, 1, L""});
        WriteNumberedLog(L"Locked", 3, Utc(2024, 3, 1));
        RegisterChannel({L"Locked", L"", 0, 1, L"O:BAG:SYD:(D;;0x1;;;WD)"});
    }
};

TEST_F(LogInfoTest, OpenLogArguments) {
    struct Case { EVT_HANDLE session; const wchar_t* path; DWORD flags; DWORD error; };
    const Case cases[] = {
        {reinterpret_cast<EVT_HANDLE>(0x20), L"Counted", EvtOpenChannelPath, ERROR_INVALID_HANDLE},
        {nullptr, nullptr, EvtOpenChannelPath, ERROR_INVALID_PARAMETER},
        {nullptr, L"Counted", 0, ERROR_INVALID_PARAMETER},
        {nullptr, L"Counted", 3, ERROR_INVALID_PARAMETER},
        {nullptr, L"Nope", EvtOpenChannelPath, 15007},
        {nullptr, L"Locked", EvtOpenChannelPath, ERROR_ACCESS_DENIED},
        {nullptr, L"relative\\file.evtx", EvtOpenFilePath, ERROR_INVALID_PARAMETER},
        {nullptr, L"C:\\no\\such.evtx", EvtOpenFilePath, ERROR_FILE_NOT_FOUND},
        {nullptr, L"Counted", EvtOpenChannelPath, 0},
    };
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        EvtHandle h(EvtOpenLog(c.session, c.path, c.flags));
        EXPECT_EQ(bool(h), c.error == 0) << (c.path ? c.path : L"(null)");
        EXPECT_EQ(GetLastError(), c.error) << (c.path ? c.path : L"(null)");
    }
}

TEST_F(LogInfoTest, RecordCounts) {
    struct Case { const wchar_t* channel; std::uint64_t count; };
    const Case cases[] = {{L"Counted", 37}, {L"Empty-Log", 0}, {L"Registered/Operational", 0}};
    for (const Case& c : cases) {
        Info i = LogInfo(c.channel, EvtLogNumberOfLogRecords);
        ASSERT_TRUE(i.ok) << c.channel << " " << i.error;
        EXPECT_EQ(i.error, DWORD(0));
        EXPECT_EQ(i.v.Type, DWORD(EvtVarTypeUInt64)) << c.channel;
        EXPECT_EQ(i.v.UInt64Val, c.count) << c.channel;
    }
    AppendLog(L"Counted", {Event(L"Counted", L"Late", 1, Utc(2024, 3, 2))});
    EXPECT_EQ(LogInfo(L"Counted", EvtLogNumberOfLogRecords).v.UInt64Val, 38u);
}

TEST_F(LogInfoTest, OtherProperties) {
    EXPECT_EQ(LogInfo(L"Counted", EvtLogOldestRecordNumber).v.UInt64Val, 1u);
    Info size = LogInfo(L"Counted", EvtLogFileSize);
    EXPECT_EQ(size.v.Type, DWORD(EvtVarTypeUInt64));
    EXPECT_GT(size.v.UInt64Val, 4096u);
    EXPECT_EQ(LogInfo(L"Counted", EvtLogLastWriteTime).v.Type, DWORD(EvtVarTypeFileTime));
    EXPECT_EQ(LogInfo(L"Counted", EvtLogFull).v.Type, DWORD(EvtVarTypeBoolean));

    EvtHandle log(EvtOpenLog(nullptr, L"Counted", EvtOpenChannelPath));
    DWORD used = kSentinel;
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtGetLogInfo(log.get(), EvtLogNumberOfLogRecords, 0, nullptr, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(used, DWORD(sizeof(EVT_VARIANT)));
    EVT_VARIANT v;
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtGetLogInfo(log.get(), EVT_LOG_PROPERTY_ID(8), sizeof(v), &v, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtGetLogInfo(nullptr, EvtLogNumberOfLogRecords, sizeof(v), &v, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(LogInfoTest, FilePathLog) {
    EvtHandle log(EvtOpenLog(nullptr, LogPath(L"Counted").c_str(), EvtOpenFilePath));
    ASSERT_TRUE(log);
    EVT_VARIANT v;
    DWORD used = 0;
    ASSERT_TRUE(EvtGetLogInfo(log.get(), EvtLogNumberOfLogRecords, sizeof(v), &v, &used));
    EXPECT_GE(v.UInt64Val, 37u);
}

}  // namespace
