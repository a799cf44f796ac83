// A log file read chunk by chunk, as a query or a subscription walks it.
//
// Opening reads the file header only.  Each 64 KiB chunk's header (512
// bytes and the first record's header) is read when the walk first needs
// it: a chunk whose header checksum holds declares the range of record ids
// it holds, which places its records without reading them.  A chunk is read
// (with its neighbours, as one run, through the process-wide run cache) only
// when one of its records is wanted.  So the first events of a large log come after a few small
// reads, the record count needs only the chunk headers, and memory holds an
// index of chunk headers and a bounded number of chunks, never the file.
//
// Positions: every chunk has a slot in the walk's direction (oldest first,
// or newest first), and position = slot * kSlotSpan + ordinal, where the
// ordinal counts the chunk's records in that direction (by declared id, so a
// damaged record leaves a hole that walks skip).  Positions never move:
// records appended later extend only the end of an oldest-first walk.
//
// A chunk whose header checksum fails, or that declares an impossible
// range, is read whole when its header is first needed and its intact
// records are counted one by one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin/log/chunk_run.h"
#include "standin/log/run_prefetch.h"

namespace standin {

struct ChunkHead {
    bool used = false;       // a chunk signature: the chunk may hold records
    bool declared = false;   // records placed by the id range its header declares
    std::uint64_t firstId = 0;
    std::uint64_t lastId = 0;
    std::uint32_t count = 0;        // records in its range (declared) or intact records read
    std::uint64_t state = 0;        // the checksums a declaring header stores
    std::uint64_t firstWritten = 0; // written time of its first record; 0 when unknown
};

class ChunkedLog {
public:
    // More than any chunk can hold (a record takes at least 32 bytes).
    static constexpr std::size_t kSlotSpan = 4096;

    // Opens `path` for a walk in one direction.  A missing file is an empty
    // log; a file that is not an EVTX log gives ERROR_EVENTLOG_FILE_CORRUPT
    // ("The event log file is corrupted", as Windows says of it); the OS's
    // refusal to open it gives its error (a sharing violation as 5).
    static DWORD Open(const std::wstring& path, bool reverse, std::shared_ptr<ChunkedLog>& out);
    ~ChunkedLog();

    // One record found by a walk: its chunk and its index in the chunk.
    struct Entry {
        std::shared_ptr<const ChunkRun> chunk;
        std::uint32_t index = 0;
        const evtx::RecordRef& record() const { return chunk->records()[index]; }
    };

    const std::wstring& path() const { return path_; }
    const FileStamp& stamp() const { return stamp_; }
    bool reverse() const { return reverse_; }
    // One past the last position.
    std::size_t End() const { return slots_ * kSlotSpan; }
    // True once a chunk no longer matched what was read of its header: the
    // log was cleared or replaced under the walk.
    bool broken() const { return broken_; }
    // True once a wait for a run read ahead was cut short by the calling
    // thread's CallLimit (cancelled, closed, timed out, or the worker
    // failed): the walk stopped where it was, and goes on from there once
    // this is cleared.
    bool interrupted() const { return interrupted_; }
    void ClearInterrupted() { interrupted_ = false; }

    // The first record at or after `from`, and its position.
    std::optional<std::size_t> NextAt(std::size_t from, Entry* e);
    // The last record before `before`, and its position.
    std::optional<std::size_t> PrevBefore(std::size_t before, Entry* e);
    // The record with header id `id`: its position (*exact), else the
    // position where it would be (the next record in the walk's direction).
    std::size_t Locate(std::uint64_t id, bool* exact, Entry* e);

    // Whether the file still holds what was read of it: the headers of its
    // oldest and newest chunks (as first read) and their first records read
    // back.  Appends keep them; a clear or a rewrite does not.
    bool StillInFile();
    // For an oldest-first walk: takes in records and chunks appended since
    // it was opened (after StillInFile said the log was only appended to).
    // True when the end moved.
    bool Grow();

    // Records by the chunk headers (intact logs: exactly those a walk
    // lists); reads every chunk header not read yet.
    std::uint64_t CountRecords();
    // The id of the oldest record, 0 when there is none.
    std::uint64_t OldestRecordId();
    bool HeaderSaysFull() const;

private:
    ChunkedLog() = default;
    std::size_t ChunkCount() const { return chunkCount_; }
    // Chunk headers read so far, in pages allocated as walks reach them, so
    // that a huge (or sparse) file costs memory only where it is read.
    static constexpr std::size_t kHeadPage = 1024;
    ChunkHead* Known(std::size_t logIndex);
    const ChunkHead& Keep(std::size_t logIndex, const ChunkHead& head);
    void Forget(std::size_t fromLogIndex);
    std::uint64_t FileChunkOf(std::size_t logIndex) const;
    std::size_t LogIndexOfSlot(std::size_t slot) const { return reverse_ ? slots_ - 1 - slot : slot; }
    // A chunk's header as read, and as its records are placed: without the
    // ids the chunk before it already holds.
    const ChunkHead& Raw(std::size_t logIndex);
    ChunkHead Head(std::size_t logIndex);
    static ChunkHead Placed(const ChunkHead& raw, const ChunkHead& before);
    static constexpr std::size_t kPlacedReach = 1024;
    ChunkHead ReadHead(std::uint64_t fileChunk);
    // The run holding a chunk (from the cache or the file), and the chunk's
    // place in it; null (and broken) when the chunk is not as it was.
    std::shared_ptr<const ChunkRun> Load(std::size_t logIndex, std::size_t* local);
    bool Resolve(std::size_t slot, std::size_t ordinal, Entry* e);
    bool Reopen();
    void FindReferences();
    // Asks for the runs after the one from file chunk `runStart` in the
    // walk's direction to be read ahead.
    void ReadAhead(std::uint64_t runStart);

    std::wstring path_;
    bool reverse_ = false;
    FileStamp stamp_;
    std::unique_ptr<LogFileHandle> file_;
    std::unique_ptr<std::uint8_t[]> header_;   // the file's header block
    std::uint64_t rotation_ = 0;               // file chunk of the oldest chunk
    std::size_t chunkCount_ = 0;               // whole chunks in the file
    std::vector<std::unique_ptr<ChunkHead[]>> headPages_;  // by log index (oldest first)
    std::vector<std::unique_ptr<bool[]>> knownPages_;
    std::size_t slots_ = 0;
    bool broken_ = false;
    bool interrupted_ = false;
    // The oldest and newest chunks holding records when first looked at.
    std::optional<std::size_t> oldestRef_, newestRef_;
    ChunkHead oldestHead_, newestHead_;
    // The chunk read last, kept at hand for the records that follow.
    std::size_t lastIndex_ = SIZE_MAX;
    std::size_t lastLocal_ = 0;
    std::shared_ptr<const ChunkRun> last_;
    // Made when a walk reads its second run: one that reads a single run
    // (a bookmark, the first screen of a small log) starts no threads.
    std::unique_ptr<RunPrefetch> ahead_;
    // The head Head() gave last (reset when a head is kept or forgotten).
    std::size_t headMemoIndex_ = SIZE_MAX;
    ChunkHead headMemo_;
    std::shared_ptr<LogTemplates> templates_ = std::make_shared<LogTemplates>();
    std::uint64_t runsRead_ = 0;
};

}  // namespace standin
