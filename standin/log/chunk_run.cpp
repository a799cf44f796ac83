#include "standin/log/chunk_run.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <tuple>

#include "standin/objects/kept_objects.h"
#include "standin/objects/srw_lock.h"

namespace standin {
namespace {

const std::vector<evtx::RecordRef> kNoRecords;

std::uint64_t ToU64(DWORD high, DWORD low) { return (std::uint64_t(high) << 32) | low; }

constexpr std::size_t kRunBytes = evtx::kFileHeaderBlockSize + kRunChunks * evtx::kChunkSize;
// Idle buffers kept: enough for the runs a listing drops while it reads on.
constexpr std::size_t kIdleRunBytes = 4;
// The system's page size on every target (x86-64, ARM64 Windows).
constexpr std::size_t kPageBytes = 4096;

struct RunBytesPool {
    SRWLOCK lock = SRWLOCK_INIT;
    std::uint8_t* idle[kIdleRunBytes] = {};
    std::size_t count = 0;
};

RunBytesPool& Pool() {
    static RunBytesPool* p = new RunBytesPool();  // lives until the process ends
    return *p;
}

}  // namespace

void RunBytesRelease::operator()(std::uint8_t* p) const {
    if (!p) return;
    RunBytesPool& pool = Pool();
    AcquireSRWLockExclusive(&pool.lock);
    if (pool.count < kIdleRunBytes) {
        pool.idle[pool.count++] = p;
        p = nullptr;
    }
    ReleaseSRWLockExclusive(&pool.lock);
    delete[] p;
}

RunBytes TakeRunBytes() {
    RunBytesPool& pool = Pool();
    std::uint8_t* p = nullptr;
    AcquireSRWLockExclusive(&pool.lock);
    if (pool.count) p = pool.idle[--pool.count];
    ReleaseSRWLockExclusive(&pool.lock);
    if (!p) {
        p = new (std::nothrow) std::uint8_t[kRunBytes];
        // A fresh buffer's pages are written here, once, before any read
        // lands in them: the system's read first probes each page of its
        // buffer by reading and writing it back, and on a page never
        // touched the read maps the shared zero page, so the write back is
        // a copy-on-write fault whose page table change interrupts every
        // core running a thread of the process.  A page written first is
        // mapped writable at once, by one fault on this core alone.
        if (p)
            for (std::size_t at = 0; at < kRunBytes; at += kPageBytes) p[at] = 0;
    }
    return RunBytes(p);
}

FileStamp StampOf(const std::wstring& path) {
    FileStamp s;
    WIN32_FILE_ATTRIBUTE_DATA ad;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &ad)) return s;
    s.exists = true;
    s.size = ToU64(ad.nFileSizeHigh, ad.nFileSizeLow);
    s.writeTime = ToU64(ad.ftLastWriteTime.dwHighDateTime, ad.ftLastWriteTime.dwLowDateTime);
    return s;
}

std::uint64_t FileTimeNow() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return ToU64(ft.dwHighDateTime, ft.dwLowDateTime);
}

bool WriteTimeSettled(std::uint64_t writeTime, std::uint64_t readAt) {
    constexpr std::uint64_t kTicks = 2 * 10000000ull;  // 2 s: the coarsest write times kept
    return writeTime + kTicks < readAt;
}

LogFileHandle::LogFileHandle(const std::wstring& path) {
    // The writer may hold the file open for a moment; a sharing violation
    // is waited out briefly before it counts as a refusal.
    for (int attempt = 0; attempt < 20; ++attempt) {
        h_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
        if (h_ != INVALID_HANDLE_VALUE) return;
        error_ = GetLastError();
        if (error_ != ERROR_SHARING_VIOLATION) return;
        Sleep(5);
    }
    error_ = ERROR_ACCESS_DENIED;
}

LogFileHandle::~LogFileHandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
}

std::size_t LogFileHandle::ReadUpTo(std::uint64_t offset, void* out, std::size_t n) const {
    // Moving the file pointer and reading costs about 5 us under Wine; a
    // read at an OVERLAPPED offset about 22 us (seen on 536-byte reads).
    // A handle belongs to one reader at a time, so its pointer is its own.
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(offset);
    if (!SetFilePointerEx(h_, at, nullptr, FILE_BEGIN)) return 0;
    std::size_t done = 0;
    auto* p = static_cast<std::uint8_t*>(out);
    while (done < n) {
        DWORD want = DWORD(std::min<std::size_t>(n - done, 1u << 24));
        DWORD got = 0;
        if (!ReadFile(h_, p + done, want, &got, nullptr) || got == 0) break;
        done += got;
    }
    return done;
}

bool LogFileHandle::ReadAt(std::uint64_t offset, void* out, std::size_t n) const {
    return ok() && ReadUpTo(offset, out, n) == n;
}

LogFileHandle::State LogFileHandle::Query() const {
    // Two small queries of the open file (each one fstat under Wine, about
    // 0.5 us); GetFileInformationByHandle would also ask for the volume
    // (about 180 us under Wine), a path lookup would resolve the name.
    State s;
    FILE_STANDARD_INFO standard;
    FILE_BASIC_INFO basic;
    if (!ok() || !GetFileInformationByHandleEx(h_, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(h_, FileBasicInfo, &basic, sizeof basic))
        return s;
    s.ok = true;
    s.size = std::uint64_t(standard.EndOfFile.QuadPart);
    s.links = standard.DeletePending ? 0 : standard.NumberOfLinks;
    s.writeTime = std::uint64_t(basic.LastWriteTime.QuadPart);
    return s;
}

std::uint64_t LogFileHandle::Size() const {
    LARGE_INTEGER size{};
    if (!ok() || !GetFileSizeEx(h_, &size)) return 0;
    return std::uint64_t(size.QuadPart);
}

const std::vector<evtx::RecordRef>& ChunkRun::records() const {
    return file_ ? file_->Records() : kNoRecords;
}

void ChunkRun::PrefetchHead(std::uint32_t index) const {
    // The system values of a usual event end within its first 512 bytes
    // (a value table of a few dozen entries, then the system values first).
    constexpr std::uint32_t kHeadBytes = 512;
    const auto& recs = records();
    if (index >= recs.size()) return;
    const evtx::RecordRef& r = recs[index];
    if (r.chunk >= chunkCount_ || r.offset >= evtx::kChunkSize) return;
    const std::uint8_t* p = chunkBytes(r.chunk) + r.offset;
    const std::uint32_t n = std::min<std::uint32_t>(std::min(r.size, kHeadBytes), evtx::kChunkSize - r.offset);
    for (std::uint32_t at = 0; at < n; at += 64) __builtin_prefetch(p + at);
    __builtin_prefetch(p + n - 1);
}

std::shared_ptr<const ChunkRun> ChunkRun::ReadRun(const LogFileHandle& file, const std::uint8_t* headerBlock,
                                                        std::uint64_t firstChunk, std::size_t chunks,
                                                        std::shared_ptr<evtx::TemplateCache> templates,
                                                        std::size_t lastChunkBytes) {
    if (chunks == 0 || chunks > kRunChunks || lastChunkBytes == 0 || lastChunkBytes > evtx::kChunkSize) return nullptr;
    const std::size_t bytes = evtx::kFileHeaderBlockSize + (chunks - 1) * evtx::kChunkSize + lastChunkBytes;
    auto snap = std::make_shared<ChunkRun>();
    snap->firstChunk_ = firstChunk;
    snap->chunkCount_ = chunks;
    snap->lastChunkBytes_ = lastChunkBytes;
    snap->bytes_ = TakeRunBytes();
    if (!snap->bytes_) return nullptr;
    std::memcpy(snap->bytes_.get(), headerBlock, evtx::kFileHeaderBlockSize);
    if (!file.ReadAt(evtx::kFileHeaderBlockSize + firstChunk * evtx::kChunkSize,
                     snap->bytes_.get() + evtx::kFileHeaderBlockSize, bytes - evtx::kFileHeaderBlockSize))
        return nullptr;
    // The rest of a partial last chunk reads as zeros, as the reader pads it.
    std::memset(snap->bytes_.get() + bytes, 0, evtx::kChunkSize - lastChunkBytes);
    evtx::Error why;
    snap->file_ = evtx::File::Open(std::span<const std::uint8_t>(snap->bytes_.get(), bytes), &why, 1, std::move(templates));
    if (!snap->file_) return nullptr;
    // Records by chunk, each chunk's in the order of records(): counted,
    // then placed.
    const auto& recs = snap->file_->Records();
    std::uint32_t* start = snap->chunkStart_;
    for (const auto& r : recs)
        if (r.chunk < chunks) ++start[r.chunk + 1];
    for (std::size_t c = 0; c < chunks; ++c) start[c + 1] += start[c];
    for (std::size_t c = chunks; c < kRunChunks; ++c) start[c + 1] = start[c];
    snap->byChunk_.resize(start[chunks]);
    std::uint32_t next[kRunChunks];
    for (std::size_t c = 0; c < kRunChunks; ++c) next[c] = start[c];
    for (std::size_t i = 0; i < recs.size(); ++i)
        if (recs[i].chunk < chunks) snap->byChunk_[next[recs[i].chunk]++] = std::uint32_t(i);
    return snap;
}

std::shared_ptr<evtx::TemplateCache> LogTemplates::Current() {
    AcquireSRWLockExclusive(&lock_);
    if (!current_ || current_->MemoryUsed() > kMaxBytes) current_ = evtx::TemplateCache::Make();
    auto c = current_;
    ReleaseSRWLockExclusive(&lock_);
    return c;
}

namespace {

// A run's key in the cache: its log (PathKey) and first chunk; looked up
// with a probe that refers to the caller's key (no copy per lookup).
struct RunKey {
    std::wstring path;
    std::uint64_t firstChunk = 0;
};
struct RunProbe {
    const std::wstring& path;
    std::uint64_t firstChunk;
};
bool operator==(const RunKey& k, const RunProbe& p) { return k.firstChunk == p.firstChunk && k.path == p.path; }
bool operator==(const RunKey& k, const RunKey& o) { return k.firstChunk == o.firstChunk && k.path == o.path; }

using RunCache = KeptObjects<RunKey, ChunkRun, kRunCacheEntries>;

RunCache& Cache() {
    static RunCache* c = new RunCache();  // lives until the process ends
    return *c;
}

}  // namespace

std::shared_ptr<const ChunkRun> CachedRun(const std::wstring& key, std::uint64_t firstChunk) {
    return Cache().Find(RunProbe{key, firstChunk});
}

void KeepRun(const std::wstring& pathKey, const std::shared_ptr<const ChunkRun>& run) {
    // A newer read of the same run replaces the older one.
    Cache().Keep(RunKey{pathKey, run->firstChunk()}, run);
}

void ReleaseCachedRuns() {
    Cache().Clear();
    // And the idle run buffers, with those the runs just dropped gave back.
    RunBytesPool& pool = Pool();
    std::uint8_t* idle[kIdleRunBytes];
    std::size_t n = 0;
    AcquireSRWLockExclusive(&pool.lock);
    for (; pool.count > 0; --pool.count) idle[n++] = pool.idle[pool.count - 1];
    ReleaseSRWLockExclusive(&pool.lock);
    for (std::size_t i = 0; i < n; ++i) delete[] idle[i];
}

}  // namespace standin
