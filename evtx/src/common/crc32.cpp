// CRC-32 by tables: the reader checks every chunk of a file when it opens
// it, so this runs over the whole file once per open.
//
// Long inputs are cut into blocks of three stripes that are checked side
// by side (slice-by-16 each): the three table-lookup chains do not wait for
// each other, so the processor overlaps them.  The stripes' registers are
// then joined by multiplying the earlier ones by x^(8 * stripe length)
// modulo the polynomial (constants worked out at compile time).  Short
// inputs and the tail use slice-by-16.  On x86-64 processors with
// carry-less multiplication, that does the bulk instead (several times
// faster).
#include "evtx/crc32.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define EVTX_CRC32_CLMUL 1
// Carry-less multiplication (PCLMULQDQ): four 128-bit lanes of the input
// are folded forward 64 bytes at a time, then into one lane, then reduced
// to 32 bits (Barrett).  The constants are powers of x modulo the
// polynomial, bit-reflected as the register is: x^(4*128+32) and
// x^(4*128-32) for the 64-byte folds, x^(128+32) and x^(128-32) for the
// 16-byte ones, x^64 for the last 64 bits, then the polynomial and its
// Barrett constant floor(x^64 / P).  `size` is a multiple of 16, at least 64;
// `crc` is the register (not inverted).
__attribute__((target("pclmul,sse2"))) inline __m128i load(const std::uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}
// x times the two halves of k, and `next` added: a lane moved forward.
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

__attribute__((target("pclmul,sse2"))) std::uint32_t FoldClmul(const std::uint8_t* p, std::size_t size,
                                                               std::uint32_t crc) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    size -= 64;
    while (size >= 64) {
        x1 = fold(x1, k1k2, load(p));
        x2 = fold(x2, k1k2, load(p + 16));
        x3 = fold(x3, k1k2, load(p + 32));
        x4 = fold(x4, k1k2, load(p + 48));
        p += 64;
        size -= 64;
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    while (size >= 16) {
        x1 = fold(x1, k3k4, load(p));
        p += 16;
        size -= 16;
    }
    // 128 bits to 64.
    __m128i x = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00), _mm_srli_si128(x, 4));
    // Barrett reduction to 32 bits.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    x = _mm_xor_si128(x, t);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

bool HasClmul() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return has;
}
#endif

}  // namespace

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    const auto& t = kTables.t;
    crc = ~crc;
#ifdef EVTX_CRC32_CLMUL
    if (size >= 64 && HasClmul()) {
        const std::size_t whole = size & ~std::size_t(15);
        crc = FoldClmul(p, whole, crc);
        p += whole;
        size -= whole;
    }
#endif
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
