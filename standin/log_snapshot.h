// One chunk of a log as the stand-in reads it: the file's header block and
// one 64 KiB chunk copied into memory at one moment and indexed by the EVTX
// reader.  Events handed out keep the chunk they came from, so they stay
// renderable after the log changes.
//
// Chunks are read with ordinary positional reads, never mapped: Windows
// (and Wine) refuse to truncate or replace a file while a view of it is
// mapped, which would make every clear or rewrite of a log fail while some
// query is open.  A read chunk never changes; recently read chunks are kept
// in a cache of bounded size shared by every query of the process.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "evtx/file.h"

namespace standin {

// Not an event log file (ERROR_EVENTLOG_FILE_CORRUPT, "The event log file is
// corrupted"): what Windows answers for a file without an EVTX header.
constexpr DWORD kErrNotAnEventLog = 1500;

// What GetFileAttributesEx says about a file; equal stamps mean unchanged.
struct FileStamp {
    bool exists = false;
    std::uint64_t size = 0;
    std::uint64_t writeTime = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::wstring& path);

// A file handle for reading a log while others may write, truncate, rename
// or delete it; closed once on every path.
class LogFileHandle {
public:
    explicit LogFileHandle(const std::wstring& path);
    ~LogFileHandle();
    LogFileHandle(const LogFileHandle&) = delete;
    LogFileHandle& operator=(const LogFileHandle&) = delete;
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    DWORD openError() const { return error_; }
    // Reads exactly `n` bytes at `offset`; false when the file is shorter or
    // the read fails.
    bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const;
    // Reads up to `n` bytes at `offset`; the number read.
    std::size_t ReadUpTo(std::uint64_t offset, void* out, std::size_t n) const;
    std::uint64_t Size() const;

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
    DWORD error_ = 0;
};

class LogSnapshot {
public:
    // A copy of the header block and chunk `fileChunk` (its index in the
    // file), indexed.  Null when it cannot be read whole.
    static std::shared_ptr<const LogSnapshot> ReadChunk(const LogFileHandle& file, const std::uint8_t* headerBlock,
                                                        std::uint64_t fileChunk);

    std::uint64_t fileChunk() const { return fileChunk_; }
    // Null only for a snapshot that holds nothing.
    const evtx::File* file() const { return file_.get(); }
    // The chunk's intact records, by record id.
    const std::vector<evtx::RecordRef>& records() const;
    std::size_t size() const { return records().size(); }
    // The 64 KiB of the chunk itself.
    const std::uint8_t* chunkBytes() const { return bytes_.get() + evtx::kFileHeaderBlockSize; }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::unique_ptr<evtx::File> file_;
    std::uint64_t fileChunk_ = 0;
};

// The process-wide cache of recently read chunks, keyed by file, chunk index
// and the state of the chunk's header when it was read (so a chunk that was
// written to since is a different entry).  At most `kChunkCacheEntries` are
// kept; the least recently used go first.
constexpr std::size_t kChunkCacheEntries = 256;
std::shared_ptr<const LogSnapshot> CachedChunk(const std::wstring& path, std::uint64_t fileChunk,
                                               std::uint64_t state);
void KeepChunk(const std::wstring& path, std::uint64_t fileChunk, std::uint64_t state,
               const std::shared_ptr<const LogSnapshot>& chunk);

}  // namespace standin
