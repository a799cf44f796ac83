#include "standin/log_snapshot.h"

#include <map>
#include <mutex>

namespace standin {
namespace {

const std::vector<evtx::RecordRef> kNoRecords;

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

bool SameRecord(const evtx::RecordRef& a, const evtx::RecordRef& b) {
    return a.recordId == b.recordId && a.chunk == b.chunk && a.offset == b.offset && a.size == b.size &&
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
    if (theirs.size() < mine.size()) return false;
    return SameRecord(mine.front(), theirs.front()) && SameRecord(mine.back(), theirs[mine.size() - 1]);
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
        bool ok = bytes && ReadWhole(h, bytes.get(), n);
        DWORD readError = ok ? 0 : GetLastError();
        CloseHandle(h);
        if (!bytes) {
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        FileStamp after = StampOf(path);
        if (!ok || !(after == before) || after.size != n) {
            if (attempt < 19) {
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

std::shared_ptr<const LogSnapshot> CurrentSnapshot(const std::wstring& path, DWORD* error) {
    struct Entry {
        std::mutex loading;
        std::shared_ptr<const LogSnapshot> current;
    };
    static std::mutex tableLock;
    static std::map<std::wstring, std::shared_ptr<Entry>> table;

    std::wstring key = path;
    CharUpperBuffW(key.data(), DWORD(key.size()));
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> g(tableLock);
        auto& e = table[key];
        if (!e) e = std::make_shared<Entry>();
        entry = e;
    }
    std::lock_guard<std::mutex> g(entry->loading);
    FileStamp now = StampOf(path);
    if (entry->current && entry->current->stamp() == now) {
        *error = ERROR_SUCCESS;
        return entry->current;
    }
    auto fresh = LogSnapshot::Load(path, error);
    if (fresh) entry->current = fresh;
    return fresh;
}

}  // namespace standin
