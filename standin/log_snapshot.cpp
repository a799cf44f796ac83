#include "standin/log_snapshot.h"

#include <cstring>
#include <cwctype>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

namespace standin {
namespace {

const std::vector<evtx::RecordRef> kNoRecords;

std::uint64_t ToU64(DWORD high, DWORD low) { return (std::uint64_t(high) << 32) | low; }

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
    std::size_t done = 0;
    auto* p = static_cast<std::uint8_t*>(out);
    while (done < n) {
        OVERLAPPED at{};
        std::uint64_t where = offset + done;
        at.Offset = DWORD(where);
        at.OffsetHigh = DWORD(where >> 32);
        DWORD want = DWORD(std::min<std::size_t>(n - done, 1u << 24));
        DWORD got = 0;
        if (!ReadFile(h_, p + done, want, &got, &at) || got == 0) break;
        done += got;
    }
    return done;
}

bool LogFileHandle::ReadAt(std::uint64_t offset, void* out, std::size_t n) const {
    return ok() && ReadUpTo(offset, out, n) == n;
}

std::uint64_t LogFileHandle::Size() const {
    LARGE_INTEGER size{};
    if (!ok() || !GetFileSizeEx(h_, &size)) return 0;
    return std::uint64_t(size.QuadPart);
}

const std::vector<evtx::RecordRef>& LogSnapshot::records() const {
    return file_ ? file_->Records() : kNoRecords;
}

std::shared_ptr<const LogSnapshot> LogSnapshot::ReadChunk(const LogFileHandle& file, const std::uint8_t* headerBlock,
                                                          std::uint64_t fileChunk) {
    constexpr std::size_t kBytes = evtx::kFileHeaderBlockSize + evtx::kChunkSize;
    auto snap = std::make_shared<LogSnapshot>();
    snap->fileChunk_ = fileChunk;
    snap->bytes_.reset(new (std::nothrow) std::uint8_t[kBytes]);
    if (!snap->bytes_) return nullptr;
    std::memcpy(snap->bytes_.get(), headerBlock, evtx::kFileHeaderBlockSize);
    if (!file.ReadAt(evtx::kFileHeaderBlockSize + fileChunk * evtx::kChunkSize,
                     snap->bytes_.get() + evtx::kFileHeaderBlockSize, evtx::kChunkSize))
        return nullptr;
    evtx::Error why;
    snap->file_ = evtx::File::Open(std::span<const std::uint8_t>(snap->bytes_.get(), kBytes), &why);
    if (!snap->file_) return nullptr;
    return snap;
}

namespace {

using ChunkKey = std::tuple<std::wstring, std::uint64_t, std::uint64_t>;

struct ChunkCache {
    std::mutex lock;
    // Most recently used at the front.
    std::list<std::pair<ChunkKey, std::shared_ptr<const LogSnapshot>>> order;
    std::map<ChunkKey, decltype(order)::iterator> index;
};

ChunkCache& Cache() {
    static ChunkCache* c = new ChunkCache();  // lives until the process ends
    return *c;
}

ChunkKey KeyOf(const std::wstring& path, std::uint64_t fileChunk, std::uint64_t state) {
    std::wstring p = path;
    for (wchar_t& ch : p) ch = wchar_t(std::towupper(ch));  // paths ignore case
    return {std::move(p), fileChunk, state};
}

}  // namespace

std::shared_ptr<const LogSnapshot> CachedChunk(const std::wstring& path, std::uint64_t fileChunk,
                                               std::uint64_t state) {
    ChunkCache& c = Cache();
    ChunkKey key = KeyOf(path, fileChunk, state);
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.index.find(key);
    if (it == c.index.end()) return nullptr;
    c.order.splice(c.order.begin(), c.order, it->second);
    return it->second->second;
}

void KeepChunk(const std::wstring& path, std::uint64_t fileChunk, std::uint64_t state,
               const std::shared_ptr<const LogSnapshot>& chunk) {
    ChunkCache& c = Cache();
    ChunkKey key = KeyOf(path, fileChunk, state);
    std::shared_ptr<const LogSnapshot> evicted;  // released outside the lock
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.index.find(key);
    if (it != c.index.end()) {
        c.order.splice(c.order.begin(), c.order, it->second);
        return;
    }
    c.order.emplace_front(key, chunk);
    c.index.emplace(std::move(key), c.order.begin());
    if (c.order.size() > kChunkCacheEntries) {
        evicted = std::move(c.order.back().second);
        c.index.erase(c.order.back().first);
        c.order.pop_back();
    }
}

}  // namespace standin
