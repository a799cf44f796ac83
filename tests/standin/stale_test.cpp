// A log cleared or replaced under an open result: the next EvtNext fails
// with ERROR_EVT_QUERY_RESULT_STALE; appended records are not a change of
// that kind, and a forward result picks them up.
#include <gtest/gtest.h>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr DWORD kSentinel = 0xdeadbeef;

TEST(StaleTest, ClearWhileReading) {
    WriteNumberedLog(L"Stale-Log", 300, Utc(2024, 3, 1));
    EvtHandle q(EvtQuery(nullptr, L"Stale-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    ASSERT_TRUE(q);
    std::vector<EvtHandle> ev;
    ASSERT_EQ(NextEvents(q.get(), 128, ev), DWORD(0));
    ASSERT_EQ(ev.size(), 128u);
    ClearLog(L"Stale-Log");
    for (int i = 0; i < 2; ++i) {
        EVT_HANDLE more[128];
        DWORD got = kSentinel;
        SetLastError(kSentinel);
        EXPECT_FALSE(EvtNext(q.get(), 128, more, INFINITE, 0, &got));
        EXPECT_EQ(GetLastError(), DWORD(15011));
        EXPECT_EQ(got, DWORD(0));
    }
    // Events read before the clear can still be rendered.
    EXPECT_EQ(RecordIdOf(ev[0].get()), 300u);
    // A new query sees the empty log.
    EvtHandle fresh(EvtQuery(nullptr, L"Stale-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    EXPECT_TRUE(DrainRecordIds(fresh.get()).empty());
}

TEST(StaleTest, ReplacedLog) {
    WriteNumberedLog(L"Replaced-Log", 10, Utc(2024, 3, 1));
    EvtHandle q(EvtQuery(nullptr, L"Replaced-Log", L"*", EvtQueryChannelPath));
    std::vector<EvtHandle> ev;
    ASSERT_EQ(NextEvents(q.get(), 3, ev), DWORD(0));
    WriteNumberedLog(L"Replaced-Log", 4, Utc(2025, 1, 1), L"Other-Provider");
    SetLastError(kSentinel);
    EXPECT_EQ(NextEvents(q.get(), 3, ev), DWORD(15011));
}

TEST(StaleTest, AppendIsNotStale) {
    WriteNumberedLog(L"Growing-Log", 5, Utc(2024, 3, 1));
    EvtHandle fwd(EvtQuery(nullptr, L"Growing-Log", L"*", EvtQueryChannelPath));
    EvtHandle rev(EvtQuery(nullptr, L"Growing-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    std::vector<EvtHandle> ev;
    ASSERT_EQ(NextEvents(fwd.get(), 2, ev), DWORD(0));
    ASSERT_EQ(NextEvents(rev.get(), 2, ev), DWORD(0));
    AppendLog(L"Growing-Log", {Event(L"Growing-Log", L"Late", 9, Utc(2024, 3, 2)),
                               Event(L"Growing-Log", L"Late", 9, Utc(2024, 3, 2))});
    EXPECT_EQ(DrainRecordIds(fwd.get()), (std::vector<std::uint64_t>{3, 4, 5, 6, 7}));
    EXPECT_EQ(DrainRecordIds(rev.get()), (std::vector<std::uint64_t>{3, 2, 1}));
}

// Walks of one unchanged log share the chunk-header table the first one
// read; a forward walk that takes in an append (a grown last chunk and
// new chunks) must not change what a newest-first walk opened before it
// lists, and a query opened after the append sees every record.
TEST(StaleTest, AppendWhileAnotherWalkSharesTheTable) {
    constexpr int kOld = 2000, kNew = 1500;
    WriteNumberedLog(L"Shared-Heads-Log", kOld, Utc(2024, 3, 1));
    EvtHandle fwd(EvtQuery(nullptr, L"Shared-Heads-Log", L"*", EvtQueryChannelPath));
    EvtHandle rev(EvtQuery(nullptr, L"Shared-Heads-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    std::vector<EvtHandle> ev;
    ASSERT_EQ(NextEvents(fwd.get(), 10, ev), DWORD(0));
    ASSERT_EQ(NextEvents(rev.get(), 10, ev), DWORD(0));
    ASSERT_EQ(RecordIdOf(ev.back().get()), std::uint64_t(kOld - 9));
    std::vector<evtx::EventToWrite> late;
    for (int i = 0; i < kNew; ++i) late.push_back(Event(L"Shared-Heads-Log", L"Late", 9, Utc(2024, 3, 2)));
    AppendLog(L"Shared-Heads-Log", late);
    std::vector<std::uint64_t> forward, backward, fresh;
    for (std::uint64_t id = 11; id <= kOld + kNew; ++id) forward.push_back(id);
    for (std::uint64_t id = kOld - 10; id >= 1; --id) backward.push_back(id);
    for (std::uint64_t id = kOld + kNew; id >= 1; --id) fresh.push_back(id);
    EXPECT_EQ(DrainRecordIds(fwd.get()), forward);
    EXPECT_EQ(DrainRecordIds(rev.get()), backward);
    EvtHandle after(EvtQuery(nullptr, L"Shared-Heads-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    EXPECT_EQ(DrainRecordIds(after.get()), fresh);
}

// A forward result that has reached its end, or was sought past every
// record, still takes in records appended to the chunk it ended in.
TEST(StaleTest, AppendAfterTheEndIsListed) {
    WriteNumberedLog(L"Quiet-Log", 5, Utc(2024, 3, 1));
    const wchar_t* late = L"*[System[Provider[@Name='Late']]]";
    EvtHandle drained(EvtQuery(nullptr, L"Quiet-Log", late, EvtQueryChannelPath));
    EXPECT_TRUE(DrainRecordIds(drained.get()).empty());
    EvtHandle sought(EvtQuery(nullptr, L"Quiet-Log", late, EvtQueryChannelPath));
    ASSERT_TRUE(EvtSeek(sought.get(), 0, nullptr, 0, EvtSeekRelativeToLast));
    AppendLog(L"Quiet-Log", {Event(L"Quiet-Log", L"Late", 9, Utc(2024, 3, 2))});
    EXPECT_EQ(DrainRecordIds(drained.get()), (std::vector<std::uint64_t>{6}));
    EXPECT_EQ(DrainRecordIds(sought.get()), (std::vector<std::uint64_t>{6}));
}

// A log rewritten in place with another log of the same size (the same
// number of chunks) is read afresh by the next query: neither the chunk
// header table nor the runs kept from the old one serve it.
TEST(StaleTest, SameSizeRewriteIsReadAfresh) {
    for (int round = 0; round < 3; ++round) {
        const std::wstring provider = L"Round-" + std::to_wstring(round);
        WriteNumberedLog(L"Rewritten-Log", 40, Utc(2024, 3, 1 + round), provider);
        EvtHandle q(EvtQuery(nullptr, L"Rewritten-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
        ASSERT_TRUE(q);
        std::vector<EvtHandle> ev;
        ASSERT_EQ(NextEvents(q.get(), 64, ev), DWORD(0));
        ASSERT_EQ(ev.size(), 40u);
        for (auto& h : ev) EXPECT_EQ(ProviderOf(h.get()), provider);
    }
}

// A log of many runs rewritten in place (the same size, other events)
// while the process holds a handle open (so nothing kept is let go): a
// filter of the same text lists what the file holds now, not what it made
// of the old contents.
TEST(StaleTest, SameSizeRewriteIsFilteredAfresh) {
    WriteNumberedLog(L"Other-Log", 3, Utc(2024, 3, 1));
    EvtHandle keep(EvtQuery(nullptr, L"Other-Log", L"*", EvtQueryChannelPath));
    ASSERT_TRUE(keep);
    constexpr int kEvents = 8000;  // many runs of 16 chunks
    const wchar_t* filter = L"*[System[Provider[@Name='Round-0']]]";
    for (int round = 0; round < 3; ++round) {
        WriteNumberedLog(L"Refiltered-Log", kEvents, Utc(2024, 3, 1 + round), L"Round-" + std::to_wstring(round));
        for (DWORD direction : {DWORD(EvtQueryForwardDirection), DWORD(EvtQueryReverseDirection)}) {
            EvtHandle q(EvtQuery(nullptr, L"Refiltered-Log", filter, EvtQueryChannelPath | direction));
            ASSERT_TRUE(q);
            EXPECT_EQ(DrainRecordIds(q.get()).size(), round == 0 ? std::size_t(kEvents) : 0u)
                << "round " << round << " direction " << direction;
        }
    }
}

}  // namespace
