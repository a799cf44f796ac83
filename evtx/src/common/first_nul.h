// Where a UTF-16LE string ends when it is read up to its first NUL.
#pragma once

#include <cstdint>

#include "common/bytes.h"

namespace evtx::detail {

// Bytes before the first NUL UTF-16 unit of `size` bytes at p (all the whole
// units when there is none): four units a step, as every listed event's
// channel and computer name go through here.
[[gnu::always_inline]] inline std::uint32_t FirstNulUnit(const std::uint8_t* p, std::uint32_t size) {
    constexpr std::uint64_t kLow = 0x0001000100010001ull, kHigh = 0x8000800080008000ull;
    std::uint32_t n = 0;
    for (; n + 8 <= size; n += 8) {
        const std::uint64_t w = Le64(p + n);
        // The lowest unit flagged is the first that is zero (a borrow can
        // only flag units above a zero one).
        if (const std::uint64_t zero = (w - kLow) & ~w & kHigh) return n + 2 * std::uint32_t(__builtin_ctzll(zero) / 16);
    }
    while (n + 1 < size && (p[n] | p[n + 1])) n += 2;
    return n;
}

}  // namespace evtx::detail
