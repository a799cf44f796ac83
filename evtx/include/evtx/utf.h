// UTF-16 <-> UTF-8 conversion and little-endian UTF-16 reading.  Pure
// functions with no state; the writer may include this header too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace evtx {

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
void AppendUtf16ToUtf8(std::u16string_view s, std::string& out);
// Invalid UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
// `chars` UTF-16LE code units from possibly unaligned bytes.
void AppendUtf16Le(const std::uint8_t* p, std::size_t chars, std::u16string& out);

// Writes code point `c` (at most U+10FFFF, not a surrogate) as UTF-8 at
// `out`, which has room for 4 bytes; returns the bytes written.  Inline for
// the conversion loops that fill a buffer of their own.
inline std::size_t EncodeUtf8(std::uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

// The one UTF-16LE to UTF-8 loop, for plain text, XML and JSON alike.
// Converts `chars` code units at `p` (possibly unaligned bytes), appending
// to `out`; unpaired surrogates become U+FFFD.
// `Rule` says how ASCII is written:
//   static constexpr char16_t kSpecial[4]: characters written by Escape
//     (0 for none), besides the controls below 0x20 when kControls holds;
//   static constexpr bool kControls: the controls are written by Escape;
//   static int Escape(char16_t c, char* at): writes c's form (at most 8
//     bytes) and returns its length, or -1 to stop before c (a NUL ends a
//     value's text);
//   static std::uint32_t Other(std::uint32_t c): a code point from U+0080
//     on, as written (U+FFFD for one the rule has no way to write).
// Runs of characters that need nothing are copied sixteen at a time; the
// last few of a text are checked in one step too, by loads that overlap
// inside the text (nothing past it is read).
namespace utf_detail {

// Bytes written per code unit by everything but Escape: ASCII 1, other
// units 2 or 3 (U+FFFD for an unpaired surrogate is 3), a surrogate pair 4
// for its two units.  With this much room per unit left and kSlack over,
// every step but an escape fits; an escape needs its 8 first.
constexpr std::size_t kBytesPerUnit = 3;
constexpr std::size_t kSlack = 16;
constexpr std::size_t kEscapeRoom = 8;

#if defined(__SSE2__)
// Lanes (two mask bits per code unit) of `x` that Rule does not copy as
// they are.
template <class Rule>
inline int Special(__m128i x) {
    __m128i bad;
    if constexpr (Rule::kControls) {
        // Good from 0x20 to 0x7F: biased so that one signed compare holds.
        const __m128i biased = _mm_add_epi16(x, _mm_set1_epi16(short(0x8000 - 0x20)));
        bad = _mm_cmplt_epi16(biased, _mm_set1_epi16(short(0x8000 + 0x60)));
        bad = _mm_xor_si128(bad, _mm_set1_epi16(-1));
    } else {
        bad = _mm_cmpeq_epi16(_mm_and_si128(x, _mm_set1_epi16(short(0xff80))), _mm_setzero_si128());
        bad = _mm_xor_si128(bad, _mm_set1_epi16(-1));
    }
    for (char16_t c : Rule::kSpecial)
        if (c) bad = _mm_or_si128(bad, _mm_cmpeq_epi16(x, _mm_set1_epi16(short(c))));
    return _mm_movemask_epi8(bad);
}

inline __m128i Load8(const std::uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

inline __m128i Load4(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

inline void Store4(char* w, __m128i x) {
    const std::uint32_t v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
    std::memcpy(w, &v, 4);
}

inline void Store2(char* w, std::uint32_t v) {
    const std::uint16_t h = static_cast<std::uint16_t>(v);
    std::memcpy(w, &h, 2);
}
#endif

// Converts from `p` towards `end` into `w`.  Returns where it ended and
// moves `p` past what it converted: to `end`, or to the character Rule
// stopped before (`stopped` set), or, with kCheckRoom, to an escape that
// might not fit before `limit`.  Room needed: without kCheckRoom 8 bytes
// per code unit; with it kBytesPerUnit per unit left and kSlack over (a
// stop for room leaves kBytesPerUnit per unit and kSlack still free).
// Block stores may write past what they count, never past that room.
// Always inlined: `p` then stays in a register.
template <class Rule, bool kCheckRoom>
[[gnu::always_inline]] inline char* ConvertSome(const std::uint8_t*& p, const std::uint8_t* end, char* w, const char* limit, bool& stopped) {
    auto unit = [](const std::uint8_t* q) { return std::uint32_t(q[0]) | std::uint32_t(q[1]) << 8; };
    while (p < end) {
#if defined(__SSE2__)
        const std::size_t left = std::size_t(end - p) / 2;
        if (left >= 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            const unsigned m = unsigned(Special<Rule>(a)) | unsigned(Special<Rule>(b)) << 16;
            // Sixteen bytes stored; the units before the first special are
            // right, the rest is written over.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(a, b));
            if (m == 0) {
                w += 16;
                p += 32;
                continue;
            }
            const unsigned k = unsigned(__builtin_ctz(m)) / 2;
            w += k;
            p += 2 * k;
        } else if (left >= 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const unsigned m = unsigned(Special<Rule>(a));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(a, a));
            if (m == 0) {
                w += 8;
                p += 16;
                continue;
            }
            const unsigned k = unsigned(__builtin_ctz(m)) / 2;
            w += k;
            p += 2 * k;
        } else if (left >= 4) {
            // The first four units and the last four, which overlap when
            // fewer than eight are left.
            const __m128i a = _mm_unpacklo_epi64(Load8(p), Load8(end - 8));
            const unsigned m = unsigned(Special<Rule>(a));
            const __m128i packed = _mm_packus_epi16(a, a);
            if (m == 0) {
                Store4(w, packed);
                Store4(w + left - 4, _mm_srli_si128(packed, 4));
                p = end;
                return w + left;
            }
            const unsigned k = unsigned(__builtin_ctz(m)) / 2;
            if (k >= 4) {  // the first four are fine
                Store4(w, packed);
                w += 4;
                p += 8;
                continue;
            }
            Store4(w, packed);
            w += k;
            p += 2 * k;
        } else if (left >= 2) {
            const __m128i a = _mm_unpacklo_epi32(Load4(p), Load4(end - 4));
            const unsigned m = unsigned(Special<Rule>(a)) & 0xff;
            const std::uint32_t packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
            if (m == 0) {
                Store2(w, packed);
                Store2(w + left - 2, packed >> 16);
                p = end;
                return w + left;
            }
            const unsigned k = unsigned(__builtin_ctz(m)) / 2;
            if (k >= 2) {
                Store2(w, packed);
                w += 2;
                p += 4;
                continue;
            }
            if (k == 1) {
                *w++ = char(packed);
                p += 2;
            }
        }
#endif
        // One character.
        std::uint32_t c = unit(p);
        if (c < 0x80) {
            bool special = Rule::kControls && c < 0x20;
            for (char16_t s : Rule::kSpecial) special |= s && c == s;
            if (!special) {
                *w++ = char(c);
                p += 2;
                continue;
            }
            if constexpr (kCheckRoom) {
                // Room for this escape and for the rest as the room bound counts it.
                if (std::size_t(limit - w) < kEscapeRoom + kBytesPerUnit * (std::size_t(end - p) / 2 - 1) + kSlack)
                    return w;
            }
            const int k = Rule::Escape(char16_t(c), w);
            if (k < 0) {
                stopped = true;
                return w;
            }
            w += k;
            p += 2;
            continue;
        }
        p += 2;
        if (c >= 0xD800 && c <= 0xDBFF && p < end && unit(p) >= 0xDC00 && unit(p) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(p) - 0xDC00);
            p += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        w += EncodeUtf8(Rule::Other(c), w);
    }
    return w;
}

// Converts [p, end) into `w`, which has room for 8 bytes per code unit;
// returns where it ended, and sets `stopped` when Rule stopped before a
// character.
template <class Rule>
char* Convert(const std::uint8_t* p, const std::uint8_t* end, char* w, bool& stopped) {
    return ConvertSome<Rule, false>(p, end, w, nullptr, stopped);
}

}  // namespace utf_detail

namespace utf_detail {

// The rest of a text whose escapes used up its room: room for 8 bytes per
// unit left.  Out of line, off the common path.
template <class Rule>
[[gnu::noinline]] void AppendRest(const std::uint8_t* p, const std::uint8_t* end, std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + kEscapeRoom * (std::size_t(end - p) / 2));
    bool stopped = false;
    char* const w = ConvertSome<Rule, false>(p, end, out.data() + at, nullptr, stopped);
    out.resize(std::size_t(w - out.data()));
}

}  // namespace utf_detail

// Written straight into `out`: room for kBytesPerUnit bytes per unit and
// kSlack over; a text whose escapes use that up goes on in AppendRest.
template <class Rule>
void AppendUtf16LeAsUtf8(const std::uint8_t* p, std::size_t chars, std::string& out) {
    const std::uint8_t* const end = p + 2 * chars;
    const std::size_t at = out.size();
    const std::size_t room = utf_detail::kBytesPerUnit * chars + utf_detail::kSlack;
    out.resize(at + room);
    char* const w = out.data() + at;
    bool stopped = false;
    char* const written = utf_detail::ConvertSome<Rule, true>(p, end, w, w + room, stopped);
    out.resize(std::size_t(written - out.data()));
    if (p != end && !stopped) utf_detail::AppendRest<Rule>(p, end, out);
}

// Text as it is: every character written, none stopped at.
struct PlainUtf8 {
    static constexpr char16_t kSpecial[4] = {};
    static constexpr bool kControls = false;
    static int Escape(char16_t c, char* at) {
        *at = char(c);
        return 1;
    }
    static std::uint32_t Other(std::uint32_t c) { return c; }
};

// The same, ending at the first NUL (a value's text).
struct PlainUtf8ToNul {
    static constexpr char16_t kSpecial[4] = {};
    static constexpr bool kControls = true;
    static int Escape(char16_t c, char* at) {
        if (c == 0) return -1;
        *at = char(c);
        return 1;
    }
    static std::uint32_t Other(std::uint32_t c) { return c; }
};

}  // namespace evtx
