// Whether a candidate record's binary XML reads with its chunk's string
// table: a stale record whose names or template were overwritten by later
// records walks into other bytes, which the names' own hashes tell.
#pragma once

#include <cstdint>

#include "common/bytes.h"

namespace evtx::detail {

// Walks the record's binary XML [begin, end) of `chunk` (at most
// `budget` tokens, the tokens walked taken from it): true when it walks
// whole, holds an Event element with a System element, and every name it
// meets is a string table entry that holds up (its stored hash is the
// hash of its characters, and they end with a NUL).
bool NamesHoldUp(Bytes chunk, std::uint32_t begin, std::uint32_t end, std::uint32_t& budget);

}  // namespace evtx::detail
