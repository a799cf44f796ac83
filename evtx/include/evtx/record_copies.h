// Which copies of one record id a log lists, when several chunks hold it
// (a chunk copied twice, a stale copy left in a reused chunk, a chunk whose
// header fails and whose ids another chunk declares too).  The EVTX reader
// (File::Open) and every reader that lists a log chunk by chunk follow this
// one rule, so they list the same records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace evtx {

// What decides the fate of one copy: its chunk's header.
struct RecordCopy {
    bool declared = false;  // the header's checksum holds and its range holds the id
    bool sound = false;     // the header's and the records' checksums hold
};

enum class CopyFate : std::uint8_t {
    Listed,
    Duplicate,  // another chunk that declares the id too is preferred
    Stale,      // its chunk does not declare the id; one that does is listed
    SameBytes,  // no chunk declares the id; a copy with the same bytes is listed
};

// The fate of each of `copies` (one id, in the order of their chunks in
// the file, then of their place in the chunk).  When a chunk declares the
// id, one copy is listed: that of the first declaring chunk whose checksums
// hold, else of the first declaring chunk.  When none declares it, one
// copy of each distinct content: a copy whose bytes are those of one listed
// before it (sameBytes(earlier, later)) is skipped; copies that differ are
// all listed, as nothing tells which is right.  `keptAs[i]` is the listed
// copy a skipped copy gives way to (i itself when listed).
void SettleCopies(std::span<const RecordCopy> copies, const std::function<bool(std::size_t, std::size_t)>& sameBytes,
                  std::span<CopyFate> fate, std::span<std::size_t> keptAs);

}  // namespace evtx
