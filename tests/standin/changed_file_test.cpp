// A log file whose bytes change under the stand-in as a copy, a restore or
// a writer's partial writes change them: cut inside a chunk (its file
// header still naming the chunks cut off), put back, and chunks appended in
// pieces.  A fresh query lists what the EVTX reader reads of the file as it
// is now, whatever was read of it before; a subscription delivers every new
// record once, however its bytes arrive, and never one it delivered before
// or one older than itself.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/standin/fixtures.h"
#include "tests/standin/listing_compare.h"
#include "tests/support/test_logs.h"

using namespace standin_test;

namespace {

constexpr std::size_t kHeader = 4096;
constexpr std::size_t kChunk = 65536;

std::vector<std::uint64_t> Listed(const std::wstring& channel, bool reverse) {
    EvtHandle q(EvtQuery(nullptr, channel.c_str(), L"*", EvtQueryChannelPath | (reverse ? EvtQueryReverseDirection : 0)));
    EXPECT_TRUE(q);
    auto ids = DrainRecordIds(q.get());
    if (reverse) std::reverse(ids.begin(), ids.end());
    return ids;
}

// The ids a pull subscription hands out now (each EvtNext looks at the log).
std::vector<std::uint64_t> Pull(EVT_HANDLE sub) { return DrainRecordIds(sub, 64); }

// A log of `count` numbered events: at least `chunks` whole chunks.
std::vector<std::uint8_t> NumberedLog(const std::wstring& channel, int count, std::size_t chunks) {
    WriteNumberedLog(channel, count, Utc(2024, 5, 1));
    auto bytes = ReadWholeFile(LogPath(channel));
    EXPECT_GE(bytes.size(), kHeader + chunks * kChunk) << "the fixture needs more events";
    return bytes;
}

// A log cut inside a chunk (its file header still naming the chunks cut
// off), listed, then put back: each fresh query lists what the file holds
// at that moment, both ways, neither a record cut off (when the whole log
// had been read before the cut) nor one short of a chunk read while it was
// cut (when it had not).
TEST(ChangedFileTest, CutInsideAChunkAndPutBackListsTheFileAsItIs) {
    const auto whole = NumberedLog(L"Cut-Log", 1400, 4);
    struct Case {
        std::size_t chunk, offset;  // the cut: this far into this chunk
        bool readFirst;             // the whole log listed before the cut
    };
    const Case cases[] = {
        {2, 30000, true},   // among its records
        {2, 30000, false},
        {1, 520, true},     // inside its first record's header
        {0, 9000, true},    // the first chunk
        {0, 9000, false},
        {3, 700, false},    // just after its first record
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cut at chunk " << c.chunk << " + " << c.offset << (c.readFirst ? ", read first" : ""));
        // A log of its own: nothing of it was read before, unless the case says so.
        const std::wstring channel = L"Cut-Log-" + std::to_wstring(round++);
        const std::wstring path = LogPath(channel);
        ASSERT_TRUE(WriteWholeFile(path, whole));
        if (c.readFirst) {
            ASSERT_EQ(Listed(channel, false), ReaderIds(whole));
            ASSERT_EQ(Listed(channel, true), ReaderIds(whole));
        }
        const std::size_t size = kHeader + c.chunk * kChunk + c.offset;
        ASSERT_TRUE(CutFile(path, size));
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(size));
        ASSERT_EQ(ReadWholeFile(path), cut);
        EXPECT_EQ(Listed(channel, false), ReaderIds(cut));
        EXPECT_EQ(Listed(channel, true), ReaderIds(cut));
        ASSERT_TRUE(WriteWholeFile(path, whole));
        EXPECT_EQ(Listed(channel, false), ReaderIds(whole));
        EXPECT_EQ(Listed(channel, true), ReaderIds(whole));
    }
}

// The same for a log whose chunks are read whole on the first walk to
// settle their order (a shadow copy's chunks of several eras): cut to
// fewer chunks, or inside one, after it was read; then put back.
TEST(ChangedFileTest, ASettledLogCutAfterItWasReadListsTheFileAsItIs) {
    const auto whole =
        ReadWholeFile(testsupport::SamplesFolder() + L"format\\2-vss_0-Microsoft-Windows-RemoteDesktopServices-RdpCoreTS%4Operational.evtx");
    ASSERT_GT(whole.size(), kHeader + 15 * kChunk);
    const std::size_t cuts[] = {kHeader + 14 * kChunk, kHeader + 7 * kChunk + 20000, kHeader + 2 * kChunk};
    int round = 0;
    for (std::size_t size : cuts) {
        SCOPED_TRACE(testing::Message() << "cut at " << size);
        const std::wstring channel = L"Settled-Cut-" + std::to_wstring(round++);
        const std::wstring path = LogPath(channel);
        ASSERT_TRUE(WriteWholeFile(path, whole));
        ASSERT_EQ(Listed(channel, false), ReaderIds(whole));
        ASSERT_EQ(Listed(channel, true), ReaderIds(whole));
        ASSERT_TRUE(CutFile(path, size));
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(size));
        EXPECT_EQ(Listed(channel, false), ReaderIds(cut));
        EXPECT_EQ(Listed(channel, true), ReaderIds(cut));
        ASSERT_TRUE(WriteWholeFile(path, whole));
        EXPECT_EQ(Listed(channel, false), ReaderIds(whole));
        EXPECT_EQ(Listed(channel, true), ReaderIds(whole));
    }
}

// Whole chunks appended to a log in two or three pieces, as a writer's
// partial writes land, with the subscriber looking after each piece: every
// new record is delivered once, in order, the tail of a chunk first seen
// half-written included.
TEST(ChangedFileTest, ChunksAppendedInPiecesArriveOnce) {
    const auto full = NumberedLog(L"Pieces-Final", 1400, 4);
    testsupport::DeleteLog(L"Pieces-Final");
    const std::vector<std::uint8_t> start(full.begin(), full.begin() + std::ptrdiff_t(kHeader + 2 * kChunk));
    const std::vector<std::uint8_t> grown(full.begin(), full.begin() + std::ptrdiff_t(kHeader + 4 * kChunk));
    const auto before = ReaderIds(start);
    auto added = ReaderIds(grown);
    added.erase(added.begin(), added.begin() + std::ptrdiff_t(before.size()));
    ASSERT_GT(added.size(), 200u);
    // Where the pieces of chunks 2 and 3 end, as offsets into the chunk
    // (the last piece ends with the chunk).
    const std::vector<std::vector<std::size_t>> cases = {
        {30000},        // two pieces, the first ending among the records
        {9000, 41000},  // three pieces
        {300, 20000},   // the first piece ends inside the chunk header
        {520, 600},     // ... inside the first record's header, then just past it
    };
    int round = 0;
    for (const auto& cuts : cases) {
        SCOPED_TRACE(testing::Message() << "case " << round);
        const std::wstring channel = L"Pieces-" + std::to_wstring(round++);
        const std::wstring path = LogPath(channel);
        ASSERT_TRUE(WriteWholeFile(path, start));
        Signal s;
        EvtHandle sub(EvtSubscribe(nullptr, s.get(), channel.c_str(), L"*", nullptr, nullptr, nullptr,
                                   EvtSubscribeToFutureEvents));
        ASSERT_TRUE(sub);
        EXPECT_TRUE(Pull(sub.get()).empty());
        // And an oldest-first query that has listed what there was: it
        // takes in the appended records as they land.
        EvtHandle walk(EvtQuery(nullptr, channel.c_str(), L"*", EvtQueryChannelPath));
        ASSERT_EQ(DrainRecordIds(walk.get()), before);
        std::vector<std::uint64_t> got, listed;
        for (std::size_t chunk = 2; chunk < 4; ++chunk) {
            std::size_t from = kHeader + chunk * kChunk;
            std::vector<std::size_t> ends;
            for (std::size_t cut : cuts) ends.push_back(kHeader + chunk * kChunk + cut);
            ends.push_back(kHeader + (chunk + 1) * kChunk);
            for (std::size_t to : ends) {
                ASSERT_TRUE(WriteFileRange(path, full, from, to));
                from = to;
                auto ids = Pull(sub.get());
                got.insert(got.end(), ids.begin(), ids.end());
                ids = DrainRecordIds(walk.get());
                listed.insert(listed.end(), ids.begin(), ids.end());
            }
        }
        EXPECT_EQ(got, added);
        EXPECT_EQ(listed, added);
    }
}

// A log cut (inside a chunk, at a chunk's start, to its file header alone)
// and put back, again and again, under a subscription: nothing is
// delivered for it, neither the records left nor those put back, and the
// events written after it are delivered once each.  A log cleared and
// written anew still delivers its new records, whose ids start again.
TEST(ChangedFileTest, ShrinkAndRestoreDeliversOnlyNewRecords) {
    const std::wstring channel = L"Shrunk-Log";
    const std::wstring path = LogPath(channel);
    const auto whole = NumberedLog(channel, 1400, 4);
    const std::uint64_t newest = ReaderIds(whole).back();
    for (DWORD flags : {DWORD(EvtSubscribeToFutureEvents), DWORD(EvtSubscribeStartAtOldestRecord)}) {
        SCOPED_TRACE(testing::Message() << "flags " << flags);
        ASSERT_TRUE(WriteWholeFile(path, whole));
        Signal s;
        EvtHandle sub(EvtSubscribe(nullptr, s.get(), channel.c_str(), L"*", nullptr, nullptr, nullptr, flags));
        ASSERT_TRUE(sub);
        auto first = Pull(sub.get());
        EXPECT_EQ(first, flags == EvtSubscribeToFutureEvents ? std::vector<std::uint64_t>{} : ReaderIds(whole));
        const std::size_t cuts[] = {kHeader + 2 * kChunk + 30000, kHeader + 1 * kChunk, kHeader + 3 * kChunk + 700,
                                    kHeader, kHeader + 520};
        for (std::size_t size : cuts) {
            SCOPED_TRACE(testing::Message() << "cut to " << size);
            ASSERT_TRUE(CutFile(path, size));
            EXPECT_EQ(Pull(sub.get()), std::vector<std::uint64_t>{});
            ASSERT_TRUE(WriteWholeFile(path, whole));
            EXPECT_EQ(Pull(sub.get()), std::vector<std::uint64_t>{});
        }
        AppendLog(channel, {Event(channel, L"Late", 9, Utc(2024, 6, 1)), Event(channel, L"Late", 9, Utc(2024, 6, 2))});
        EXPECT_EQ(Pull(sub.get()), (std::vector<std::uint64_t>{newest + 1, newest + 2}));
        ClearLog(channel);
        EXPECT_EQ(Pull(sub.get()), std::vector<std::uint64_t>{});
        AppendLog(channel, {Event(channel, L"Anew", 9, Utc(2024, 7, 1)), Event(channel, L"Anew", 9, Utc(2024, 7, 2))});
        EXPECT_EQ(Pull(sub.get()), (std::vector<std::uint64_t>{1, 2}));
    }
}

// The file's write time set (a clock that runs ahead, or a write in the
// same tick of the file system's clock as the one before it).
void SetWriteTime(const std::wstring& path, std::uint64_t time) {
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME ft{DWORD(time), DWORD(time >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
}

// Records written inside the newest chunk (the file's size stays) while
// its write time says nothing changed, as when two writes land in one tick
// of the file system's clock: a subscription and an oldest-first query
// that looked in between still take them in.
TEST(ChangedFileTest, AWriteTheWriteTimeDoesNotShowIsSeen) {
    const std::wstring channel = L"Same-Tick-Log";
    const std::wstring path = LogPath(channel);
    WriteNumberedLog(channel, 10, Utc(2024, 5, 1));
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ahead = ((std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime) + 3600 * 10000000ull;
    SetWriteTime(path, ahead);
    const auto size = ReadWholeFile(path).size();
    Signal s;
    EvtHandle sub(EvtSubscribe(nullptr, s.get(), channel.c_str(), L"*", nullptr, nullptr, nullptr, EvtSubscribeToFutureEvents));
    EvtHandle walk(EvtQuery(nullptr, channel.c_str(), L"*", EvtQueryChannelPath));
    ASSERT_TRUE(sub && walk);
    EXPECT_TRUE(Pull(sub.get()).empty());
    EXPECT_EQ(DrainRecordIds(walk.get()).size(), 10u);
    AppendLog(channel, {Event(channel, L"Late", 9, Utc(2024, 6, 1)), Event(channel, L"Late", 9, Utc(2024, 6, 2))});
    SetWriteTime(path, ahead);
    ASSERT_EQ(ReadWholeFile(path).size(), size);
    EXPECT_EQ(Pull(sub.get()), (std::vector<std::uint64_t>{11, 12}));
    EXPECT_EQ(DrainRecordIds(walk.get()), (std::vector<std::uint64_t>{11, 12}));
}

}  // namespace

namespace {

// A wrapped shadow copy (its oldest chunk in the middle of the file), read
// whole, then cut back to whole chunks in place or written anew, the chunks
// cut off holding records from the middle of the listing: a fresh query
// of the file lists what it holds now, both ways, and the walk ends as any
// walk does, not as a stale result.
TEST(ChangedFileTest, WrappedLogCutToWholeChunksListsWhatItHolds) {
    struct Case {
        const wchar_t* sample;
        std::size_t chunks;  // kept
        bool rewritten;      // written anew (else cut in place)
    };
    const Case cases[] = {
        {L"format\\E_ShadowCopy6_windows_system32_winevt_logs_Microsoft-Windows-CAPI2%4Operational.evtx", 14, true},
        {L"format\\E_ShadowCopy6_windows_system32_winevt_logs_Microsoft-Windows-CAPI2%4Operational.evtx", 14, false},
        {L"format\\E_ShadowCopy6_windows_system32_winevt_logs_Microsoft-Windows-CAPI2%4Operational.evtx", 11, false},
    };
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    // A query of another log held open, as a viewer holds its queries: the
    // runs read stay kept between the walks (with no handle open they go).
    EvtHandle held(EvtQuery(nullptr, (testsupport::SamplesFolder() + L"format\\security.evtx").c_str(), L"*",
                            EvtQueryFilePath));
    ASSERT_TRUE(held);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(c.sample)) << " cut to " << c.chunks
                                        << " chunks" << (c.rewritten ? ", written anew" : ", in place"));
        const auto whole = ReadWholeFile(testsupport::SamplesFolder() + c.sample);
        const std::wstring path = std::wstring(temp) + L"wrapped-cut-" + std::to_wstring(round++) + L".evtx";
        ASSERT_TRUE(WriteWholeFile(path, whole));
        DWORD e = 0;
        ASSERT_EQ(ApiListing(path, false, &e).size(), ReaderListing(whole).size());
        ASSERT_EQ(ApiListing(path, true, &e).size(), ReaderListing(whole).size());
        const std::size_t size = kHeader + c.chunks * kChunk;
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(size));
        ASSERT_TRUE(c.rewritten ? WriteWholeFile(path, cut) : CutFile(path, size));
        const auto expected = ReaderListing(cut);
        DWORD fe = 0, re = 0;
        const auto fwd = ApiListing(path, false, &fe);
        auto rev = ApiListing(path, true, &re);
        std::reverse(rev.begin(), rev.end());
        EXPECT_EQ(fe, DWORD(0));
        EXPECT_EQ(re, DWORD(0));
        EXPECT_EQ(fwd.size(), expected.size());
        EXPECT_TRUE(fwd == expected) << "oldest first";
        EXPECT_TRUE(rev == expected) << "newest first";
        DeleteFileW(path.c_str());
    }
}

}  // namespace
