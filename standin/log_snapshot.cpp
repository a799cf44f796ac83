#include "standin/log_snapshot.h"

#include <cstring>
#include <cwctype>
#include <atomic>
#include <map>
#include <vector>
#include <thread>
#include <mutex>

namespace standin {
namespace {

const std::vector<evtx::RecordRef> kNoRecords;

// Files larger than this are not read again and again until they stop
// changing.
constexpr std::size_t kSettleLimit = 16u << 20;

// Under Wine most of the time of reading a large log into a fresh buffer
// goes to faulting the buffer's pages in one by one inside the read (seen:
// 0.49 s for 284 MB, against 0.06 s into a buffer already touched).
// Touching the pages first from a few threads takes a fraction of that.
void Prefault(std::uint8_t* p, std::size_t n) {
    constexpr std::size_t kFrom = 32u << 20;
    constexpr std::size_t kPage = 4096;
    constexpr unsigned kThreads = 4;
    if (n < kFrom) return;
    std::size_t part = (n / kThreads + kPage - 1) & ~(kPage - 1);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        std::size_t from = std::min(n, part * t), to = std::min(n, part * (t + 1));
        if (from >= to) break;
        threads.emplace_back([p, from, to] {
            for (std::size_t i = from; i < to; i += kPage) p[i] = 0;
        });
    }
    for (auto& th : threads) th.join();
}

std::uint64_t ToU64(DWORD high, DWORD low) { return (std::uint64_t(high) << 32) | low; }

bool ReadWhole(HANDLE h, std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        DWORD want = DWORD(std::min<std::size_t>(n - done, 64u << 20));
        DWORD got = 0;
        if (!ReadFile(h, out + done, want, &got, nullptr)) return false;
        if (got == 0) return false;
        done += got;
    }
    return true;
}

bool SameRecord(const evtx::RecordRef& a, std::uint64_t baseA, const evtx::RecordRef& b, std::uint64_t baseB) {
    return a.recordId == b.recordId && a.chunk + baseA == b.chunk + baseB && a.offset == b.offset && a.size == b.size &&
           a.writtenTime == b.writtenTime;
}

}  // namespace

FileStamp StampOf(const std::wstring& path) {
    FileStamp s;
    WIN32_FILE_ATTRIBUTE_DATA ad;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &ad)) return s;
    s.exists = true;
    s.size = ToU64(ad.nFileSizeHigh, ad.nFileSizeLow);
    s.writeTime = ToU64(ad.ftLastWriteTime.dwHighDateTime, ad.ftLastWriteTime.dwLowDateTime);
    return s;
}

const std::vector<evtx::RecordRef>& LogSnapshot::records() const {
    return file_ ? file_->Records() : kNoRecords;
}

bool LogSnapshot::ContinuesIn(const LogSnapshot& newer) const {
    const auto& mine = records();
    const auto& theirs = newer.records();
    if (mine.empty()) return theirs.empty() || newer.stamp_.size >= stamp_.size;
    const evtx::File* nf = newer.file();
    if (!nf) return false;
    // Find our records in the newer snapshot by id (either may be a tail).
    const evtx::RecordRef* first = nf->Find(mine.front().recordId);
    const evtx::RecordRef* last = nf->Find(mine.back().recordId);
    return first && last && SameRecord(mine.front(), chunkBase_, *first, newer.chunkBase_) &&
           SameRecord(mine.back(), chunkBase_, *last, newer.chunkBase_);
}

bool LogSnapshot::StillInFile() const {
    const auto& recs = records();
    HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return recs.empty() && !stamp_.exists;
    bool same = true;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    if (std::uint64_t(size.QuadPart) < stamp_.size) same = false;
    for (const evtx::RecordRef* r : {recs.empty() ? nullptr : &recs.front(), recs.empty() ? nullptr : &recs.back()}) {
        if (!r || !same) continue;
        // Record header: signature, size, record id, written time.
        std::uint8_t hdr[24];
        LARGE_INTEGER at;
        at.QuadPart = LONGLONG(r->FileOffset() + chunkBase_ * evtx::kChunkSize);
        DWORD got = 0;
        if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !ReadFile(h, hdr, sizeof(hdr), &got, nullptr) ||
            got != sizeof(hdr)) {
            same = false;
            break;
        }
        std::uint32_t magic, recSize;
        std::uint64_t id, written;
        std::memcpy(&magic, hdr, 4);
        std::memcpy(&recSize, hdr + 4, 4);
        std::memcpy(&id, hdr + 8, 8);
        std::memcpy(&written, hdr + 16, 8);
        same = magic == 0x00002a2a && recSize == r->size && id == r->recordId && written == r->writtenTime;
    }
    CloseHandle(h);
    return same;
}

std::shared_ptr<const LogSnapshot> LogSnapshot::Load(const std::wstring& path, DWORD* error) {
    auto snap = std::make_shared<LogSnapshot>();
    snap->path_ = path;
    // The writer updates the chunk first and the header last; a read that
    // overlaps a write is simply done again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        FileStamp before = StampOf(path);
        if (!before.exists) {
            snap->stamp_ = before;
            *error = ERROR_SUCCESS;
            return snap;
        }
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD e = GetLastError();
            if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) continue;
            if (e == ERROR_SHARING_VIOLATION && attempt < 19) {
                Sleep(5);
                continue;
            }
            *error = (e == ERROR_SHARING_VIOLATION) ? ERROR_ACCESS_DENIED : e;
            return nullptr;
        }
        LARGE_INTEGER size;
        GetFileSizeEx(h, &size);
        std::size_t n = std::size_t(size.QuadPart);
        std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[n ? n : 1]);
        if (bytes) Prefault(bytes.get(), n);
        bool ok = bytes && ReadWhole(h, bytes.get(), n);
        DWORD readError = ok ? 0 : GetLastError();
        CloseHandle(h);
        if (!bytes) {
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        FileStamp after = StampOf(path);
        // A large log that is written to all the time may never hold still
        // for a whole read; after a second try the copy is taken as it is
        // (the reader checks every chunk and record on its own).
        bool lastTry = attempt == 19 || (n > kSettleLimit && attempt >= 1);
        if (!ok || !(after == before) || after.size != n) {
            if (!lastTry) {
                Sleep(1);
                continue;
            }
            if (!ok) {
                *error = readError ? readError : ERROR_READ_FAULT;
                return nullptr;
            }
        }
        snap->stamp_ = before;
        snap->stamp_.size = n;
        snap->bytes_ = std::move(bytes);
        snap->byteCount_ = n;
        evtx::Error why;
        snap->file_ = evtx::File::Open(std::span<const std::uint8_t>(snap->bytes_.get(), n), &why);
        *error = ERROR_SUCCESS;
        return snap;
    }
    *error = ERROR_SUCCESS;
    return snap;
}

namespace {

struct CacheEntry {
    std::mutex loading;        // one load at a time per file
    std::mutex currentLock;    // guards `current` only, never held while loading
    std::shared_ptr<const LogSnapshot> current;
    std::atomic<bool> prefetching{false};
};

std::shared_ptr<CacheEntry> EntryFor(const std::wstring& path) {
    static std::mutex tableLock;
    static std::map<std::wstring, std::shared_ptr<CacheEntry>> table;
    std::wstring key = path;
    for (wchar_t& c : key) c = wchar_t(std::towupper(c));  // paths ignore case
    std::lock_guard<std::mutex> g(tableLock);
    auto& e = table[key];
    if (!e) e = std::make_shared<CacheEntry>();
    return e;
}

std::shared_ptr<const LogSnapshot> Current(CacheEntry& e) {
    std::lock_guard<std::mutex> g(e.currentLock);
    return e.current;
}

}  // namespace

std::shared_ptr<const LogSnapshot> CachedSnapshot(const std::wstring& path) { return Current(*EntryFor(path)); }

std::shared_ptr<const LogSnapshot> PeekSnapshot(const std::wstring& path) {
    auto entry = EntryFor(path);
    auto cur = Current(*entry);
    if (cur && cur->stamp() == StampOf(path)) return cur;
    return nullptr;
}

void PrefetchSnapshot(const std::wstring& path) {
    auto entry = EntryFor(path);
    if (entry->prefetching.exchange(true)) return;
    std::thread([path, entry] {
        DWORD error = 0;
        CurrentSnapshot(path, &error);
        entry->prefetching = false;
    }).detach();
}

std::shared_ptr<const LogSnapshot> CurrentSnapshot(const std::wstring& path, DWORD* error) {
    auto entry = EntryFor(path);
    std::lock_guard<std::mutex> g(entry->loading);
    FileStamp now = StampOf(path);
    auto cur = Current(*entry);
    if (cur && cur->stamp() == now) {
        *error = ERROR_SUCCESS;
        return cur;
    }
    auto fresh = LogSnapshot::Load(path, error);
    if (fresh) {
        std::lock_guard<std::mutex> c(entry->currentLock);
        entry->current = fresh;
    }
    return fresh;
}

std::shared_ptr<const LogSnapshot> LogSnapshot::LoadTail(const std::wstring& path, std::size_t chunks, DWORD* error) {
    *error = ERROR_SUCCESS;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;  // the whole-file load reports why
    auto snap = std::make_shared<LogSnapshot>();
    snap->path_ = path;
    snap->partial_ = true;
    bool ok = false;
    for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
        FileStamp before = StampOf(path);
        LARGE_INTEGER size;
        if (!GetFileSizeEx(h, &size)) break;
        std::uint64_t n = std::uint64_t(size.QuadPart);
        if (n < evtx::kFileHeaderBlockSize) break;
        std::uint64_t available = (n - evtx::kFileHeaderBlockSize) / evtx::kChunkSize;
        if (available <= chunks) break;  // small enough to read whole
        std::uint8_t header[evtx::kFileHeaderBlockSize];
        DWORD got = 0;
        LARGE_INTEGER at{};
        if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !ReadFile(h, header, sizeof(header), &got, nullptr) ||
            got != sizeof(header))
            break;
        std::uint64_t firstChunk = 0;
        std::memcpy(&firstChunk, header + 8, 8);
        // A log that wrapped around keeps its newest chunks anywhere.
        if (std::memcmp(header, "ElfFile", 8) != 0 || firstChunk != 0) break;
        std::size_t bytes = evtx::kFileHeaderBlockSize + chunks * evtx::kChunkSize;
        std::unique_ptr<std::uint8_t[]> buf(new (std::nothrow) std::uint8_t[bytes]);
        if (!buf) break;
        std::memcpy(buf.get(), header, sizeof(header));
        at.QuadPart = LONGLONG(evtx::kFileHeaderBlockSize + (available - chunks) * evtx::kChunkSize);
        if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) ||
            !ReadWhole(h, buf.get() + evtx::kFileHeaderBlockSize, chunks * evtx::kChunkSize))
            break;
        if (!(StampOf(path) == before)) continue;
        snap->stamp_ = before;
        snap->bytes_ = std::move(buf);
        snap->byteCount_ = bytes;
        snap->chunkBase_ = available - chunks;
        evtx::Error why;
        snap->file_ = evtx::File::Open(std::span<const std::uint8_t>(snap->bytes_.get(), bytes), &why);
        ok = snap->file_ && !snap->file_->Records().empty();
    }
    CloseHandle(h);
    if (!ok) return nullptr;
    return snap;
}

}  // namespace standin
