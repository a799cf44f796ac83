#include "log_plan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "evtx/chunk_header.h"
#include "evtx/file.h"

namespace evtxdump {

LogFile::LogFile(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO with no writer waits for one: the
    // open does not wait, and the type is checked on what it opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error_ = std::string("cannot open: ") + std::strerror(errno);
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = S_ISDIR(st.st_mode) ? "cannot read: a directory" : "cannot read: not a regular file";
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    size_ = std::uint64_t(st.st_size);
}

LogFile::~LogFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool LogFile::ReadAt(std::uint64_t offset, void* out, std::size_t n) const {
    auto* p = static_cast<std::uint8_t*>(out);
    while (n) {
        const ssize_t got = ::pread(fd_, p, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= std::size_t(got);
        offset += std::uint64_t(got);
    }
    return true;
}

namespace {

constexpr std::uint64_t kMaxRecordsPerChunk = (evtx::kChunkSize - evtx::kChunkHeaderSize) / 32;

std::uint64_t ChunkOffset(std::uint64_t chunk) { return evtx::kFileHeaderBlockSize + chunk * evtx::kChunkSize; }

// A chunk that may hold records, and the ids it may hold.
struct Span {
    std::uint64_t chunk = 0;
    std::uint64_t lo = 0, hi = 0;
};

// The ids a chunk lists when read by itself (`bytes` of it, fewer than a
// whole chunk when the file ends inside it); false when none.
bool IdsReadAlone(const std::uint8_t* headerBlock, const std::uint8_t* chunk, std::size_t bytes, std::uint64_t& lo,
                  std::uint64_t& hi) {
    std::vector<std::uint8_t> b(evtx::kFileHeaderBlockSize + bytes);
    std::memcpy(b.data(), headerBlock, evtx::kFileHeaderBlockSize);
    std::memcpy(b.data() + evtx::kFileHeaderBlockSize, chunk, bytes);
    auto f = evtx::File::Open(b, nullptr);
    if (!f || f->Records().empty()) return false;
    lo = f->Records().front().recordId;
    hi = f->Records().back().recordId;
    return true;
}

// Chunks [from, to) of the file mapped read-only, given back when done.
class ChunkView {
public:
    // `populate`: map every page at once (fewer faults, but it holds the
    // process's mappings while it does: for a thread scanning alone).
    ChunkView(const LogFile& file, std::uint64_t from, std::uint64_t to, bool populate)
        : size_((to - from) * evtx::kChunkSize) {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), file.fd(),
                         off_t(ChunkOffset(from)));
        if (p == MAP_FAILED) return;
        data_ = static_cast<const std::uint8_t*>(p);
        ::madvise(p, size_, MADV_SEQUENTIAL);
    }
    ~ChunkView() {
        if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    ChunkView(const ChunkView&) = delete;
    ChunkView& operator=(const ChunkView&) = delete;
    const std::uint8_t* data() const { return data_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_;
};

// Chunks looked at at a time by one planning thread.
constexpr std::uint64_t kViewChunks = 16;

// What chunks [from, to) may hold, into spans[i] (lo > hi: nothing).  A
// chunk whose checksums hold lists only ids of its header's range (records
// outside it are stale leftovers); any other chunk is read by itself.
// A thread scanning `alone` maps the chunks (no copy); threads scanning
// side by side read them into a buffer of their own, as mapping and
// unmapping serialise them on the process's mappings.
void ScanChunks(const LogFile& file, const std::uint8_t* headerBlock, std::uint64_t from, std::uint64_t to,
                bool alone, std::vector<Span>& spans) {
    std::vector<std::uint8_t> copy;
    for (std::uint64_t v = from; v < to; v += kViewChunks) {
        const std::uint64_t end = std::min(to, v + kViewChunks);
        std::unique_ptr<ChunkView> view;
        const std::uint8_t* bytes = nullptr;
        if (alone) {
            view = std::make_unique<ChunkView>(file, v, end, true);
            bytes = view->data();
        } else {
            copy.resize((end - v) * evtx::kChunkSize);
            if (file.ReadAt(ChunkOffset(v), copy.data(), copy.size())) bytes = copy.data();
        }
        std::vector<std::uint8_t> one;
        for (std::uint64_t i = v; i < end; ++i) {
            Span& s = spans[i];
            s = Span{i, 1, 0};
            const std::uint8_t* c = bytes;
            if (c) {
                c += (i - v) * evtx::kChunkSize;
            } else {
                one.resize(evtx::kChunkSize);
                if (!file.ReadAt(ChunkOffset(i), one.data(), one.size())) continue;
                c = one.data();
            }
            evtx::ChunkHeader h;
            if (!evtx::ParseChunkHeader({c, evtx::kChunkSize}, h)) continue;
            if (h.headerCrcOk && h.lastRecordId >= h.firstRecordId &&
                h.lastRecordId - h.firstRecordId < kMaxRecordsPerChunk &&
                evtx::ChunkRecordsCrcHolds({c, evtx::kChunkSize}, h)) {
                s.lo = h.firstRecordId;
                s.hi = h.lastRecordId;
            } else {
                IdsReadAlone(headerBlock, c, evtx::kChunkSize, s.lo, s.hi);
            }
        }
    }
}

}  // namespace

bool ReadAsOneRun(std::uint64_t size, std::uint64_t runChunks) {
    const std::uint64_t body = size > evtx::kFileHeaderBlockSize ? size - evtx::kFileHeaderBlockSize : 0;
    return body / evtx::kChunkSize + (body % evtx::kChunkSize ? 1 : 0) <= 2 * runChunks;
}

Plan PlanRuns(const LogFile& file, const std::uint8_t* headerBlock, std::uint64_t runChunks, unsigned threads) {
    Plan plan;
    const std::uint64_t size = file.size();
    const std::uint64_t body = size > evtx::kFileHeaderBlockSize ? size - evtx::kFileHeaderBlockSize : 0;
    const std::uint64_t chunks = body / evtx::kChunkSize, tail = body % evtx::kChunkSize;
    if (ReadAsOneRun(size, runChunks)) {
        plan.runs.push_back(Run{0, chunks, tail});
        return plan;
    }
    // The chunks that may hold records, and which ids, on `threads` threads.
    std::vector<Span> all(chunks);
    {
        const std::uint64_t parts = std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, chunks / kViewChunks));
        std::vector<std::thread> pool;
        for (std::uint64_t t = 1; t < parts; ++t)
            pool.emplace_back(ScanChunks, std::cref(file), headerBlock, chunks * t / parts, chunks * (t + 1) / parts,
                              false, std::ref(all));
        ScanChunks(file, headerBlock, 0, chunks / parts, parts == 1, all);
        for (auto& t : pool) t.join();
    }
    std::vector<Span> spans;
    for (const Span& s : all)
        if (s.lo <= s.hi) spans.push_back(s);
    if (tail >= evtx::kChunkHeaderSize) {
        Span last{chunks};
        std::vector<std::uint8_t> bytes(tail);
        if (file.ReadAt(ChunkOffset(chunks), bytes.data(), tail) &&
            IdsReadAlone(headerBlock, bytes.data(), tail, last.lo, last.hi))
            spans.push_back(last);
    }
    // In id order, the ranges must not meet; else the log is read whole.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.lo < b.lo; });
    for (std::size_t k = 1; k < spans.size(); ++k)
        if (spans[k].lo <= spans[k - 1].hi) {
            plan.whole = true;
            return plan;
        }
    // Runs of chunks that follow each other in the file and in id order;
    // the chunks no run covers (unused, or no chunk at all) go in runs of
    // their own, each written after the run before it in the file.
    struct Planned {
        Run run;
        std::uint64_t lo, hi;
        bool records;
    };
    std::vector<Planned> runs;
    for (const Span& s : spans) {
        Planned* open = runs.empty() ? nullptr : &runs.back();
        if (open && open->run.firstChunk + open->run.chunks == s.chunk && open->run.chunks < runChunks && s.chunk < chunks) {
            ++open->run.chunks;
            open->hi = s.hi;
            continue;
        }
        runs.push_back(Planned{Run{s.chunk, s.chunk < chunks ? 1u : 0u, s.chunk < chunks ? 0 : tail}, s.lo, s.hi, true});
    }
    const std::size_t withRecords = runs.size();
    for (std::size_t k = 0; k < withRecords; ++k) {
        runs[k].run.minId = k ? runs[k - 1].hi + 1 : 0;
        runs[k].run.maxId = k + 1 < withRecords ? runs[k + 1].lo - 1 : ~std::uint64_t(0);
    }
    // Where each chunk's run starts in the file, to find the gaps.
    std::vector<std::pair<std::uint64_t, std::size_t>> byPlace;
    for (std::size_t k = 0; k < withRecords; ++k) byPlace.emplace_back(runs[k].run.firstChunk, k);
    std::sort(byPlace.begin(), byPlace.end());
    // Output order: the record runs by id; a gap right after the record
    // run before it in the file (at the start when none is).
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (record run + 1 or 0, index)
    std::uint64_t at = 0;
    std::size_t before = 0;  // record run before `at`, + 1
    auto addGap = [&](std::uint64_t from, std::uint64_t to, bool withTail) {
        for (std::uint64_t c = from; c < to || (withTail && c == to);) {
            const std::uint64_t n = std::min(runChunks, to - c);
            Run g{c, n, 0, 1, 0};  // holds no records
            if (c + n == to && withTail) g.tailBytes = tail;
            runs.push_back(Planned{g, 0, 0, false});
            order.emplace_back(before, runs.size() - 1);
            c += n;
            if (c == to) break;
        }
    };
    for (const auto& [first, k] : byPlace) {
        if (first > at) addGap(at, first, false);
        const Run& r = runs[k].run;
        at = r.firstChunk + r.chunks + (r.tailBytes ? 1 : 0);
        before = k + 1;
    }
    // The tail of a file (a chunk it ends inside) belongs to the last run.
    const bool tailDone = at > chunks;
    if (at < chunks || (!tailDone && tail)) addGap(at, chunks, tail != 0);
    for (std::size_t k = 0; k < withRecords; ++k) order.emplace_back(k + 1, k);
    // Stable: for the same record run, the run itself comes first, then its gaps.
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return runs[a.second].records && !runs[b.second].records;
    });
    for (const auto& [key, k] : order) plan.runs.push_back(runs[k].run);
    return plan;
}

}  // namespace evtxdump
