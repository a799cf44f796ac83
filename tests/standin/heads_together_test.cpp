// Walks of one log that begin at the same moment read its chunk headers
// together (each a share of them, through its own handle) and take one
// table.  Whatever share each read, every walk lists what the EVTX reader
// lists, both ways, the record count agrees, and a subscription begun among
// them starts after the newest record: on logs whose file header names
// another chunk as the newest, that wrapped, whose chunk headers fail or
// lie about their first record, or whose chunks claim the same ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "evtx/crc32.h"
#include "tests/standin/fixtures.h"
#include "tests/standin/listing_compare.h"

using namespace standin_test;

namespace {

constexpr std::size_t kHeaderBlock = 0x1000;
constexpr std::size_t kChunk = 0x10000;
constexpr int kEvents = 40000;  // well over a hundred chunks
constexpr int kThreads = 8;
constexpr int kRounds = 3;
constexpr std::size_t kLargeChunks = 2100;  // over 2,048
constexpr std::size_t kFirstPage = 3000;

void Put64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
void Put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
std::uint64_t Get64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
std::size_t ChunksIn(const std::vector<std::uint8_t>& f) { return (f.size() - kHeaderBlock) / kChunk; }
std::uint8_t* ChunkAt(std::vector<std::uint8_t>& f, std::size_t k) { return &f[kHeaderBlock + k * kChunk]; }
void ResealFileHeader(std::vector<std::uint8_t>& f) { Put32(&f[124], evtx::Crc32(f.data(), 120)); }
void ResealChunkHeader(std::uint8_t* c) { Put32(c + 124, evtx::Crc32(c + 128, 512 - 128, evtx::Crc32(c, 120))); }

struct Layout {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // A large log: records 1..records, of which the walks list the first
    // kFirstPage either way.
    std::uint64_t records = 0;
};

// The plain log's chunks again and again, each copy's record ids moved on
// past the ids before it (chunk headers, records and checksums redone): a
// log of many chunks, every record its own.
std::vector<std::uint8_t> Repeated(const std::vector<std::uint8_t>& plain, std::size_t copies) {
    const std::size_t n = ChunksIn(plain);
    const std::uint64_t ids = Get64(&plain[kHeaderBlock + (n - 1) * kChunk] + 32);
    std::vector<std::uint8_t> out(plain.begin(), plain.begin() + std::ptrdiff_t(kHeaderBlock));
    out.resize(kHeaderBlock + copies * n * kChunk);
    for (std::size_t c = 0; c < copies; ++c) {
        for (std::size_t k = 0; k < n; ++k) {
            std::uint8_t* p = ChunkAt(out, c * n + k);
            std::memcpy(p, &plain[kHeaderBlock + k * kChunk], kChunk);
            const std::uint64_t delta = c * ids;
            for (std::size_t at : {8, 16, 24, 32}) Put64(p + at, Get64(p + at) + delta);
            std::uint32_t free = 0;
            std::memcpy(&free, p + 48, 4);
            for (std::size_t o = 512; o + 24 <= free;) {
                std::uint32_t size = 0;
                std::memcpy(&size, p + o + 4, 4);
                if (size < 24 || o + size > free) break;
                // The id in the record's header, and as its event shows it
                // (the EventRecordID value in its binary XML).
                const std::uint64_t id = Get64(p + o + 8);
                for (std::size_t at = o + 24; at + 8 <= o + size; ++at)
                    if (Get64(p + at) == id) Put64(p + at, id + delta);
                Put64(p + o + 8, id + delta);
                o += size;
            }
            Put32(p + 52, evtx::Crc32(p + 512, free - 512));
            ResealChunkHeader(p);
        }
    }
    Put64(&out[16], copies * n - 1);
    Put64(&out[24], copies * ids + 1);
    ResealFileHeader(out);
    return out;
}

// Every layout is written in turn as this one log, so a run the process
// read of one (and keeps) is not what the next holds at that place.
constexpr const wchar_t* kChannel = L"Together";

std::vector<Layout> Layouts() {
    WriteNumberedLog(L"Together-Plain", kEvents, Utc(2024, 6, 1));
    const auto plain = ReadWholeFile(LogPath(L"Together-Plain"));
    const std::size_t n = ChunksIn(plain);
    std::vector<Layout> out;
    out.push_back({"plain", plain});

    // The file header names a chunk in the middle as the newest, with the
    // next record id that follows it, its checksum redone.
    auto lying = plain;
    Put64(&lying[16], n / 2);
    Put64(&lying[24], Get64(ChunkAt(lying, n / 2) + 32) + 1);
    ResealFileHeader(lying);
    out.push_back({"file header names another chunk", lying});

    // Wrapped: the oldest chunk a third of the way in, the newest before it.
    auto wrapped = plain;
    const std::size_t r = n / 3;
    for (std::size_t k = 0; k < n; ++k)
        std::memcpy(ChunkAt(wrapped, (k + r) % n), &plain[kHeaderBlock + k * kChunk], kChunk);
    Put64(&wrapped[8], r);
    Put64(&wrapped[16], (r + n - 1) % n);
    ResealFileHeader(wrapped);
    out.push_back({"wrapped", wrapped});

    // The newest chunk's header fails (read for its records' ids), and so
    // does one in the middle.
    auto failing = plain;
    ChunkAt(failing, n - 1)[64] ^= 0x5a;
    ChunkAt(failing, n / 2)[64] ^= 0x5a;
    out.push_back({"chunk headers fail", failing});

    // A chunk header that declares a first record later than its own, its
    // checksum redone: the log is read whole and settled.
    auto moved = plain;
    Put64(ChunkAt(moved, n - 3) + 24, Get64(ChunkAt(moved, n - 3) + 24) + 5);
    ResealChunkHeader(ChunkAt(moved, n - 3));
    out.push_back({"a chunk header lies about its first id", moved});

    // The newest chunk copied over one in the middle: two chunks claim its ids.
    auto twice = plain;
    std::memcpy(ChunkAt(twice, n / 2), &plain[kHeaderBlock + (n - 1) * kChunk], kChunk);
    out.push_back({"two chunks claim the same ids", twice});

    // Large enough for the reading's helper thread, which reads the run the
    // file header names as the newest before the table is whole: the header
    // naming the newest chunk, and naming the oldest (a run no walk starts
    // with).
    const std::size_t copies = kLargeChunks / n + 1;
    const std::uint64_t records = copies * Get64(&plain[kHeaderBlock + (n - 1) * kChunk] + 32);
    auto large = Repeated(plain, copies);
    out.push_back({"large", large, records});
    Put64(&large[16], 0);
    ResealFileHeader(large);
    out.push_back({"large, the file header names the oldest chunk", std::move(large), records});
    return out;
}

// What each thread of a round did.
struct Outcome {
    std::vector<std::uint64_t> ids;  // a walk's listing
    std::uint64_t count = 0;         // a record count
    EvtHandle subscription;          // a pull subscription to future events
    DWORD subscribeError = 0;
};

// One round: the log written afresh (a new write time, so no table is kept
// for it), then every thread's first call at once: newest-first walks,
// oldest-first walks, record counts and subscriptions in turn.
std::vector<Outcome> Round(const Layout& layout, const Signal& signal) {
    EXPECT_TRUE(WriteWholeFile(LogPath(kChannel), layout.bytes));
    std::vector<Outcome> out(kThreads);
    std::atomic<int> ready{0};
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            WaitForSingleObject(go, INFINITE);
            Outcome& o = out[std::size_t(t)];
            switch (t % 4) {
            case 0:
            case 1: {
                const DWORD flags = EvtQueryChannelPath | (t % 4 == 0 ? EvtQueryReverseDirection : 0);
                EvtHandle q(EvtQuery(nullptr, kChannel, L"*", flags));
                if (q && !layout.records) o.ids = DrainRecordIds(q.get());
                std::vector<EvtHandle> batch;
                while (q && layout.records && o.ids.size() < kFirstPage && NextEvents(q.get(), 100, batch) == 0) {
                    for (const auto& e : batch) o.ids.push_back(RecordIdOf(e.get()));
                    batch.clear();
                }
                break;
            }
            case 2:
                o.count = ChannelRecordCount(kChannel);
                break;
            default:
                o.subscription = EvtHandle(EvtSubscribe(nullptr, signal.get(), kChannel, L"*", nullptr, nullptr,
                                                        nullptr, EvtSubscribeToFutureEvents));
                if (!o.subscription) o.subscribeError = GetLastError();
            }
        });
    }
    while (ready < kThreads) Sleep(0);
    Sleep(5);  // every thread at the gate
    SetEvent(go);
    for (auto& th : threads) th.join();
    CloseHandle(go);
    return out;
}

TEST(HeadsTogether, EveryWalkListsWhatTheReaderLists) {
    const Signal signal;
    for (const Layout& layout : Layouts()) {
        std::vector<std::uint64_t> oldest, newest;
        std::uint64_t count = layout.records;
        if (layout.records) {
            for (std::uint64_t id = 1; id <= kFirstPage; ++id) oldest.push_back(id);
            for (std::uint64_t id = layout.records; id > layout.records - kFirstPage; --id) newest.push_back(id);
        } else {
            oldest = ReaderIds(layout.bytes);
            ASSERT_GT(oldest.size(), std::size_t(kEvents / 2)) << layout.name;
            newest.assign(oldest.rbegin(), oldest.rend());
            count = oldest.size();
        }
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(layout.name) + ", round " + std::to_string(round));
            std::vector<Outcome> out = Round(layout, signal);
            for (int t = 0; t < kThreads; ++t) {
                Outcome& o = out[std::size_t(t)];
                switch (t % 4) {
                case 0: EXPECT_EQ(o.ids, newest) << "thread " << t; break;
                case 1: EXPECT_EQ(o.ids, oldest) << "thread " << t; break;
                case 2: EXPECT_EQ(o.count, count) << "thread " << t; break;
                default: {
                    // Begun after the newest record: nothing already in the log
                    // is new to it.
                    ASSERT_TRUE(o.subscription) << o.subscribeError;
                    std::vector<EvtHandle> fresh;
                    EXPECT_EQ(NextEvents(o.subscription.get(), 16, fresh), DWORD(ERROR_NO_MORE_ITEMS)) << "thread " << t;
                    EXPECT_TRUE(fresh.empty()) << "first new: " << (fresh.empty() ? 0 : RecordIdOf(fresh[0].get()));
                }
                }
            }
        }
    }
}

TEST(HeadsTogether, SubscriptionBegunAmongWalksGetsEveryAppendedEvent) {
    const Signal signal;
    WriteNumberedLog(L"Together-Append", kEvents, Utc(2024, 7, 1));
    const Layout layout{"appended", ReadWholeFile(LogPath(L"Together-Append"))};
    std::vector<Outcome> out = Round(layout, signal);
    std::vector<evtx::EventToWrite> more;
    for (int i = 0; i < 300; ++i)
        more.push_back(Event(kChannel, L"Numbered-Provider", 7, Utc(2024, 7, 2) + std::uint64_t(i) * 10000000));
    AppendLog(kChannel, more);
    for (int t = 3; t < kThreads; t += 4) {
        ASSERT_TRUE(out[std::size_t(t)].subscription);
        std::vector<std::uint64_t> got = DrainRecordIds(out[std::size_t(t)].subscription.get(), 64);
        std::vector<std::uint64_t> want;
        for (std::uint64_t id = kEvents + 1; id <= kEvents + 300; ++id) want.push_back(id);
        EXPECT_EQ(got, want) << "thread " << t;
    }
}

}  // namespace
