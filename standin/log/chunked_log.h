// A log file read chunk by chunk, as a query or a subscription walks it.
//
// Opening reads the file header only.  The first walk step reads the header
// of every chunk (512 bytes and the first record's header each; no record),
// or takes the table another walk of the same unchanged file read:
// a chunk is placed by the numbers of its records, never by where it lies
// in the file, by the file header's word on which chunk is the oldest, or
// by a header alone.  A chunk whose header checksum holds declares the range
// of record ids it holds; one whose header fails is read there and then,
// and its intact records tell its ids.  The chunks are walked in the order
// of their first ids, so a log that wrapped around, chunks copied back from
// a shadow copy in any order, or two chunks swapped list oldest first by
// record number.  A chunk's records are read (with their neighbours, as one
// run, through the process-wide run cache) only when one of them is wanted,
// so the first events of a large log cost the header table and a few runs,
// and memory holds the header table and a bounded number of runs.
//
// Which records are listed, and in which order, is what the EVTX reader
// lists of the whole file (evtx::File::Open over all of it): every record
// that reads as an event, each record id once (evtx::SettleCopies), in the
// order of the ids of the records read.  A log whose chunks' ranges follow
// on from one another (every log as Windows writes it, wrapped or not; a
// chunk whose header fails has the range of its records) is placed by its
// headers alone.  Any other (a header that lies, ranges with gaps or
// overlaps: shadow copies, damaged logs) is read whole on the first step
// and settled: its records
// in id order, cut into pieces of records of one chunk that follow one
// another, each piece a slot of its own (see Settle).  When no two chunks claim the same ids, every record
// a chunk reads is its own and nothing more is needed.  When some do (a
// chunk repeated, a stale copy, a chunk whose header fails and whose ids
// another chunk declares too), the walk settles once, as the reader does,
// which copy of each such id is listed, by reading every chunk (see
// BuildOwners).
//
// Positions: every chunk has a slot in the walk's direction, and
// position = slot * kSlotSpan + place, where a record's place in its slot
// comes from its id (id - first id, for chunks that declare a range; records
// beyond the range that a chunk being written holds follow on; records far
// outside it come after those) or, in a chunk whose header fails, from its
// rank.  Newest first, places are mirrored, so one walk is the other
// backwards.  Positions never move: a record that is not there is a hole,
// and records appended later extend only the end of an oldest-first walk.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "evtx/record_copies.h"
#include "standin/log/chunk_heads.h"
#include "standin/log/chunk_run.h"
#include "standin/log/run_prefetch.h"

namespace standin {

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

    // The helper thread of a large log's header reading (see Scan): opens
    // the file itself and, when it is in the reading's state, reads the
    // run the file header names as the newest into the run cache (a walk
    // takes it from there only when the table places its chunk in that
    // very state), then reads its share of the heads.
    static void HelpReading(const std::wstring& path, const std::shared_ptr<HeadsReading>& reading);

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
    std::size_t End();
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
    // Seeking by an offset over a walk whose every record counts: from the
    // record at `pos`, with *left records still to step over, the slots
    // after it (before it: SkipBack) that hold fewer than what is left are
    // stepped over whole by the ids their headers declare, without reading
    // them.  Returns where the stepping goes on from (the next step's
    // NextAt(result + 1) / PrevBefore(result)), *left less what was stepped
    // over; `pos` itself when nothing could be skipped.  A slot is skipped
    // only when its count is known without reading it: the range its header
    // declares (a log the headers place), or the records settled for a
    // piece; never the newest slot (a chunk being written may hold records
    // past its range).
    std::size_t SkipAhead(std::size_t pos, std::uint64_t* left);
    std::size_t SkipBack(std::size_t pos, std::uint64_t* left);
    // The run of walk slot s as a shared verdict keys it (shared_verdicts.h):
    // its first chunk and a checksum of every head placed in it; false for
    // the run of the newest slot (a chunk being written takes records its
    // head does not tell of).
    bool VerdictPlace(std::size_t walkSlot, std::uint64_t* runStart, std::uint64_t* headsSum);
    // The run of walk slot s, read, for a verdict on its records: null when
    // it cannot be read or does not hold every chunk placed in it in the
    // state placed.
    std::shared_ptr<const ChunkRun> RunForVerdict(std::size_t walkSlot);
    // The file chunk of walk slot s (s below End() / kSlotSpan).
    std::uint64_t FileChunkOf(std::size_t walkSlot) const { return (*slots_)[SlotIndex(walkSlot)].fileChunk; }
    const std::wstring& pathKey() const { return pathKey_; }
    // The record with header id `id`: its position (*exact), else the
    // position where it would be (the next record in the walk's direction).
    std::size_t Locate(std::uint64_t id, bool* exact, Entry* e);

    // Whether the file may have changed since it was last looked at: its
    // size, write time or link count through the handle the walk holds (no
    // path lookup; a file replaced or deleted under the walk has no links).
    bool MayHaveChanged();
    // Whether the file still holds what was read of it: the headers of its
    // oldest and newest chunks read back.  Appends keep them; a clear or a
    // rewrite does not.
    bool StillInFile();
    // For an oldest-first walk: takes in records and chunks appended since
    // it was opened (after StillInFile said the log was only appended to).
    // True when the end moved.
    bool Grow();

    // The records a walk lists: of a log of at most the run cache's
    // chunks, counted by reading it; of a settled log, or where chunks
    // claim the same ids, the records settled; of a larger log the headers
    // place alone, the ids they declare (no record read: a damaged record
    // inside a range is counted).
    std::uint64_t CountRecords();
    // The id of the oldest record, 0 when there is none.
    std::uint64_t OldestRecordId();
    // What tells the oldest chunk's first record from another record of
    // the same id: its id and the checksum of its record header (which
    // holds its written time).  False when no chunk holds records.
    bool OldestMark(std::uint64_t* id, std::uint32_t* sum);
    bool HeaderSaysFull() const;

    // Lets go of the runs the walk holds at hand (its last run, the view of
    // it, what it read ahead), for a walk kept idle between looks.
    void ReleaseRuns();

private:
    ChunkedLog() = default;

    // A slot's records in walk order: their place in the slot (already
    // mirrored for a newest-first walk) and their index in the run.
    struct ViewEntry {
        std::uint16_t place;
        std::uint32_t index;
    };
    struct View {
        std::size_t slot = SIZE_MAX;
        std::shared_ptr<const ChunkRun> run;
        std::vector<ViewEntry> entries;
    };

    void Scan();
    // Whether chunk h's head in the file is still the one read.
    bool HeadStill(const ChunkHead& h);
    bool ReadHead(std::uint64_t fileChunk, ChunkHead& out);
    // The records walk slot s lists, when its header alone tells (see SkipAhead).
    std::optional<std::uint32_t> CountByHeader(std::size_t walkSlot) const;
    std::size_t SlotIndex(std::size_t walkSlot) const { return reverse_ ? slots_->size() - 1 - walkSlot : walkSlot; }
    // The heads as this walk may change them (an append): its own copy.
    std::vector<ChunkHead>& OwnSlots();
    // The run holding slot k's chunk (cache, read-ahead or the file); null
    // (and broken) when the chunk is no longer the one placed.
    std::shared_ptr<const ChunkRun> Load(std::size_t k, std::size_t* local);
    bool Fits(const ChunkRun& run, std::size_t local, const ChunkHead& h, bool exact) const;
    std::shared_ptr<const ChunkRun> ReadRun(std::uint64_t runStart);
    std::size_t RunLength(std::uint64_t runStart) const;
    // The records of walk slot s, in walk order; null when it cannot be read.
    const View* ViewOf(std::size_t walkSlot);
    bool BuildView(std::size_t walkSlot, View& v);
    bool BuildPieceView(std::size_t walkSlot, const ChunkHead& h, std::shared_ptr<const ChunkRun> run, View& v);
    // Every copy of every record the chunks placed read (a run's own index
    // already keeps one copy of an id its chunks share, by the same rule,
    // so the rule over what the runs keep is the rule over the file), by
    // id, then file chunk and offset; false when the file changed under it.
    struct Copy {
        std::uint64_t id;
        std::uint32_t fileChunk, offset, size;
        evtx::RecordCopy facts;
        std::uint64_t hash;
    };
    bool GatherCopies(std::vector<Copy>& copies);
    // Of each id's copies, those listed (evtx::SettleCopies), in id order.
    static std::vector<Copy> ListedCopies(std::vector<Copy>&& copies);
    // Settles which chunk lists each id that several chunks hold, by the
    // reader's rule; false when the file changed under it.
    bool BuildOwners();
    // Whether the headers alone place the log: the chunks' ranges (a
    // chunk whose header fails: the ids of its records) follow on from one
    // another.
    bool PlacedByHeaders() const;
    // Reads the log whole and makes its slots the pieces of its records in
    // id order; false when the file changed under it.
    bool Settle();
    bool Owns(std::uint32_t fileChunk, std::uint32_t offset) const;
    // Whether an id lies in the range of a slot other than k.
    bool ClaimedElsewhere(std::uint64_t id, std::size_t k) const;
    void ReadAhead(std::size_t walkSlot);
    static void Record(Entry* e, const View& v, const ViewEntry& x);

    std::wstring path_;
    std::wstring pathKey_;  // PathKey(path_), for the run cache
    bool reverse_ = false;
    FileStamp stamp_;
    LogFileHandle::State handleState_;  // the file as the walk placed it
    std::uint64_t handleReadAt_ = 0;    // when it was asked for (FileTimeNow)
    LogFileHandle::State seen_;         // the file when last looked at
    std::unique_ptr<LogFileHandle> file_;
    std::unique_ptr<std::uint8_t[]> header_;  // the file's header block
    std::uint64_t wholeChunks_ = 0;           // whole chunks in the file
    std::uint32_t partialBytes_ = 0;          // bytes of a chunk the file ends inside (0: none, or too few)
    std::uint64_t ChunkTotal() const { return wholeChunks_ + (partialBytes_ ? 1 : 0); }
    // The bytes of a file chunk the file holds (a whole chunk, or what there
    // is of the chunk it ends inside).
    std::size_t BytesOf(std::uint64_t fileChunk) const {
        return fileChunk < wholeChunks_ ? evtx::kChunkSize : partialBytes_;
    }

    bool scanned_ = false;
    // By first id, then file position: the table read by the first walk of
    // the file and shared by every walk of it in the same state (ten walks
    // of a 1M log hold one 0.9 MB table, not ten); ownSlots_ once this walk
    // changed it.
    std::shared_ptr<const std::vector<ChunkHead>> slots_ = std::make_shared<const std::vector<ChunkHead>>();
    std::shared_ptr<std::vector<ChunkHead>> ownSlots_;
    std::vector<std::uint32_t> unused_;    // file chunks without records when last looked at
    // By run (first chunk / kRunChunks), for VerdictPlace: the checksum of
    // the heads placed in it (0: no verdict) and the slots placed in it;
    // made for the table in slotsIndexed_ (held, so that a table made later
    // is never taken for it; reset by every change through OwnSlots).
    void IndexRuns();
    std::shared_ptr<const std::vector<ChunkHead>> slotsIndexed_;
    std::vector<std::uint64_t> runSums_;
    std::vector<std::uint32_t> runSlotsStart_, runSlots_;
    bool claimsOverlap_ = false;           // two slots' ranges meet
    bool settled_ = false;                 // slots are pieces (Settle)
    std::shared_ptr<const std::vector<std::uint32_t>> pieces_;
    bool ownersBuilt_ = false;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> owned_;  // file chunk -> offsets it lists
    std::uint64_t ownedCount_ = 0;

    bool broken_ = false;
    bool interrupted_ = false;
    View view_;
    View spare_;  // the next view is built here (no run between two views)
    std::vector<std::pair<std::uint32_t, std::uint32_t>> byOffset_;  // a piece view's chunk records by offset
    // Made when a walk reads its second run: one that reads a single run
    // (a bookmark, the first screen of a small log) starts no threads.
    std::unique_ptr<RunPrefetch> ahead_;
    std::shared_ptr<const ChunkRun> lastRun_;
    std::shared_ptr<const ChunkRun> ownRun_;  // the run this walk read itself last
    std::uint64_t runsTaken_ = 0;
    std::shared_ptr<LogTemplates> templates_ = std::make_shared<LogTemplates>();
};

}  // namespace standin
