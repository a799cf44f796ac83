// Readers on several threads: one File read by many threads at once, and
// Files that share their compiled templates (a log opened in runs of
// chunks, as the stand-in reads it) opened, read and dropped on several
// threads.  Every reading must equal a reading of the whole file on one
// thread.  This test also runs built with ThreadSanitizer
// (reader_threads_test_tsan), which reports any unsynchronised write.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "demo_logs.h"
#include "evtx/file.h"
#include "evtx/utf.h"
#include "support/chunk_fixture.h"

using namespace evtxtest;

namespace {

constexpr std::size_t kRunChunks = 16;  // as the stand-in reads a log
constexpr int kThreads = 4;

std::uint64_t Hash(std::uint64_t h, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    return h;
}
std::uint64_t Hash(std::uint64_t h, const std::u16string& s) { return Hash(Hash(h, s.data(), 2 * s.size()), "|", 1); }
std::uint64_t Hash(std::uint64_t h, const std::string& s) { return Hash(Hash(h, s.data(), s.size()), "|", 1); }

// Everything the read paths give for one record, folded into one number.
std::uint64_t ReadAll(const evtx::File& f, const evtx::RecordRef& r, evtx::EventDataReader& reader) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    evtx::SystemValues sys;
    h = Hash(h, f.ReadSystem(r, sys, nullptr) ? "s" : "-");
    for (const evtx::Value& v : sys.v) h = Hash(Hash(h, &v.type, 1), v.Text());
    std::vector<evtx::DataItem> items;
    h = Hash(h, f.ReadEventData(r, items, nullptr) ? "d" : "-");
    for (const auto& d : items) h = Hash(Hash(Hash(h, d.name), d.element), d.value);
    h = Hash(h, reader.Read(f, r, nullptr) ? "r" : "-");
    for (const auto& d : reader.EventDataItems()) h = Hash(Hash(h, d.name), d.value);
    for (const auto& d : reader.UserDataItems()) h = Hash(Hash(h, d.element), d.value);
    std::u16string xml;
    h = Hash(h, f.RenderXml(r, xml, nullptr) ? "x" : "-");
    h = Hash(h, xml);
    std::string xml8;
    h = Hash(h, f.RenderXmlUtf8(r, xml8, nullptr) ? "u" : "-");
    h = Hash(h, xml8);
    evtx::RenderingInfo ri;
    h = Hash(h, f.ReadRenderingInfo(r, ri, nullptr) ? "i" : "-");
    h = Hash(h, ri.message);
    return h;
}

// Record id -> reading, from one thread over the whole file.
std::vector<std::pair<std::uint64_t, std::uint64_t>> Expected(const evtx::File& f) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    evtx::EventDataReader reader;
    for (const auto& r : f.Records()) out.emplace_back(r.recordId, ReadAll(f, r, reader));
    return out;
}

// A realistic log (the demo's Security audits: many templates per chunk,
// EventData of about twenty items), written once per test run; or, for a
// run by hand over a larger one, the log TARNWICK_THREADS_LOG names.
const Bytes& RealisticLog() {
    static const Bytes bytes = [] {
        if (const char* given = std::getenv("TARNWICK_THREADS_LOG")) return LoadFile(given);
        const auto path = std::filesystem::temp_directory_path() /
                          ("tarnwick-threads-" + std::to_string(::getpid()) + ".evtx");
        demo::Options o;
        o.now = 134100000000000000ull;  // 2025-12-14
        std::string why;
        EXPECT_TRUE(demo::WriteChannelLog(o, "Security", 30000, path, &why)) << why;
        Bytes b = LoadFile(path.string());
        std::filesystem::remove(path);
        return b;
    }();
    return bytes;
}

// The header block and chunks [first, first + count) of `file`, in a
// buffer of their own.
std::unique_ptr<Bytes> RunBytes(const Bytes& file, std::size_t first, std::size_t count) {
    auto b = std::make_unique<Bytes>(file.begin(), file.begin() + kHeaderBlock);
    const std::size_t from = ChunkOffset(first), to = std::min(file.size(), ChunkOffset(first + count));
    b->insert(b->end(), file.begin() + from, file.begin() + to);
    return b;
}

std::size_t ChunkCount(const Bytes& file) { return (file.size() - kHeaderBlock + kChunk - 1) / kChunk; }

// A run of chunks opened with templates shared with other runs; when it
// is dropped its bytes are overwritten before they are freed, so a reader
// still pointing into them reads garbage, not a stale copy.
struct ChunkRun {
    std::unique_ptr<Bytes> bytes;
    std::unique_ptr<evtx::File> file;
    ~ChunkRun() {
        file.reset();
        if (bytes) std::memset(bytes->data(), 0x41, bytes->size());
    }
};

std::unique_ptr<ChunkRun> OpenRun(const Bytes& log, std::size_t first, std::shared_ptr<evtx::TemplateCache> cache) {
    auto run = std::make_unique<ChunkRun>();
    run->bytes = RunBytes(log, first, kRunChunks);
    evtx::Error why;
    run->file = evtx::File::Open(*run->bytes, &why, 1, std::move(cache));
    EXPECT_TRUE(run->file) << why.ToString();
    return run;
}

// Readings of `run` that differ from `expected` (ids not in it count too).
std::size_t Mismatches(const ChunkRun& run, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& expected,
                       evtx::EventDataReader& reader, bool reverse) {
    std::size_t bad = 0;
    const auto& recs = run.file->Records();
    for (std::size_t k = 0; k < recs.size(); ++k) {
        const evtx::RecordRef& r = recs[reverse ? recs.size() - 1 - k : k];
        auto it = std::lower_bound(expected.begin(), expected.end(), std::make_pair(r.recordId, std::uint64_t(0)));
        if (it == expected.end() || it->first != r.recordId || it->second != ReadAll(*run.file, r, reader)) ++bad;
    }
    return bad;
}

// Several threads read every record of one File at once, each in its own
// order, and each reading equals the one-thread reading.
TEST(ReaderThreads, ThreadsReadingOneFileReadWhatOneThreadReads) {
    std::vector<Bytes> logs;
    for (const char* s : {"format/security.evtx", "format/Security_with_size_t.evtx", "format/system.evtx"})
        logs.push_back(LoadSample(s));
    logs.push_back(RealisticLog());
    for (const Bytes& bytes : logs) {
        evtx::Error why;
        auto f = evtx::File::Open(bytes, &why);
        ASSERT_TRUE(f);
        const auto expected = Expected(*f);
        ASSERT_GT(expected.size(), 100u);
        std::atomic<std::size_t> bad{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                evtx::EventDataReader reader;
                const std::size_t n = expected.size();
                for (std::size_t k = 0; k < n; ++k) {
                    // Forward, backward, and two interleaved orders.
                    const std::size_t i = t == 0 ? k : t == 1 ? n - 1 - k : (k * (t == 2 ? 7 : 13)) % n;
                    if (ReadAll(*f, f->Records()[i], reader) != expected[i].second) ++bad;
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(bad.load(), 0u);
    }
}

// A log opened in runs of chunks with one template cache: a run reads its
// records with templates another run compiled, also after that run and
// its bytes are gone.
TEST(ReaderThreads, RunsReadWithTemplatesOfRunsAlreadyDropped) {
    const Bytes& log = RealisticLog();
    evtx::Error why;
    auto whole = evtx::File::Open(log, &why);
    ASSERT_TRUE(whole);
    const auto expected = Expected(*whole);
    const std::size_t chunks = ChunkCount(log);
    ASSERT_GT(chunks, 2 * kRunChunks);
    auto cache = evtx::TemplateCache::Make();
    evtx::EventDataReader reader;
    std::unique_ptr<ChunkRun> previous = OpenRun(log, 0, cache);
    std::size_t bad = 0, read = 0;
    for (std::size_t first = kRunChunks; first < chunks; first += kRunChunks) {
        std::unique_ptr<ChunkRun> run = OpenRun(log, first, cache);
        previous.reset();
        bad += Mismatches(*run, expected, reader, false);
        read += run->file->Records().size();
        previous = std::move(run);
    }
    EXPECT_GT(read, expected.size() / 2);
    EXPECT_EQ(bad, 0u);
}

// The stand-in's pattern on several threads: walks forward and backward
// over one log, each opening runs with the log's shared templates, reading
// them and dropping them, while the others do the same.
TEST(ReaderThreads, WalksOverRunsSharingTemplatesOnSeveralThreads) {
    const Bytes& log = RealisticLog();
    evtx::Error why;
    auto whole = evtx::File::Open(log, &why);
    ASSERT_TRUE(whole);
    const auto expected = Expected(*whole);
    const std::size_t runs = (ChunkCount(log) + kRunChunks - 1) / kRunChunks;
    auto cache = evtx::TemplateCache::Make();
    std::atomic<std::size_t> bad{0}, read{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            evtx::EventDataReader reader;
            const bool reverse = t % 2 == 1;
            for (std::size_t k = 0; k < runs; ++k) {
                const std::size_t run = reverse ? runs - 1 - k : k;
                std::unique_ptr<ChunkRun> r = OpenRun(log, run * kRunChunks, cache);
                if (!r->file) continue;
                bad += Mismatches(*r, expected, reader, reverse);
                read += r->file->Records().size();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(read.load(), kThreads * expected.size());
    EXPECT_EQ(bad.load(), 0u);
}

}  // namespace
