// The chunk headers of a log as a walk's first step reads them (one small
// read per chunk), ordered by the record ids the chunks hold; and the
// process's store of such tables, so that the walks and record counts of a
// log that has not changed since (a query opened again, the count beside a
// listing) take the table instead of reading every header again.
#pragma once

#include <array>
#include <cstdint>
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

// The table kept for `path` when it was read from the file in this very
// state (size, write time, links) with this file header; null otherwise.
// The caller still checks the first and last chunks' heads against the file.
std::shared_ptr<const ChunkHeadTable> SharedHeads(const std::wstring& path, const LogFileHandle::State& state,
                                                  const std::uint8_t* fileHeader);
// Keeps a table read now (the last few logs' tables, within a bound on the
// chunks they hold).
void KeepHeads(const std::wstring& path, std::shared_ptr<const ChunkHeadTable> table);

}  // namespace standin
