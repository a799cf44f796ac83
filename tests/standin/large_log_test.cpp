// Newest-first listing of a log larger than the part read for the first
// screen: the listing runs on without a seam into the rest of the file, and
// a clear or an append during the first part is handled as for any log.
#include <gtest/gtest.h>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr int kEvents = 40000;  // well over the newest chunks read first

class LargeLogTest : public ::testing::Test {
protected:
    void SetUp() override { WriteNumberedLog(L"Large-Log", kEvents, Utc(2024, 3, 1)); }
};

std::vector<std::uint64_t> Descending(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> v;
    for (std::uint64_t i = from; i >= to && i > 0; --i) v.push_back(i);
    return v;
}

TEST_F(LargeLogTest, ReverseListingIsWhole) {
    EvtHandle q(EvtQuery(nullptr, L"Large-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    ASSERT_TRUE(q);
    ASSERT_TRUE(EvtSeek(q.get(), 0, nullptr, 0, EvtSeekRelativeToFirst));
    EXPECT_EQ(DrainRecordIds(q.get()), Descending(kEvents, 1));
}

TEST_F(LargeLogTest, SeeksReachPastTheFirstPart) {
    struct Case { LONGLONG pos; DWORD flags; std::uint64_t next; };
    const Case cases[] = {
        {30000, EvtSeekRelativeToFirst, kEvents - 30000},
        {0, EvtSeekRelativeToLast, 1},
        {-5, EvtSeekRelativeToLast, 6},
    };
    for (const Case& c : cases) {
        EvtHandle q(EvtQuery(nullptr, L"Large-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
        ASSERT_TRUE(EvtSeek(q.get(), c.pos, nullptr, 0, c.flags)) << GetLastError();
        std::vector<EvtHandle> ev;
        ASSERT_EQ(NextEvents(q.get(), 1, ev), DWORD(0));
        EXPECT_EQ(RecordIdOf(ev[0].get()), c.next) << c.pos;
    }
    EvtHandle q(EvtQuery(nullptr, L"Large-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    EvtHandle bm(EvtCreateBookmark(L"<BookmarkList><Bookmark Channel='Large-Log' RecordId='17' IsCurrent='true'/></BookmarkList>"));
    ASSERT_TRUE(EvtSeek(q.get(), 1, bm.get(), 0, EvtSeekRelativeToBookmark | EvtSeekStrict));
    EXPECT_EQ(DrainRecordIds(q.get()), Descending(16, 1));
}

TEST_F(LargeLogTest, FilteredListing) {
    const wchar_t* q = L"*[System[EventRecordID<=3 or EventRecordID>=39999]]";
    EvtHandle h(EvtQuery(nullptr, L"Large-Log", q, EvtQueryChannelPath | EvtQueryReverseDirection));
    ASSERT_TRUE(h);
    EXPECT_EQ(DrainRecordIds(h.get()), (std::vector<std::uint64_t>{40000, 39999, 3, 2, 1}));
}

TEST_F(LargeLogTest, ClearDuringTheFirstPartIsStale) {
    EvtHandle q(EvtQuery(nullptr, L"Large-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    std::vector<EvtHandle> ev;
    ASSERT_EQ(NextEvents(q.get(), 128, ev), DWORD(0));
    ClearLog(L"Large-Log");
    EXPECT_EQ(NextEvents(q.get(), 128, ev), DWORD(15011));
}

TEST_F(LargeLogTest, AppendDuringTheFirstPartIsNot) {
    EvtHandle q(EvtQuery(nullptr, L"Large-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    std::vector<EvtHandle> ev;
    ASSERT_EQ(NextEvents(q.get(), 128, ev), DWORD(0));
    AppendLog(L"Large-Log", {Event(L"Large-Log", L"Late", 1, Utc(2025, 1, 1))});
    EXPECT_EQ(DrainRecordIds(q.get()), Descending(kEvents - 128, 1));
}

// A subscription to a large log looks only at its newest chunks for what
// was appended, and still sees a log that was cleared and written again.
TEST_F(LargeLogTest, SubscriptionSeesAppendsAndRewrites) {
    HANDLE signal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EvtHandle sub(EvtSubscribe(nullptr, signal, L"Large-Log", L"*", nullptr, nullptr, nullptr, EvtSubscribeToFutureEvents));
    ASSERT_TRUE(sub);
    std::vector<EvtHandle> ev;
    EXPECT_EQ(NextEvents(sub.get(), 16, ev), DWORD(ERROR_NO_MORE_ITEMS));
    AppendLog(L"Large-Log", {Event(L"Large-Log", L"Late", 1, Utc(2025, 1, 1))});
    ASSERT_EQ(WaitForSingleObject(signal, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(DrainRecordIds(sub.get(), 16), (std::vector<std::uint64_t>{kEvents + 1}));

    ResetEvent(signal);
    WriteNumberedLog(L"Large-Log", 3, Utc(2025, 2, 1), L"Rewritten");
    ASSERT_EQ(WaitForSingleObject(signal, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(DrainRecordIds(sub.get(), 16), (std::vector<std::uint64_t>{1, 2, 3}));
    CloseHandle(signal);
}

}  // namespace
