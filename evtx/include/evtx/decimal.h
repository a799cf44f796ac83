// Unsigned decimals written straight into room the caller has made: two
// digits a step, the length known beforehand from the value's bit width.
// The event XML's values and the dump's JSON lines both write them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace evtx {
namespace decimal_detail {

// "00" "01" ... "99".
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr std::uint64_t kPow10[20] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull,
    1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
    100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
    1000000000000000000ull, 10000000000000000000ull};

template <class C>
inline void PutPair(unsigned v, C* w) {
    if constexpr (sizeof(C) == 1) {
        std::memcpy(w, kDigitPairs + 2 * v, 2);  // one two-byte store
    } else {
        w[0] = C(kDigitPairs[2 * v]);
        w[1] = C(kDigitPairs[2 * v + 1]);
    }
}

}  // namespace decimal_detail

// Writes v (at most 20 digits) at w and returns the end.  C is char or
// char16_t.
template <class C>
inline C* PutDecimal(std::uint64_t v, C* w) {
    using namespace decimal_detail;
    if (v < 10) {
        *w = C('0' + v);
        return w + 1;
    }
    if (v < 100) {
        PutPair(unsigned(v), w);
        return w + 2;
    }
    unsigned n = (unsigned(std::bit_width(v)) * 1233) >> 12;  // about log10(2) * width
    n += v >= kPow10[n];
    C* const end = w + n;
    C* q = end;
    while (v >= 100) {
        const unsigned r = unsigned(v % 100);
        v /= 100;
        q -= 2;
        PutPair(r, q);
    }
    if (v >= 10) PutPair(unsigned(v), q - 2);
    else q[-1] = C('0' + v);
    return end;
}

}  // namespace evtx
