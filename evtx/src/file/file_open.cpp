// Opening a file: its header, its chunks read (on one thread or several)
// and put together into one index, each record id listed once.
#include <algorithm>
#include <cstring>
#include <thread>

#include "evtx/chunk_header.h"
#include "evtx/crc32.h"
#include "evtx/record_copies.h"
#include "file/chunk_scan.h"

namespace evtx {

using detail::Bytes;
using detail::Le16;
using detail::Le32;
using detail::Le64;
using detail::Opener;
using detail::kChunkHeaderEnd;
using detail::kMaxProblems;
using detail::kMinRecordSize;

namespace {

constexpr std::uint8_t kFileMagic[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0};

FileHeader ReadFileHeader(const std::uint8_t* p) {
    FileHeader h;
    h.firstChunkNumber = Le64(p + 8);
    h.lastChunkNumber = Le64(p + 16);
    h.nextRecordId = Le64(p + 24);
    h.headerSize = Le32(p + 32);
    h.minorVersion = Le16(p + 36);
    h.majorVersion = Le16(p + 38);
    h.headerBlockSize = Le16(p + 40);
    h.chunkCount = Le16(p + 42);
    h.flags = Le32(p + 120);
    h.storedCrc = Le32(p + 124);
    h.computedCrc = Crc32(p, 120);
    return h;
}

// How many records chunks [from, to) will list at most, for reserving the
// index up front: what their headers declare, each taken at most as the
// records a chunk can hold, and all of it at most one record per 128 bytes
// (smaller records than that are rare; the index then grows as needed).
std::size_t ExpectedRecords(const File::Impl& f, std::size_t from, std::size_t to) {
    constexpr std::uint64_t kMaxRecordsPerChunk = (kChunkSize - kChunkHeaderEnd) / kMinRecordSize;
    std::uint64_t expected = 0;
    for (std::size_t i = from; i < to; ++i) {
        ChunkHeader h;
        if (!ParseChunkHeader(f.Chunk(static_cast<std::uint32_t>(i)), h)) continue;
        const std::uint64_t first = h.firstRecordId, last = h.lastRecordId;
        expected += last >= first && last - first < kMaxRecordsPerChunk ? last - first + 1 : kMaxRecordsPerChunk;
    }
    return std::size_t(std::min<std::uint64_t>(expected, (to - from) * kChunkSize / 128));
}

// Chunks [0, count) read on `threads` threads, each a range of its own into
// a part of its own (sharing the file's compiled templates); the parts are
// joined in file order.
void ReadChunksInParts(File::Impl& f, std::size_t count, std::size_t threads) {
    std::vector<std::unique_ptr<File::Impl>> parts(threads);
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
        parts[t] = std::make_unique<File::Impl>();
        File::Impl& part = *parts[t];
        const std::size_t from = count * t / threads, to = count * (t + 1) / threads;
        part.data = f.data;
        part.firstChunk = f.firstChunk;
        part.checked = f.checked;
        part.chunkNumbers = f.chunkNumbers;
        part.records.reserve(ExpectedRecords(f, from, to));
        pool.emplace_back([&f, &part, from, to] {
            Opener o{part, f.templateStore()};
            for (std::size_t i = from; i < to; ++i) o.ReadChunk(static_cast<std::uint32_t>(i));
        });
    }
    for (auto& th : pool) th.join();
    for (auto& pp : parts) {
        File::Impl& part = *pp;
        for (Error& e : part.problems)
            if (f.problems.size() < kMaxProblems) f.problems.push_back(std::move(e));
        f.chunks.insert(f.chunks.end(), part.chunks.begin(), part.chunks.end());
        f.records.insert(f.records.end(), part.records.begin(), part.records.end());
        const auto shift = static_cast<std::uint32_t>(f.templates.size());
        for (std::uint32_t start : part.templateStart) f.templateStart.push_back(start + shift);
        f.templates.insert(f.templates.end(), part.templates.begin(), part.templates.end());
    }
}

// Sorts the index by id (records are nearly always in id order already)
// and lists each id once, by the one rule of which copy is listed
// (SettleCopies).  The same id more than once comes from a chunk copied
// twice or a stale copy left in a reused chunk.
void ListEachIdOnce(File::Impl& f, Opener& o) {
    auto byId = [](const RecordRef& a, const RecordRef& b) { return a.recordId < b.recordId; };
    auto& recs = f.records;
    if (!std::is_sorted(recs.begin(), recs.end(), byId)) std::stable_sort(recs.begin(), recs.end(), byId);
    const auto& chunks = f.chunks;
    const Bytes data = f.data;
    std::vector<RecordCopy> copies;
    std::vector<CopyFate> fate;
    std::vector<std::size_t> keptAs;
    // Compacted in place: kept records are moved to the front.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < recs.size();) {
        std::size_t j = i + 1;
        while (j < recs.size() && recs[j].recordId == recs[i].recordId) ++j;
        if (j - i == 1) {
            recs[kept++] = recs[i];
            i = j;
            continue;
        }
        copies.clear();
        for (std::size_t k = i; k < j; ++k) {
            const ChunkInfo& c = chunks[recs[k].chunk];
            copies.push_back({c.headerCrcOk && recs[k].recordId >= c.firstRecordId && recs[k].recordId <= c.lastRecordId,
                              c.headerCrcOk && c.dataCrcOk});
        }
        fate.resize(copies.size());
        keptAs.resize(copies.size());
        SettleCopies(
            copies,
            [&](std::size_t a, std::size_t b) {
                const RecordRef& x = recs[i + a];
                const RecordRef& y = recs[i + b];
                return x.size == y.size &&
                       std::memcmp(data.data() + x.FileOffset(), data.data() + y.FileOffset(), x.size) == 0;
            },
            fate, keptAs);
        // The kept records of the group, before any is moved over.
        std::vector<RecordRef> group(recs.begin() + std::ptrdiff_t(i), recs.begin() + std::ptrdiff_t(j));
        for (std::size_t k = 0; k < group.size(); ++k) {
            const RecordRef& r = group[k];
            if (fate[k] == CopyFate::Listed) {
                recs[kept++] = r;
                continue;
            }
            const RecordRef& keep = group[keptAs[k]];
            const char* why = fate[k] == CopyFate::Duplicate ? ", which declares it too; duplicate copy skipped"
                              : fate[k] == CopyFate::Stale   ? ", which declares it; stale copy skipped"
                                                             : " with the same bytes; duplicate copy skipped";
            o.Problem(r.FileOffset(), r.chunk, r.recordId, "record.id",
                      "record id also held by chunk " + std::to_string(f.FileChunk(keep.chunk)) + why);
            --f.chunks[r.chunk].recordCount;
        }
        i = j;
    }
    recs.resize(kept);
}

}  // namespace

std::unique_ptr<File> File::Open(std::span<const std::uint8_t> bytes, Error* why, unsigned threads,
                                 std::shared_ptr<TemplateCache> templates) {
    OpenOptions options;
    options.threads = threads;
    options.templates = std::move(templates);
    return Open(bytes, why, options);
}

std::unique_ptr<File> File::Open(std::span<const std::uint8_t> bytes, Error* why, const OpenOptions& options) {
    if (bytes.size() < 128 || std::memcmp(bytes.data(), kFileMagic, 8) != 0) {
        if (why) *why = Error{0, -1, 0, "file.magic", "not an EVTX file (no ElfFile signature)"};
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->templateCache = options.templates ? options.templates : TemplateCache::Make();
    impl->data = bytes;
    impl->firstChunk = options.firstChunk;
    impl->checked = options.checked;
    impl->chunkNumbers = options.chunkNumbers;
    const FileHeader& h = impl->header = ReadFileHeader(bytes.data());
    Opener o{*impl, impl->templateStore()};
    if (!h.crcOk()) o.Problem(124, -1, 0, "file.headerCrc", "file header checksum mismatch");
    if (h.majorVersion != 3) o.Problem(38, -1, 0, "file.majorVersion", "unexpected format version " + std::to_string(h.majorVersion));

    // Every whole chunk in the file is read, not just the header's count:
    // the count lags behind in files that were not closed cleanly.
    // Chunk indices are 32-bit (a RecordRef's chunk; the last value marks
    // no partial chunk): 2^32 - 2 chunks are 256 TiB, past any real log.
    constexpr std::size_t kMaxChunks = 0xfffffffeu;
    std::size_t available = bytes.size() > kFileHeaderBlockSize ? (bytes.size() - kFileHeaderBlockSize) / kChunkSize : 0;
    if (available > kMaxChunks) available = kMaxChunks;
    // A file cut inside a chunk (a copy taken while it grew, a cut-off
    // copy): the records that lie whole in the part present are read.
    const std::size_t tail = bytes.size() > kFileHeaderBlockSize ? (bytes.size() - kFileHeaderBlockSize) % kChunkSize : 0;
    if (tail) {
        const bool readable = tail >= kChunkHeaderEnd && available < kMaxChunks;
        o.Problem(kFileHeaderBlockSize + available * kChunkSize, std::int64_t(available), 0, "chunk.size",
                  readable ? "file ends inside a chunk; the records that lie whole before the end are read"
                           : "file ends inside a chunk; the partial chunk is skipped");
        if (readable) {
            impl->partial.assign(kChunkSize, 0);
            std::memcpy(impl->partial.data(), bytes.data() + kFileHeaderBlockSize + available * kChunkSize, tail);
            impl->partialIndex = static_cast<std::uint32_t>(available);
            impl->partialBytes = static_cast<std::uint32_t>(tail);
        }
    }
    const std::size_t chunkCount = available + (impl->partial.empty() ? 0 : 1);
    impl->records.reserve(ExpectedRecords(*impl, 0, chunkCount));
    impl->chunks.reserve(chunkCount);
    impl->templateStart.reserve(chunkCount + 1);
    // Chunks are independent: with several threads, each reads a range.
    const std::size_t parts = std::min<std::size_t>(options.threads ? options.threads : 1, available / 16 + 1);
    if (parts <= 1) {
        for (std::uint32_t i = 0; i < available; ++i) o.ReadChunk(i);
    } else {
        ReadChunksInParts(*impl, available, parts);
    }
    if (!impl->partial.empty()) o.ReadChunk(impl->partialIndex);
    impl->templateStart.push_back(static_cast<std::uint32_t>(impl->templates.size()));
    impl->distinctTemplates = impl->templateStore().distinct();
    ListEachIdOnce(*impl, o);
    impl->checked = {};  // the caller's, valid during Open only
    return std::unique_ptr<File>(new File(std::move(impl)));
}

}  // namespace evtx
