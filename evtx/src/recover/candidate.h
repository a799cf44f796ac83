// Whether bytes found in a chunk's unused space still hold up as a record,
// before its binary XML is read: the checks that cost a few reads each.
#pragma once

#include <cstdint>

#include "binxml/binxml.h"
#include "common/bytes.h"

namespace evtx::detail {

// Record header (24) + fragment header and template instance (4 + 10) + the
// trailing size copy (4).
constexpr std::uint32_t kMinCandidateSize = 24 + 4 + 10 + 4;

// Ids and times a real log's records carry: ids from 1 up, far below 2^48;
// written between 1990 and 2100 (FILETIME, 100 ns since 1601), or 0 (the
// last record of an exported log may carry none).
constexpr std::uint64_t kMaxPlausibleId = std::uint64_t(1) << 48;
constexpr std::uint64_t kMinPlausibleTime = 0x01b41e2a18d64000;  // 1990-01-01
constexpr std::uint64_t kMaxPlausibleTime = 0x022f716377640000;  // 2100-01-01

// The size of the record at `p` of `chunk` when its header holds up: the
// signature, a size that fits before `to` and the same size copied at its
// end, a plausible id and written time.  0 when any fails.
inline std::uint32_t RecordHeaderHoldsUp(Bytes chunk, std::uint32_t p, std::uint32_t to) {
    if (to > chunk.size() || p > to || to - p < kMinCandidateSize) return 0;
    const std::uint8_t* r = chunk.data() + p;
    if (Le32(r) != 0x00002a2a) return 0;
    const std::uint32_t size = Le32(r + 4);
    if (size < kMinCandidateSize || size > to - p || Le32(r + size - 4) != size) return 0;
    const std::uint64_t id = Le64(r + 8), time = Le64(r + 16);
    if (id == 0 || id >= kMaxPlausibleId || (time != 0 && (time < kMinPlausibleTime || time >= kMaxPlausibleTime))) return 0;
    return size;
}

// The record's binary XML starts with a fragment header and either an
// element (an event stored without a template) or a template instance
// whose definition lies in place or earlier in the chunk and itself starts
// with a fragment header and an element.  The record at `p` is whole in
// the chunk (RecordHeaderHoldsUp).
inline bool InstanceLooksValid(Bytes chunk, std::uint32_t p, std::uint32_t size) {
    const std::uint32_t x = p + 24;
    const std::uint8_t* c = chunk.data();
    if (c[x] != 0x0f) return false;
    if ((c[x + 4] & 0xbf) == 0x01) return true;
    if (c[x + 4] != 0x0c) return false;
    const std::uint32_t at = x + 4;
    const std::uint32_t defOffset = Le32(c + at + 6);
    if (defOffset != at + 10 && (defOffset >= p || defOffset < 512)) return false;
    TemplateDef def;
    if (!ReadTemplateDef(chunk, defOffset, def) || def.bodyEnd - def.bodyBegin < 5) return false;
    // A definition in place lies inside the record.
    if (defOffset == at + 10 && def.bodyEnd > p + size - 4) return false;
    const std::uint8_t* b = c + def.bodyBegin;
    return b[0] == 0x0f && (b[4] & 0xbf) == 0x01;
}

// The template instance at `at` (its 0x0c token, 10 bytes in the chunk)
// names the template defined where it points: the instance's template id
// is the first 4 bytes of that definition's GUID.  A stale record whose
// definition later records wrote over points at bytes of another template,
// or at none.
inline bool InstanceNamesItsTemplate(Bytes chunk, std::uint32_t at) {
    if (!Fits(chunk, at, 10)) return false;
    const std::uint32_t defOffset = Le32(chunk.data() + at + 6);
    return Fits(chunk, defOffset, 8) && Le32(chunk.data() + at + 2) == Le32(chunk.data() + defOffset + 4);
}

// The work one chunk's search may take: candidates that pass the cheap
// checks are read only up to a total size (a hostile chunk could hold a
// candidate at every byte), and compiling and walking spend budgets of
// their own, as Open's do.
struct CandidateWork {
    static constexpr std::uint32_t kMaxCandidateBytes = 16u << 16;  // 16 chunks' worth
    std::uint32_t candidateBytes = 0;
    std::uint32_t compileBudget = 1u << 21;
    std::uint32_t checkBudget = 1u << 21;
    bool Spent() const { return candidateBytes >= kMaxCandidateBytes || checkBudget == 0; }
    bool Take(std::uint32_t size) {
        if (candidateBytes >= kMaxCandidateBytes) return false;
        candidateBytes += size;
        return true;
    }
};

}  // namespace evtx::detail
