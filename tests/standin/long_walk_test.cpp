// Walks over more runs of chunks than the process's run cache holds (16),
// while the log is written to: every record is listed once, in order, and
// an append costs the walk only the chunks that changed (the read-ahead and
// the cached runs of unchanged chunks are kept), so the walk reads about
// the log's size, not a multiple of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <numeric>

#include "tests/standin/fixtures.h"
#include "tests/support/test_logs.h"

using namespace standin_test;

namespace {

std::uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA ad;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &ad)) return 0;
    return (std::uint64_t(ad.nFileSizeHigh) << 32) | ad.nFileSizeLow;
}

class LongWalkTest : public testing::Test {
protected:
    // A log of each test's own, so that no run of another test's walk is
    // still in the process's cache.
    const std::wstring kChannel = [] {
        std::wstring c = L"Long-Walk-";
        for (const char* n = testing::UnitTest::GetInstance()->current_test_info()->name(); *n; ++n) c += wchar_t(*n);
        return c;
    }();

    void SetUp() override {
        ASSERT_EQ(testsupport::WriteVariedLog(kChannel, kEvents), "");
        // More runs (16 chunks each) than the run cache's 16.
        ASSERT_GT(FileSize(LogPath(kChannel)), 24u * 16 * 65536);
    }
    static constexpr std::size_t kEvents = 120000;
};

TEST_F(LongWalkTest, OldestFirstTakesInAppendsAndRereadsOnlyWhatChanged) {
    EvtHandle q(EvtQuery(nullptr, kChannel.c_str(), L"*", EvtQueryChannelPath));
    ASSERT_TRUE(q);
    std::vector<std::uint64_t> ids;
    std::uint64_t walkBytes = 0, appended = 0;
    std::uint64_t mark = BytesReadSoFar();
    for (int batch = 0;; ++batch) {
        std::vector<EvtHandle> ev;
        DWORD e = NextEvents(q.get(), 128, ev);
        if (e == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(e, DWORD(0));
        for (auto& h : ev) ids.push_back(RecordIdOf(h.get()));
        // Appends all along the walk (the writer's own reads are not the walk's).
        if (batch % 60 == 59 && appended < 2000) {
            walkBytes += BytesReadSoFar() - mark;
            AppendLog(kChannel, testsupport::MakeVariedEvents(kChannel, 100));
            appended += 100;
            mark = BytesReadSoFar();
        }
    }
    walkBytes += BytesReadSoFar() - mark;
    std::vector<std::uint64_t> want(kEvents + appended);
    std::iota(want.begin(), want.end(), 1);
    EXPECT_EQ(ids, want);
    const std::uint64_t size = FileSize(LogPath(kChannel));
    std::printf("walk read %llu bytes of a %llu-byte log, %llu events appended during it\n",
                (unsigned long long)walkBytes, (unsigned long long)size, (unsigned long long)appended);
    ASSERT_GT(walkBytes, size / 2) << "the bytes read are not seen";
    EXPECT_LT(walkBytes, size + size / 8);
}

TEST_F(LongWalkTest, NewestFirstListsEveryRecordOnceWithAnAppendInTheMiddle) {
    EvtHandle q(EvtQuery(nullptr, kChannel.c_str(), L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    ASSERT_TRUE(q);
    std::vector<std::uint64_t> ids;
    std::uint64_t walkBytes = 0, mark = BytesReadSoFar();
    for (int batch = 0;; ++batch) {
        std::vector<EvtHandle> ev;
        DWORD e = NextEvents(q.get(), 128, ev);
        if (e == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(e, DWORD(0));
        for (auto& h : ev) ids.push_back(RecordIdOf(h.get()));
        if (batch == 400) {
            walkBytes += BytesReadSoFar() - mark;
            AppendLog(kChannel, testsupport::MakeVariedEvents(kChannel, 300));
            mark = BytesReadSoFar();
        }
    }
    walkBytes += BytesReadSoFar() - mark;
    std::vector<std::uint64_t> want(kEvents);
    std::iota(want.rbegin(), want.rend(), 1);
    EXPECT_EQ(ids, want);
    // Read ahead up to the walk's end, not round to the other end of the file.
    const std::uint64_t size = FileSize(LogPath(kChannel));
    std::printf("walk read %llu bytes of a %llu-byte log\n", (unsigned long long)walkBytes, (unsigned long long)size);
    ASSERT_GT(walkBytes, size / 2) << "the bytes read are not seen";
    EXPECT_LT(walkBytes, size + size / 8);
}

}  // namespace
