// EvtClearLog: arguments, the clear-access check, the backup copy, and what
// readers of the log see afterwards.
#include <gtest/gtest.h>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr DWORD kSentinel = 0xdeadbeef;

class ClearLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteNumberedLog(L"Clear-Log", 20, Utc(2024, 3, 1));
        WriteNumberedLog(L"No-Clear", 2, Utc(2024, 3, 1));
        // Everyone may read, nobody may clear.
        RegisterChannel({L"No-Clear", L"", 0, 1, L"O:BAG:SYD:(A;;0x1;;;WD)"});
        DeleteFileW(L"C:\\users\\clear-backup.evtx");
    }
};

TEST_F(ClearLogTest, ArgumentLadder) {
    struct Case { EVT_HANDLE session; const wchar_t* channel; const wchar_t* target; DWORD flags; DWORD error; };
    const Case cases[] = {
        {reinterpret_cast<EVT_HANDLE>(0x40), L"Clear-Log", nullptr, 0, ERROR_INVALID_HANDLE},
        {nullptr, nullptr, nullptr, 0, ERROR_INVALID_PARAMETER},
        {nullptr, L"Clear-Log", nullptr, 1, ERROR_INVALID_PARAMETER},
        {nullptr, L"No-Such", nullptr, 0, 15007},
        {nullptr, L"..\\Clear-Log", nullptr, 0, 15007},
        {nullptr, L"No-Clear", nullptr, 0, ERROR_ACCESS_DENIED},
        {nullptr, L"Clear-Log", L"relative.evtx", 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        EXPECT_FALSE(EvtClearLog(c.session, c.channel, c.target, c.flags)) << (c.channel ? c.channel : L"(null)");
        EXPECT_EQ(GetLastError(), c.error) << (c.channel ? c.channel : L"(null)");
    }
    EvtHandle q(EvtQuery(nullptr, L"No-Clear", L"*", EvtQueryChannelPath));
    EXPECT_EQ(DrainRecordIds(q.get()).size(), 2u);  // untouched
}

TEST_F(ClearLogTest, ClearsWithBackupAndReadersSeeIt) {
    EvtHandle open(EvtQuery(nullptr, L"Clear-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    std::vector<EvtHandle> ev;
    ASSERT_EQ(NextEvents(open.get(), 5, ev), DWORD(0));

    SetLastError(kSentinel);
    ASSERT_TRUE(EvtClearLog(nullptr, L"Clear-Log", L"C:\\users\\clear-backup.evtx", 0));
    EXPECT_EQ(GetLastError(), DWORD(0));
    EXPECT_EQ(NextEvents(open.get(), 5, ev), DWORD(15011));
    EvtHandle fresh(EvtQuery(nullptr, L"Clear-Log", L"*", EvtQueryChannelPath));
    EXPECT_TRUE(DrainRecordIds(fresh.get()).empty());
    EvtHandle backup(EvtQuery(nullptr, L"C:\\users\\clear-backup.evtx", L"*", EvtQueryFilePath));
    ASSERT_TRUE(backup);
    EXPECT_EQ(DrainRecordIds(backup.get()).size(), 20u);

    // The backup is never overwritten.
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtClearLog(nullptr, L"Clear-Log", L"C:\\users\\clear-backup.evtx", 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
}

}  // namespace
