// Files changing under the stand-in, as a benchmark run by hand through the
// DLL under Wine: one log of N varied events (default 60,000, about 260
// chunks) changed in place again and again, and after each change what a
// fresh query lists, both ways, held against what the EVTX reader reads of
// the file's bytes at that moment; and subscriptions over logs changed so,
// their deliveries held against the records that were new.
//
//   cmake/wine-run.sh build/win64/tests/standin/standin_bench_changes.exe [events] [rounds] [seed]
//
// The kinds of change:
//   cut      the log (read before by walks in both directions, or a copy not
//            read before, in turns) is cut at a random place inside a chunk (its file header still names the
//            chunks cut off), listed, put back, listed again: records listed
//            that the file no longer holds (ghosts) and records it holds
//            that were not listed (lost), after the cut and after the put-back.
//   pieces   whole chunks appended in two or three pieces each, as a
//            writer's partial writes land, under a pull subscription and an
//            oldest-first query that look after every piece; and the same
//            chunks appended whole, for comparison: new records delivered,
//            lost and delivered twice.
//   shrink   a log under a pull subscription cut at a random place and put
//            back, `rounds` times, then two events appended: records
//            delivered that are not those two (old ones again), and the two
//            lost.
#include <windows.h>
#include <winevt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/standin/fixtures.h"
#include "tests/standin/listing_compare.h"
#include "tests/support/test_logs.h"

using namespace standin_test;

namespace {

constexpr std::size_t kHeader = 4096;
constexpr std::size_t kChunk = 65536;

std::vector<std::uint64_t> Listed(const std::wstring& channel, bool reverse) {
    EvtHandle q(EvtQuery(nullptr, channel.c_str(), L"*", EvtQueryChannelPath | (reverse ? EvtQueryReverseDirection : 0)));
    return q ? DrainRecordIds(q.get()) : std::vector<std::uint64_t>{};
}

// Listed against expected, as multisets: the ones listed beyond it and the
// ones missing.
struct Diff {
    std::size_t extra = 0, missing = 0;
    void Add(std::vector<std::uint64_t> expected, std::vector<std::uint64_t> got) {
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        std::vector<std::uint64_t> d;
        std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(d));
        extra += d.size();
        d.clear();
        std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(d));
        missing += d.size();
    }
};

// A chunk boundary is no cut inside a chunk: at least past its header.
std::size_t CutInsideAChunk(std::size_t size, std::mt19937_64& rng) {
    const std::size_t chunks = (size - kHeader) / kChunk;
    return kHeader + std::size_t(rng() % chunks) * kChunk + 600 + std::size_t(rng() % (kChunk - 600));
}

void Cuts(const std::wstring& source, int rounds, std::mt19937_64& rng) {
    const auto whole = ReadWholeFile(LogPath(source));
    const auto all = ReaderIds(whole);
    // A handle kept open meanwhile, as a viewer keeps its logs' handles:
    // what the process keeps across queries stays kept.
    EvtHandle kept(EvtOpenLog(nullptr, source.c_str(), EvtOpenChannelPath));
    Diff afterCut, afterRestore;
    std::size_t held = 0;
    for (int r = 0; r < rounds; ++r) {
        // Even rounds: the log read in full before the cut; odd rounds: a
        // copy of it never read before.
        const std::wstring channel = r % 2 ? source + L"-Copy-" + std::to_wstring(r) : source;
        const std::wstring path = LogPath(channel);
        if (r % 2) {
            if (!WriteWholeFile(path, whole)) return;
        } else {
            Listed(channel, false);
            Listed(channel, true);
        }
        const std::size_t size = CutInsideAChunk(whole.size(), rng);
        if (!CutFile(path, size)) return;
        const auto left = ReaderIds(std::vector<std::uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(size)));
        held += left.size();
        for (bool reverse : {false, true}) afterCut.Add(left, Listed(channel, reverse));
        if (!WriteWholeFile(path, whole)) return;
        for (bool reverse : {false, true}) afterRestore.Add(all, Listed(channel, reverse));
        if (r % 2) testsupport::DeleteLog(channel);
    }
    std::printf("cut     %d cuts inside a chunk of a %zu-record log (%zu records left on average), both walks:\n"
                "        after the cut %zu ghosts, %zu lost; after the put-back %zu ghosts, %zu lost\n",
                rounds, all.size(), rounds ? held / std::size_t(rounds) : 0, afterCut.extra, afterCut.missing,
                afterRestore.extra, afterRestore.missing);
}

// Appends chunks [first, end) of `full` to `channel` (holding the chunks
// before), each in `pieces` writes at random places; a subscription and a
// query look after each write.
void Pieces(const std::wstring& channel, const std::vector<std::uint8_t>& full, std::size_t first, int pieces,
            std::mt19937_64& rng) {
    const std::wstring path = LogPath(channel);
    const std::vector<std::uint8_t> start(full.begin(), full.begin() + std::ptrdiff_t(kHeader + first * kChunk));
    if (!WriteWholeFile(path, start)) return;
    const std::size_t chunks = (full.size() - kHeader) / kChunk;
    auto added = ReaderIds(std::vector<std::uint8_t>(full.begin(), full.begin() + std::ptrdiff_t(kHeader + chunks * kChunk)));
    added.erase(added.begin(), added.begin() + std::ptrdiff_t(ReaderIds(start).size()));
    HANDLE signal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EvtHandle sub(EvtSubscribe(nullptr, signal, channel.c_str(), L"*", nullptr, nullptr, nullptr, EvtSubscribeToFutureEvents));
    EvtHandle walk(EvtQuery(nullptr, channel.c_str(), L"*", EvtQueryChannelPath));
    DrainRecordIds(sub.get());
    DrainRecordIds(walk.get());
    std::vector<std::uint64_t> delivered, listed;
    for (std::size_t c = first; c < chunks; ++c) {
        std::vector<std::size_t> ends;
        for (int k = 1; k < pieces; ++k) ends.push_back(kHeader + c * kChunk + std::size_t(rng() % kChunk));
        std::sort(ends.begin(), ends.end());
        ends.push_back(kHeader + (c + 1) * kChunk);
        std::size_t from = kHeader + c * kChunk;
        for (std::size_t to : ends) {
            WriteFileRange(path, full, from, to);
            from = to;
            for (auto [h, out] : {std::pair{sub.get(), &delivered}, std::pair{walk.get(), &listed}}) {
                auto ids = DrainRecordIds(h, 64);
                out->insert(out->end(), ids.begin(), ids.end());
            }
        }
    }
    sub.reset();
    CloseHandle(signal);
    for (auto [name, got] : {std::pair{"subscription", &delivered}, std::pair{"query", &listed}}) {
        Diff d;
        d.Add(added, *got);
        const std::set<std::uint64_t> distinct(got->begin(), got->end());
        std::printf("pieces  %zu chunks appended in %d piece%s, %-12s %zu of %zu new records, %zu lost, %zu twice\n",
                    chunks - first, pieces, pieces == 1 ? " " : "s", name, distinct.size(), added.size(), d.missing,
                    got->size() - distinct.size());
    }
}

void Shrinks(const std::wstring& channel, int rounds, std::mt19937_64& rng) {
    const std::wstring path = LogPath(channel);
    const auto whole = ReadWholeFile(path);
    HANDLE signal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EvtHandle sub(EvtSubscribe(nullptr, signal, channel.c_str(), L"*", nullptr, nullptr, nullptr, EvtSubscribeToFutureEvents));
    std::vector<std::uint64_t> delivered = DrainRecordIds(sub.get());
    for (int r = 0; r < rounds; ++r) {
        const std::size_t size = r % 4 == 3 ? kHeader : CutInsideAChunk(whole.size(), rng);
        CutFile(path, size);
        auto ids = DrainRecordIds(sub.get());
        delivered.insert(delivered.end(), ids.begin(), ids.end());
        WriteWholeFile(path, whole);
        ids = DrainRecordIds(sub.get());
        delivered.insert(delivered.end(), ids.begin(), ids.end());
    }
    const std::uint64_t newest = ReaderIds(whole).back();
    testsupport::AppendLog(channel, testsupport::MakeVariedEvents(channel, 2));
    auto ids = DrainRecordIds(sub.get());
    delivered.insert(delivered.end(), ids.begin(), ids.end());
    sub.reset();
    CloseHandle(signal);
    std::size_t old = 0, fresh = 0;
    for (std::uint64_t id : delivered) (id > newest ? fresh : old)++;
    const std::set<std::uint64_t> distinct(delivered.begin(), delivered.end());
    std::printf("shrink  %d cuts and put-backs, then 2 events appended: %zu records delivered (%zu distinct), "
                "%zu of them old, %zu of the 2 new, %zu lost\n",
                rounds, delivered.size(), distinct.size(), old, fresh, fresh < 2 ? 2 - fresh : 0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t events = argc > 1 ? std::size_t(std::atoll(argv[1])) : 60000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    std::mt19937_64 rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
    if (!testsupport::WriteVariedLog(L"Change-Bench", events).empty()) return 1;
    const auto full = ReadWholeFile(LogPath(L"Change-Bench"));
    if (full.size() < kHeader + 8 * kChunk) return 1;
    Cuts(L"Change-Bench", rounds, rng);
    const std::size_t first = (full.size() - kHeader) / kChunk / 2;
    for (int pieces : {1, 2, 3}) Pieces(L"Change-Pieces-" + std::to_wstring(pieces), full, first, pieces, rng);
    if (!WriteWholeFile(LogPath(L"Change-Bench"), full)) return 1;
    Shrinks(L"Change-Bench", rounds, rng);
    return 0;
}
