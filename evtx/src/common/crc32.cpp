// CRC-32 by tables: the reader checks every chunk of a file when it opens
// it, so this runs over the whole file once per open.
//
// Long inputs are cut into blocks of three stripes that are checked side
// by side (slice-by-16 each): the three table-lookup chains do not wait for
// each other, so the processor overlaps them.  The stripes' registers are
// then joined by multiplying the earlier ones by x^(8 * stripe length)
// modulo the polynomial (constants worked out at compile time).  Short
// inputs and the tail use slice-by-16.
#include "evtx/crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace evtx {
namespace {

constexpr std::uint32_t kPoly = 0xEDB88320u;  // reflected: bit 31 is x^0

struct Tables {
    std::array<std::array<std::uint32_t, 256>, 16> t{};
    constexpr Tables() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? kPoly ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (std::uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 16; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
    }
};
constexpr Tables kTables;

// a * b modulo the polynomial, both in the reflected representation.
constexpr std::uint32_t MultModP(std::uint32_t a, std::uint32_t b) {
    std::uint32_t m = 1u << 31, p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0) break;
        }
        m >>= 1;
        b = b & 1 ? (b >> 1) ^ kPoly : b >> 1;
    }
    return p;
}

// x^(8 * bytes) modulo the polynomial.
constexpr std::uint32_t ShiftFor(std::size_t bytes) {
    std::uint32_t result = 1u << 31;  // x^0
    std::uint32_t power = 1u << 30;   // x^1
    for (std::size_t bits = 8 * bytes; bits; bits >>= 1) {
        if (bits & 1) result = MultModP(power, result);
        power = MultModP(power, power);
    }
    return result;
}

constexpr std::size_t kStripe = 4096;
constexpr std::uint32_t kShift1 = ShiftFor(kStripe);
constexpr std::uint32_t kShift2 = ShiftFor(2 * kStripe);

inline std::uint32_t Word(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// Sixteen bytes into a register.
inline std::uint32_t Sixteen(std::uint32_t crc, const std::uint8_t* p) {
    const auto& t = kTables.t;
    const std::uint32_t a = crc ^ Word(p), b = Word(p + 4), c = Word(p + 8), d = Word(p + 12);
    return t[15][a & 0xff] ^ t[14][(a >> 8) & 0xff] ^ t[13][(a >> 16) & 0xff] ^ t[12][a >> 24] ^
           t[11][b & 0xff] ^ t[10][(b >> 8) & 0xff] ^ t[9][(b >> 16) & 0xff] ^ t[8][b >> 24] ^
           t[7][c & 0xff] ^ t[6][(c >> 8) & 0xff] ^ t[5][(c >> 16) & 0xff] ^ t[4][c >> 24] ^
           t[3][d & 0xff] ^ t[2][(d >> 8) & 0xff] ^ t[1][(d >> 16) & 0xff] ^ t[0][d >> 24];
}

}  // namespace

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    const auto& t = kTables.t;
    crc = ~crc;
    while (size >= 3 * kStripe) {
        std::uint32_t a = crc, b = 0, c = 0;
        const std::uint8_t* pb = p + kStripe;
        const std::uint8_t* pc = p + 2 * kStripe;
        for (std::size_t i = 0; i < kStripe; i += 16) {
            a = Sixteen(a, p + i);
            b = Sixteen(b, pb + i);
            c = Sixteen(c, pc + i);
        }
        crc = MultModP(kShift2, a) ^ MultModP(kShift1, b) ^ c;
        p += 3 * kStripe;
        size -= 3 * kStripe;
    }
    while (size >= 16) {
        const std::uint32_t a = crc ^ Word(p), b = Word(p + 4), c = Word(p + 8), d = Word(p + 12);
        crc = t[15][a & 0xff] ^ t[14][(a >> 8) & 0xff] ^ t[13][(a >> 16) & 0xff] ^ t[12][a >> 24] ^
              t[11][b & 0xff] ^ t[10][(b >> 8) & 0xff] ^ t[9][(b >> 16) & 0xff] ^ t[8][b >> 24] ^
              t[7][c & 0xff] ^ t[6][(c >> 8) & 0xff] ^ t[5][(c >> 16) & 0xff] ^ t[4][c >> 24] ^
              t[3][d & 0xff] ^ t[2][(d >> 8) & 0xff] ^ t[1][(d >> 16) & 0xff] ^ t[0][d >> 24];
        p += 16;
        size -= 16;
    }
    while (size--) crc = t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
    return ~crc;
}

}  // namespace evtx
