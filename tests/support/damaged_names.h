// Mutants of real logs with a damaged string table, for tests of the XML
// the reader renders: a few characters of the names one chunk's string
// table leads to (element and attribute names) overwritten with characters
// that no XML name may hold there (space, '%', NUL, line breaks, markup,
// a leading digit, unpaired surrogates, U+FFFE ...), the chunk's checksums
// sealed again in most mutants so the chunk is trusted.  Header-only, for
// the native and the Windows trees alike.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "evtx/crc32.h"

namespace damagednames {

constexpr std::size_t kHeaderBlock = 4096;
constexpr std::size_t kChunk = 65536;

inline std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
inline std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Recomputes chunk `i`'s records and header checksums.
inline void SealChunk(std::vector<std::uint8_t>& file, std::size_t i) {
    const std::size_t c = kHeaderBlock + i * kChunk;
    const std::uint32_t free = Get32(file, c + 48);
    if (free >= 512 && free <= kChunk) Put32(file, c + 52, evtx::Crc32(file.data() + c + 512, free - 512));
    Put32(file, c + 124, evtx::Crc32(file.data() + c + 128, 512 - 128, evtx::Crc32(file.data() + c, 120)));
}

// The names of chunk `i`'s string table: (file offset of the characters, count).
inline std::vector<std::pair<std::size_t, std::size_t>> StringTableNames(const std::vector<std::uint8_t>& file,
                                                                         std::size_t i) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    const std::size_t c = kHeaderBlock + i * kChunk;
    std::vector<std::uint32_t> seen;
    for (std::size_t k = 0; k < 64; ++k) {
        std::uint32_t off = Get32(file, c + 128 + 4 * k);
        for (int hops = 0; off >= 512 && off + 8 <= kChunk && hops < 64; ++hops) {
            bool again = false;
            for (std::uint32_t s : seen) again |= s == off;
            if (again) break;
            seen.push_back(off);
            const std::size_t count = Get16(file, c + off + 6);
            if (count == 0 || off + 8 + 2 * count > kChunk) break;
            out.emplace_back(c + off + 8, count);
            off = Get32(file, c + off);
        }
    }
    return out;
}

// Characters no XML name holds where they land (or at all).
inline const std::vector<std::uint16_t>& BadCharacters() {
    static const std::vector<std::uint16_t> chars = {
        0x20, 0x25, 0x00, 0x0a, 0x0d, 0x09, 0x3c, 0x3e, 0x26, 0x27, 0x22, 0x3d, 0x2f, 0x3f, 0x21, 0x23,
        0x3b, 0x30, 0x2d, 0x2e, 0x7f, 0x01, 0x85, 0xb7, 0xd7, 0xfffe, 0xffff, 0xd800, 0xdc00, 0x2028, 0x5b};
    return chars;
}

// Damages one to three name characters in one chunk of `file` that has a
// string table; false when no chunk has one.
inline bool DamageNames(std::vector<std::uint8_t>& file, std::mt19937& rng) {
    if (file.size() < kHeaderBlock + kChunk) return false;
    const std::size_t chunks = (file.size() - kHeaderBlock) / kChunk;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < chunks; ++i)
        if (std::memcmp(file.data() + kHeaderBlock + i * kChunk, "ElfChnk", 8) == 0 &&
            !StringTableNames(file, i).empty())
            candidates.push_back(i);
    if (candidates.empty()) return false;
    const std::size_t chunk = candidates[rng() % candidates.size()];
    const auto names = StringTableNames(file, chunk);
    const auto& bad = BadCharacters();
    const int damage = 1 + int(rng() % 3);
    for (int d = 0; d < damage; ++d) {
        const auto& [at, count] = names[rng() % names.size()];
        const std::size_t p = at + 2 * (rng() % count);
        const std::uint16_t c = bad[rng() % bad.size()];
        file[p] = std::uint8_t(c & 0xff);
        file[p + 1] = std::uint8_t(c >> 8);
    }
    if (rng() % 10 < 7) SealChunk(file, chunk);
    return true;
}

}  // namespace damagednames
