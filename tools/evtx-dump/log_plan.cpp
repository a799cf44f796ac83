#include "log_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>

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
                  std::uint64_t& hi, const evtx::ChunkChecked* checked = nullptr) {
    std::vector<std::uint8_t> b(evtx::kFileHeaderBlockSize + bytes);
    std::memcpy(b.data(), headerBlock, evtx::kFileHeaderBlockSize);
    std::memcpy(b.data() + evtx::kFileHeaderBlockSize, chunk, bytes);
    evtx::OpenOptions options;
    if (checked) options.checked = std::span<const evtx::ChunkChecked>(checked, 1);
    auto f = evtx::File::Open(b, nullptr, options);
    if (!f || f->Records().empty()) return false;
    lo = f->Records().front().recordId;
    hi = f->Records().back().recordId;
    return true;
}

// Chunks whose ranges meet read together as a set at most (4 MiB): a
// larger set is read in windows of ids, each with the chunks that hold its
// first id and this many more.
constexpr std::size_t kMaxSetChunks = 64;
constexpr std::size_t kWindowNewChunks = 8;

// Chunks looked at at a time by one planning thread.
constexpr std::uint64_t kViewChunks = 16;

// What chunks [from, to) may hold, into spans[i] (lo > hi: nothing).  A
// chunk whose checksums hold lists only ids of its header's range (records
// outside it are stale leftovers); any other chunk is read by itself.
// The chunks are read into a buffer of the thread's own, a few at a time:
// as fast as mapping them (the cost is bringing the bytes in either way),
// and a file cut meanwhile only makes a read come up short.
void ScanChunks(const LogFile& file, const std::uint8_t* headerBlock, std::uint64_t from, std::uint64_t to,
                std::vector<Span>& spans, std::vector<evtx::ChunkChecked>& checked) {
    std::vector<std::uint8_t> copy;
    for (std::uint64_t v = from; v < to; v += kViewChunks) {
        const std::uint64_t end = std::min(to, v + kViewChunks);
        const std::uint8_t* bytes = nullptr;
        copy.resize((end - v) * evtx::kChunkSize);
        if (file.ReadAt(ChunkOffset(v), copy.data(), copy.size())) bytes = copy.data();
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
            const bool recordsCrcOk = evtx::ChunkRecordsCrcHolds({c, evtx::kChunkSize}, h);
            checked[i] = evtx::ChunkChecked::Of(h, recordsCrcOk);
            if (h.headerCrcOk && h.lastRecordId >= h.firstRecordId &&
                h.lastRecordId - h.firstRecordId < kMaxRecordsPerChunk && recordsCrcOk) {
                s.lo = h.firstRecordId;
                s.hi = h.lastRecordId;
            } else {
                IdsReadAlone(headerBlock, c, evtx::kChunkSize, s.lo, s.hi, &checked[i]);
            }
        }
    }
}

// A run as planned: its ids, and whether it reads records.
struct Planned {
    Run run;
    std::uint64_t lo, hi;
    bool records;
};

// The set spans[from, to) (sorted by their first id; its ids end at `hi`)
// as runs of windows of ids, each read with the chunks whose ranges reach
// into it: the chunks holding its first id and kWindowNewChunks more (each
// window takes in at least that many new chunks, so a chunk is read by
// at most set / kWindowNewChunks + 1 windows), at most kMaxSetChunks.
// False when more than that many chunks claim one id.
bool PlanWindows(const std::vector<Span>& spans, std::size_t from, std::size_t to, std::uint64_t hi,
                 std::uint64_t chunks, std::uint64_t tail, std::vector<Planned>& runs) {
    const std::size_t first = runs.size();
    std::uint64_t lo = spans[from].lo;
    for (;;) {
        // The chunks reaching into [lo, ...) by their first id; the window
        // ends before the first id of the one past the limit: those that
        // hold `lo` and kWindowNewChunks more (a window's memory is that
        // of a few runs).
        std::size_t holding = 0;
        for (std::size_t m = from; m < to && spans[m].lo <= lo; ++m) holding += spans[m].hi >= lo;
        if (holding > kMaxSetChunks) return false;
        const std::size_t limit = std::min(kMaxSetChunks, holding + kWindowNewChunks);
        std::vector<std::size_t> in;
        std::uint64_t end = hi;
        for (std::size_t m = from; m < to; ++m) {
            if (spans[m].hi < lo) continue;
            if (in.size() == limit) {
                end = spans[m].lo - 1;
                break;
            }
            in.push_back(m);
        }
        Planned w{Run{}, lo, end, true};
        w.run.window = true;
        w.run.windowLo = lo;
        w.run.windowHi = end;
        for (std::size_t m : in)
            if (spans[m].lo <= end) w.run.set.push_back(spans[m].chunk);
        std::sort(w.run.set.begin(), w.run.set.end());
        if (w.run.set.back() == chunks) w.run.tailBytes = tail;
        w.run.firstChunk = w.run.set.front();
        runs.push_back(std::move(w));
        if (end == hi) break;
        lo = end + 1;
    }
    // What the windows reading each chunk cover (they follow one another,
    // as a chunk's range is one stretch of ids), and which reads it first.
    std::unordered_map<std::uint64_t, std::pair<std::size_t, std::size_t>> windowsOf;
    for (std::size_t k = first; k < runs.size(); ++k)
        for (std::uint64_t c : runs[k].run.set) {
            auto [it, added] = windowsOf.emplace(c, std::make_pair(k, k));
            if (!added) it->second.second = k;
        }
    for (std::size_t k = first; k < runs.size(); ++k) {
        Run& r = runs[k].run;
        for (std::uint64_t c : r.set) {
            const auto [a, b] = windowsOf[c];
            r.cover.emplace_back(runs[a].run.windowLo, runs[b].run.windowHi);
            r.firstOf.push_back(a == k);
        }
    }
    return true;
}

}  // namespace

bool ReadRunBytes(const LogFile& file, const std::uint8_t* headerBlock, const Run& run, std::vector<std::uint8_t>& bytes) {
    const std::size_t wholeChunks = run.set.empty() ? run.chunks : run.set.size() - (run.tailBytes ? 1 : 0);
    const std::size_t body = wholeChunks * evtx::kChunkSize + run.tailBytes;
    bytes.resize(evtx::kFileHeaderBlockSize + body);
    std::memcpy(bytes.data(), headerBlock, evtx::kFileHeaderBlockSize);
    std::uint8_t* at = bytes.data() + evtx::kFileHeaderBlockSize;
    if (run.set.empty()) return file.ReadAt(ChunkOffset(run.firstChunk), at, body);
    for (std::size_t k = 0; k < run.set.size(); ++k) {
        const std::size_t n = k < wholeChunks ? evtx::kChunkSize : run.tailBytes;
        if (!file.ReadAt(ChunkOffset(run.set[k]), at, n)) return false;
        at += n;
    }
    return true;
}

evtx::OpenOptions RunOpenOptions(const Run& run) {
    evtx::OpenOptions options;
    options.firstChunk = run.firstChunk;
    options.chunkNumbers = run.set;
    return options;
}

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
    plan.checked.assign(chunks, evtx::ChunkChecked{});
    {
        const std::uint64_t parts = std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, chunks / kViewChunks));
        std::vector<std::thread> pool;
        for (std::uint64_t t = 1; t < parts; ++t)
            pool.emplace_back(ScanChunks, std::cref(file), headerBlock, chunks * t / parts, chunks * (t + 1) / parts,
                              std::ref(all), std::ref(plan.checked));
        ScanChunks(file, headerBlock, 0, chunks / parts, all, plan.checked);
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
    // In id order, chunks whose ranges meet (a chunk repeated, stale chunks
    // holding the same ids) are read together as a set, so that each id is
    // settled among all its copies; when a set would be too large to hold,
    // the log is read whole.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.lo < b.lo; });
    std::vector<Planned> runs;
    // The record run each chunk is read in, + 1 (0: none).
    std::vector<std::size_t> runOf(chunks + 1, 0);
    for (std::size_t k = 0; k < spans.size();) {
        std::size_t end = k + 1;
        std::uint64_t hi = spans[k].hi;
        while (end < spans.size() && spans[end].lo <= hi) hi = std::max(hi, spans[end++].hi);
        if (end - k == 1) {
            // A chunk of its own ids: it joins the run before it when it
            // follows that run's chunks in the file.
            const Span& sp = spans[k];
            Planned* open = runs.empty() ? nullptr : &runs.back();
            if (open && open->run.set.empty() && open->run.firstChunk + open->run.chunks == sp.chunk &&
                open->run.chunks < runChunks && sp.chunk < chunks) {
                ++open->run.chunks;
                open->hi = sp.hi;
            } else {
                runs.push_back(Planned{Run{sp.chunk, sp.chunk < chunks ? 1u : 0u, sp.chunk < chunks ? 0 : tail}, sp.lo, sp.hi, true});
            }
        } else {
            if (end - k <= kMaxSetChunks) {
                Planned set{Run{}, spans[k].lo, hi, true};
                for (std::size_t m = k; m < end; ++m) set.run.set.push_back(spans[m].chunk);
                std::sort(set.run.set.begin(), set.run.set.end());
                if (set.run.set.back() == chunks) set.run.tailBytes = tail;
                set.run.firstChunk = set.run.set.front();
                runs.push_back(std::move(set));
            } else if (!PlanWindows(spans, k, end, hi, chunks, tail, runs)) {
                plan.whole = true;
                plan.runs.clear();
                return plan;
            }
        }
        for (std::size_t m = k; m < end; ++m) runOf[spans[m].chunk] = runs.size();
        k = end;
    }
    const std::size_t withRecords = runs.size();
    for (std::size_t k = 0; k < withRecords; ++k) {
        runs[k].run.minId = k ? runs[k - 1].hi + 1 : 0;
        runs[k].run.maxId = k + 1 < withRecords ? runs[k + 1].lo - 1 : ~std::uint64_t(0);
    }
    // Output order: the record runs by id; the chunks no record run reads
    // (unused, or no chunk at all) in runs of their own, each right after
    // the record run that reads the chunk before it in the file (at the
    // start when none does).
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (record run + 1 or 0, index)
    const bool tailRead = tail >= evtx::kChunkHeaderSize && runOf[chunks] != 0;
    std::size_t before = 0;  // the record run reading the chunk before, + 1
    for (std::uint64_t c = 0; c < chunks || (c == chunks && tail && !tailRead);) {
        if (c < chunks && runOf[c]) {
            before = runOf[c];
            ++c;
            continue;
        }
        // A gap: chunks [c, to), and the tail when the gap reaches it.
        std::uint64_t to = c;
        while (to < chunks && !runOf[to] && to - c < runChunks) ++to;
        Run g{c, to - c, 0, 1, 0};  // holds no records
        if (to == chunks && tail && !tailRead) g.tailBytes = tail;
        runs.push_back(Planned{g, 0, 0, false});
        order.emplace_back(before, runs.size() - 1);
        if (to == chunks) break;
        c = to;
    }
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
