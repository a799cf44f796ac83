// Newest-first listing of a log larger than the part read for the first
// screen: the listing runs on without a seam into the rest of the file, and
// a clear or an append during the first part is handled as for any log.
#include <gtest/gtest.h>

#include <algorithm>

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

// Past the first runs the walk reads the next ones ahead of the cursor; a
// log rewritten meanwhile (same record ids, other events) must not be
// listed on from the runs read before.
TEST_F(LargeLogTest, RewriteWhileReadingAheadIsStale) {
    EvtHandle q(EvtQuery(nullptr, L"Large-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    std::vector<EvtHandle> ev;
    for (int batch = 0; batch < 150; ++batch) ASSERT_EQ(NextEvents(q.get(), 128, ev), DWORD(0));
    EXPECT_EQ(RecordIdOf(ev.back().get()), std::uint64_t(kEvents - 150 * 128 + 1));
    WriteNumberedLog(L"Large-Log", kEvents, Utc(2024, 6, 1));
    EXPECT_EQ(NextEvents(q.get(), 128, ev), DWORD(15011));
}

// Walks of one log at the same time, in both directions, share the runs
// read and read ahead; each lists the whole log in its own order.
TEST_F(LargeLogTest, InterleavedWalksAreEachWhole) {
    EvtHandle back(EvtQuery(nullptr, L"Large-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    EvtHandle fore(EvtQuery(nullptr, L"Large-Log", L"*", EvtQueryChannelPath | EvtQueryForwardDirection));
    ASSERT_TRUE(back && fore);
    std::vector<std::uint64_t> backIds, foreIds;
    for (bool more = true; more;) {
        more = false;
        for (auto [q, ids] : {std::pair{back.get(), &backIds}, std::pair{fore.get(), &foreIds}}) {
            std::vector<EvtHandle> ev;
            DWORD e = NextEvents(q, 128, ev);
            if (e == ERROR_NO_MORE_ITEMS) continue;
            ASSERT_EQ(e, DWORD(0));
            for (auto& h : ev) ids->push_back(RecordIdOf(h.get()));
            more = true;
        }
    }
    EXPECT_EQ(backIds, Descending(kEvents, 1));
    std::vector<std::uint64_t> ascending = Descending(kEvents, 1);
    std::reverse(ascending.begin(), ascending.end());
    EXPECT_EQ(foreIds, ascending);
}

TEST_F(LargeLogTest, AppendDuringTheFirstPartIsNot) {
    EvtHandle q(EvtQuery(nullptr, L"Large-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    std::vector<EvtHandle> ev;
    ASSERT_EQ(NextEvents(q.get(), 128, ev), DWORD(0));
    AppendLog(L"Large-Log", {Event(L"Large-Log", L"Late", 1, Utc(2025, 1, 1))});
    EXPECT_EQ(DrainRecordIds(q.get()), Descending(kEvents - 128, 1));
}

// The count comes from the chunk headers; it is what a listing lists, and
// follows appends.
TEST_F(LargeLogTest, CountAgreesWithTheListing) {
    EXPECT_EQ(ChannelRecordCount(L"Large-Log"), std::uint64_t(kEvents));
    AppendLog(L"Large-Log", {Event(L"Large-Log", L"Late", 1, Utc(2025, 1, 1))});
    EXPECT_EQ(ChannelRecordCount(L"Large-Log"), std::uint64_t(kEvents + 1));
}

// Oldest first, records appended while the result is open come at its
// end, both in the chunk that was newest and in chunks added after it.
TEST_F(LargeLogTest, ForwardListingTakesInAppends) {
    EvtHandle q(EvtQuery(nullptr, L"Large-Log", L"*", EvtQueryChannelPath));
    std::vector<EvtHandle> ev;
    ASSERT_EQ(NextEvents(q.get(), 39990, ev), DWORD(0));
    ASSERT_EQ(RecordIdOf(ev.back().get()), 39990u);
    std::vector<evtx::EventToWrite> late;
    for (int i = 0; i < 1000; ++i) late.push_back(Event(L"Large-Log", L"Late", 1, Utc(2025, 1, 1) + i));
    AppendLog(L"Large-Log", late);
    std::vector<std::uint64_t> want;
    for (std::uint64_t id = 39991; id <= kEvents + 1000; ++id) want.push_back(id);
    EXPECT_EQ(DrainRecordIds(q.get()), want);
}

// A record is found by its id from a result that has read nothing yet, in
// every part of the log, as the viewer re-opens an event it describes.
TEST_F(LargeLogTest, BookmarksFindRecordsAnywhere) {
    for (std::uint64_t id : {1ull, 12345ull, 30001ull, std::uint64_t(kEvents)}) {
        for (DWORD direction : {DWORD(EvtQueryForwardDirection), DWORD(EvtQueryReverseDirection)}) {
            std::wstring xml = L"<BookmarkList><Bookmark Channel='Large-Log' RecordId='" + std::to_wstring(id) +
                               L"' IsCurrent='true'/></BookmarkList>";
            EvtHandle bm(EvtCreateBookmark(xml.c_str()));
            EvtHandle q(EvtQuery(nullptr, L"Large-Log", L"*", EvtQueryChannelPath | direction));
            ASSERT_TRUE(EvtSeek(q.get(), 0, bm.get(), 0, EvtSeekRelativeToBookmark | EvtSeekStrict)) << id;
            std::vector<EvtHandle> ev;
            ASSERT_EQ(NextEvents(q.get(), 2, ev), DWORD(0)) << id;
            EXPECT_EQ(RecordIdOf(ev[0].get()), id);
            if (ev.size() > 1) EXPECT_EQ(RecordIdOf(ev[1].get()), direction == EvtQueryReverseDirection ? id - 1 : id + 1);
        }
    }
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
