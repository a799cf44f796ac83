// One channel's log as the stand-in reads it: the whole file copied into
// memory at one moment and indexed by the EVTX reader.
//
// The file is read, not mapped: Windows (and Wine) refuse to truncate or
// replace a file while a view of it is mapped, which would make every clear
// or rewrite of a log fail while some query is open.  A snapshot never
// changes; a newer state of the file is a new snapshot, shared by every
// query opened after it through the per-file cache.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "evtx/file.h"

namespace standin {

// What GetFileAttributesEx says about a file; equal stamps mean unchanged.
struct FileStamp {
    bool exists = false;
    std::uint64_t size = 0;
    std::uint64_t writeTime = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::wstring& path);

class LogSnapshot {
public:
    // Reads `path`.  A missing file is an empty log.  Fails (null, *error)
    // when the OS refuses to open or read it.
    static std::shared_ptr<const LogSnapshot> Load(const std::wstring& path, DWORD* error);

    // Only the newest `chunks` chunks of a large log, for the first screen of
    // a newest-first listing while the whole file has not been read yet.
    // Null (and *error 0) when the file is small or not laid out oldest to
    // newest, so that only the whole file will do.
    static std::shared_ptr<const LogSnapshot> LoadTail(const std::wstring& path, std::size_t chunks, DWORD* error);

    const std::wstring& path() const { return path_; }
    bool partial() const { return partial_; }
    const FileStamp& stamp() const { return stamp_; }
    // Null for an empty or missing file, or one that is not an EVTX log.
    const evtx::File* file() const { return file_.get(); }
    // Every record, oldest first (empty when there is no file).
    const std::vector<evtx::RecordRef>& records() const;
    std::size_t size() const { return records().size(); }

    // True when `newer` is this log with records appended (not cleared or
    // replaced): every record of this snapshot is still where it was.
    bool ContinuesIn(const LogSnapshot& newer) const;
    // The same question asked of the file itself, cheaply: the headers of
    // this snapshot's oldest and newest records are read back from it.
    bool StillInFile() const;

private:
    std::wstring path_;
    FileStamp stamp_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t byteCount_ = 0;
    std::unique_ptr<evtx::File> file_;
    bool partial_ = false;
    std::uint64_t chunkBase_ = 0;  // file chunk index of a partial snapshot's first chunk
};

// The newest snapshot of `path`, loaded again only when its stamp changed.
// Thread safe; concurrent callers for the same file share one load.
std::shared_ptr<const LogSnapshot> CurrentSnapshot(const std::wstring& path, DWORD* error);
// Starts loading the whole of `path` on a thread of its own (at most one
// such load per file at a time); CurrentSnapshot then finds it ready.
void PrefetchSnapshot(const std::wstring& path);
// The last whole snapshot of `path` loaded, current or not; null if none.
std::shared_ptr<const LogSnapshot> CachedSnapshot(const std::wstring& path);
// The cached snapshot of `path` when it is still current, without waiting
// for a load in progress; null otherwise.
std::shared_ptr<const LogSnapshot> PeekSnapshot(const std::wstring& path);

}  // namespace standin
