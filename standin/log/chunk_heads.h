// The chunk headers of a log as a walk's first step reads them (one small
// read per chunk), ordered by the record ids the chunks hold; the reading
// of one table shared by the walks that want it at the same moment; and the
// process's store of such tables, so that the walks and record counts of a
// log that has not changed since (a query opened again, the count beside a
// listing) take the table instead of reading every header again.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "standin/log/chunk_run.h"

namespace standin {

struct ChunkHead {
    std::uint32_t fileChunk = 0;
    bool declared = false;      // header checksum holds and its range fits a chunk
    std::uint64_t firstId = 0;  // the declared range, or the ids of its first and last intact records
    std::uint64_t lastId = 0;
    std::uint32_t count = 0;    // ids in the declared range, or intact records read
    // What was read of it, to tell later whether the chunk is still the
    // one the walk placed: the checksum of its head bytes, its first and
    // last record id fields and its first record's header.
    std::uint32_t headSum = 0;
    std::uint64_t rawFirst = 0, rawLast = 0;
    std::uint32_t firstRecordSum = 0;
    // In a log whose order was settled by reading it whole (see
    // ChunkedLog): this slot is a piece of its chunk, records that follow
    // one another in id order, whose offsets are the table's
    // pieces[pieceAt, pieceAt + count), in id order.  `openEnd`: the newest
    // piece, which records its chunk takes later follow.
    bool piece = false;
    bool openEnd = false;
    std::uint32_t pieceAt = 0;
};

struct ChunkHeadTable {
    // The file as it was read: the handle's view of it and its header.
    LogFileHandle::State state;
    std::array<std::uint8_t, 128> fileHeader{};
    // Chunks holding records, by first id, then file position; read by the
    // walks that take the table, written by none.
    std::shared_ptr<const std::vector<ChunkHead>> slots = std::make_shared<const std::vector<ChunkHead>>();
    std::vector<std::uint32_t> unused;   // file chunks without records
    bool claimsOverlap = false;          // two chunks' ranges meet
    // The log's order settled by reading it whole: slots are pieces.
    bool settled = false;
    std::shared_ptr<const std::vector<std::uint32_t>> pieces;
};

// One table being read by every walk of the file that wants it meanwhile
// (a listing's first step, the subscription beside it, the record count
// of the same log): each reads blocks of chunk heads through its own
// handle, taken from one cursor, so the table takes about the time of one
// reader divided by the readers.  The walk that began it makes the table
// of the heads read (ordered, settled) and hands it to the others.  A walk
// joins only a reading of the file in its very state (size, write time,
// links) with the same file header, as SharedHeads takes a table, and
// checks the first and last chunks' heads against its own handle after.
class HeadsReading {
public:
    // A log of one chunk is read by each walk alone, and so is a file of
    // more chunks than the process keeps tables of (8 GiB: a reading holds
    // about 60 bytes for every chunk of the file, a walk alone 4 for one
    // without records, so a huge sparse file costs what it did).
    static constexpr std::uint64_t kSharedFrom = 2;
    static constexpr std::uint64_t kSharedUpTo = 131072;
    static constexpr std::uint64_t kBlock = 64;  // chunks a reader takes at once
    // From this many chunks (128 MiB; the table then takes a few ms) the
    // walk that begins a reading starts a helper thread for it.
    static constexpr std::uint64_t kHelpFrom = 2048;

    // The reading of this table begun by another walk and not yet handed
    // out, or (*begun) a new one the caller begins; null for a small log or
    // a file without a name.
    static std::shared_ptr<HeadsReading> JoinOrBegin(const std::wstring& pathKey, const LogFileHandle::State& state,
                                                     const std::uint8_t* fileHeader, std::uint64_t chunks,
                                                     bool* begun);
    HeadsReading(const HeadsReading&) = delete;
    HeadsReading& operator=(const HeadsReading&) = delete;
    ~HeadsReading();

    // Reads blocks with `read(fileChunk, head)` (false: the chunk holds no
    // record) until none is left, then waits for those others took.  False
    // when one failed (an exception on a reader, rethrown on its own
    // thread): the caller reads the table alone.
    bool Help(const std::function<bool(std::uint64_t, ChunkHead&)>& read);
    // Once Help returned true: every file chunk's head, and whether it holds
    // records.
    const std::vector<ChunkHead>& heads() const { return heads_; }
    const std::vector<std::uint8_t>& holds() const { return holds_; }
    // The walk that began it hands out the table (null: none, the others
    // read alone); the reading is forgotten by the process then.  Called by
    // the destructor of the beginner's Handout when it was not.
    void Finish(std::shared_ptr<const ChunkHeadTable> table);
    // A joiner waits for the table the beginner hands out.
    std::shared_ptr<const ChunkHeadTable> Result();
    // Whether a walk that opened the file in this state, with this header,
    // reads the same table (a helper of the walk that began it checks).
    bool Matches(const LogFileHandle::State& state, const std::uint8_t* fileHeader, std::uint64_t chunks) const;
    // Whether the table was handed out (or the reading given up).
    bool Finished();

    // Hands out null unless the beginner handed out a table (an early
    // return, an exception).
    class Handout {
    public:
        explicit Handout(std::shared_ptr<HeadsReading> r) : r_(std::move(r)) {}
        ~Handout() {
            if (r_) r_->Finish(nullptr);
        }
        HeadsReading* get() const { return r_.get(); }
        const std::shared_ptr<HeadsReading>& shared() const { return r_; }
        void Finish(std::shared_ptr<const ChunkHeadTable> t) {
            if (r_) r_->Finish(std::move(t));
            r_.reset();
        }

    private:
        std::shared_ptr<HeadsReading> r_;
    };

    struct Key;

private:
    HeadsReading() = default;
    struct Shared;
    std::unique_ptr<Shared> s_;
    std::vector<ChunkHead> heads_;
    std::vector<std::uint8_t> holds_;
};

// The table kept for `path` when it was read from the file in this very
// state (size, write time, links) with this file header; null otherwise.
// The caller still checks the first and last chunks' heads against the file.
std::shared_ptr<const ChunkHeadTable> SharedHeads(const std::wstring& path, const LogFileHandle::State& state,
                                                  const std::uint8_t* fileHeader);
// Keeps a table read now (the last few logs' tables, within a bound on the
// chunks they hold).
void KeepHeads(const std::wstring& path, std::shared_ptr<const ChunkHeadTable> table);

}  // namespace standin
