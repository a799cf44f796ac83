// A run of chunks of a log as the stand-in reads it: the file's header
// block and up to kRunChunks consecutive 64 KiB chunks copied into memory at
// one moment and indexed by the EVTX reader together (so templates that
// repeat from chunk to chunk are compiled once per run).  Events handed out
// keep the run they came from, so they stay renderable after the log
// changes.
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
#include <span>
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

// The system time as a FILETIME value.
std::uint64_t FileTimeNow();
// Whether a file's write time, as read at `readAt` (FileTimeNow before the
// read), says for certain that no write came after the read: file systems
// keep write times in ticks (a few ms on Linux, 2 s on FAT; a server's clock
// may run ahead), so a write in the same tick as one just before the read
// leaves the write time, and a write inside a chunk the size, as they were.
// Such a file is looked at again however it seems.
bool WriteTimeSettled(std::uint64_t writeTime, std::uint64_t readAt);

// A file handle for reading a log while others may write, truncate, rename
// or delete it; closed once on every path.  Used by one thread at a time
// (reads move its file pointer).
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
    // What the handle's file is now: its size, write time and links (0 once
    // it was deleted or replaced by a rename under the handle).  One query
    // of the open file, no path lookup.
    struct State {
        bool ok = false;
        std::uint64_t size = 0;
        std::uint64_t writeTime = 0;
        std::uint32_t links = 0;
        bool operator==(const State&) const = default;
    };
    State Query() const;

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
    DWORD error_ = 0;
};

// Chunks read and indexed together: 1 MiB.
constexpr std::size_t kRunChunks = 16;

// The memory of runs, recycled: a run is 1 MiB, more than a heap keeps in
// its own blocks, so each new one would be fresh pages from the system
// (under Wine a mapping, page faults and zeroing, then an unmapping when
// it is freed).  Up to kRunCacheEntries + a few idle buffers are kept.
struct RunBytesRelease {
    void operator()(std::uint8_t* p) const;
};
using RunBytes = std::unique_ptr<std::uint8_t[], RunBytesRelease>;
// A buffer of kFileHeaderBlockSize + kRunChunks chunks; null when out of memory.
RunBytes TakeRunBytes();

class ChunkRun {
public:
    // A copy of the header block and `chunks` chunks from file chunk
    // `firstChunk` on, indexed.  Null when they cannot be read whole.
    // With `templates`, templates compiled for other runs of the log are
    // reused (see LogTemplates).  `lastChunkBytes` below a chunk's size: the
    // file ends inside the last chunk, which is read as the reader reads
    // such a chunk (its records that lie whole before the end).
    static std::shared_ptr<const ChunkRun> ReadRun(const LogFileHandle& file, const std::uint8_t* headerBlock,
                                                      std::uint64_t firstChunk, std::size_t chunks,
                                                      std::shared_ptr<evtx::TemplateCache> templates = nullptr,
                                                      std::size_t lastChunkBytes = evtx::kChunkSize);

    std::uint64_t firstChunk() const { return firstChunk_; }
    std::size_t chunkCount() const { return chunkCount_; }
    bool Holds(std::uint64_t fileChunk) const {
        return fileChunk >= firstChunk_ && fileChunk - firstChunk_ < chunkCount_;
    }
    const evtx::File* file() const { return file_.get(); }
    // The run's intact records, by record id.
    const std::vector<evtx::RecordRef>& records() const;
    std::size_t size() const { return records().size(); }
    // The 64 KiB of one of its chunks (`local`: 0 for the first).
    const std::uint8_t* chunkBytes(std::size_t local) const {
        return bytes_.get() + evtx::kFileHeaderBlockSize + local * evtx::kChunkSize;
    }
    // The bytes of one of its chunks that were read: a whole chunk, or for
    // the last one of a file that ends inside it, what the file held of it.
    std::size_t bytesOf(std::size_t local) const {
        return local + 1 == chunkCount_ ? lastChunkBytes_ : evtx::kChunkSize;
    }
    // Starts loading the head of record `index` of records() into the
    // caller's cache: its header, its value table and the values that hold
    // the system properties (every render reads them).  A run is read on a
    // read-ahead worker's core and its bytes are long out of the caches
    // when the caller gets there; EvtNext starts the loads of a whole batch
    // at once, so the renders that follow wait for none of them one by one.
    void PrefetchHead(std::uint32_t index) const;
    // Indices into records() of one chunk's records, by record id.
    std::span<const std::uint32_t> recordsOf(std::size_t local) const {
        return std::span<const std::uint32_t>(byChunk_).subspan(chunkStart_[local],
                                                                chunkStart_[local + 1] - chunkStart_[local]);
    }

private:
    // file_ reads bytes_: it goes first.
    RunBytes bytes_;
    std::unique_ptr<evtx::File> file_;
    std::uint64_t firstChunk_ = 0;
    std::size_t chunkCount_ = 0;
    std::size_t lastChunkBytes_ = 0;
    // The records' indices chunk after chunk (one allocation for the run):
    // chunk c's are [chunkStart_[c], chunkStart_[c + 1]).
    std::vector<std::uint32_t> byChunk_;
    std::uint32_t chunkStart_[kRunChunks + 1] = {};
};

// The compiled templates shared by the runs of one log that a walk reads:
// a log repeats its templates in every chunk, so each is compiled once per
// walk instead of once per run.  When the cache has grown past kMaxBytes (a
// log whose templates keep changing), the runs read after that start a new
// one; the old one lives on with the runs that use it.
class LogTemplates {
public:
    static constexpr std::size_t kMaxBytes = 16u << 20;
    std::shared_ptr<evtx::TemplateCache> Current();

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    std::shared_ptr<evtx::TemplateCache> current_;
};

// The process-wide cache of recently read runs, by file and first chunk.
// At most kRunCacheEntries (16 MiB of chunks) are kept; the least recently
// used go first.  Whoever takes a run from it checks that the chunk it
// wants is still in the state it knows.
constexpr std::size_t kRunCacheEntries = 16;
// `key` is PathKey of the log's path (made once by the caller: runs are
// looked up for every chunk a walk enters).
std::shared_ptr<const ChunkRun> CachedRun(const std::wstring& key, std::uint64_t firstChunk);
void KeepRun(const std::wstring& key, const std::shared_ptr<const ChunkRun>& run);
// Empties the cache and frees the idle run buffers (once no handle is open).
void ReleaseCachedRuns();

}  // namespace standin
