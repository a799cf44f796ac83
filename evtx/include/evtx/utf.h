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
// to `out` through a stack buffer; unpaired surrogates become U+FFFD.
// `Rule` says how ASCII is written:
//   static constexpr char16_t kSpecial[4]: characters written by Escape
//     (0 for none), besides the controls below 0x20 when kControls holds;
//   static constexpr bool kControls: the controls are written by Escape;
//   static int Escape(char16_t c, char* at): writes c's form (at most 8
//     bytes) and returns its length, or -1 to stop before c (a NUL ends a
//     value's text);
//   static std::uint32_t Other(std::uint32_t c): a code point from U+0080
//     on, as written (U+FFFD for one the rule has no way to write).
// Runs of characters that need nothing are copied eight at a time.
namespace utf_detail {

// Converts [p, end) into `w`, which has room for 8 bytes per code unit;
// returns where it ended, and sets `stopped` when Rule stopped before a
// character.
template <class Rule>
char* Convert(const std::uint8_t* p, const std::uint8_t* end, char* w, bool& stopped) {
    auto unit = [](const std::uint8_t* q) { return std::uint32_t(q[0]) | std::uint32_t(q[1]) << 8; };
    while (p < end) {
#if defined(__SSE2__)
        if (end - p >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Below 0x80, and (with kControls) from 0x20 on.
            __m128i bad = _mm_cmpeq_epi16(_mm_and_si128(x, _mm_set1_epi16(short(0xff80))), _mm_setzero_si128());
            bad = _mm_xor_si128(bad, _mm_set1_epi16(-1));
            if constexpr (Rule::kControls) bad = _mm_or_si128(bad, _mm_cmplt_epi16(x, _mm_set1_epi16(0x20)));
            for (char16_t c : Rule::kSpecial)
                if (c) bad = _mm_or_si128(bad, _mm_cmpeq_epi16(x, _mm_set1_epi16(short(c))));
            if (_mm_movemask_epi8(bad) == 0) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(x, x));
                w += 8;
                p += 16;
                continue;
            }
        }
#endif
#if defined(__SSE2__)
        // The last few characters, checked as one step too when none needs
        // anything (copied out first: nothing past the text is read).
        if (end - p < 16) {
            const std::size_t left = std::size_t(end - p);
            alignas(16) std::uint8_t tail[16] = {};
            std::memcpy(tail, p, left);
            const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
            __m128i bad = _mm_cmpeq_epi16(_mm_and_si128(x, _mm_set1_epi16(short(0xff80))), _mm_setzero_si128());
            bad = _mm_xor_si128(bad, _mm_set1_epi16(-1));
            if constexpr (Rule::kControls) bad = _mm_or_si128(bad, _mm_cmplt_epi16(x, _mm_set1_epi16(0x20)));
            for (char16_t c : Rule::kSpecial)
                if (c) bad = _mm_or_si128(bad, _mm_cmpeq_epi16(x, _mm_set1_epi16(short(c))));
            if ((_mm_movemask_epi8(bad) & ((1 << left) - 1)) == 0) {
                // Room for 8 bytes per unit left: the 8 bytes stored fit.
                _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(x, x));
                return w + left / 2;
            }
        }
#endif
        std::uint32_t c = unit(p);
        if (c < 0x80) {
            bool special = Rule::kControls && c < 0x20;
            for (char16_t s : Rule::kSpecial) special |= s && c == s;
            if (!special) {
                *w++ = char(c);
                p += 2;
                continue;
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

}  // namespace utf_detail

template <class Rule>
void AppendUtf16LeAsUtf8(const std::uint8_t* p, std::size_t chars, std::string& out) {
    bool stopped = false;
    // Short texts (most values) are written straight into `out`.
    constexpr std::size_t kDirect = 128;
    if (chars <= kDirect) {
        const std::size_t at = out.size();
        out.resize(at + 8 * chars);
        char* w = utf_detail::Convert<Rule>(p, p + 2 * chars, out.data() + at, stopped);
        out.resize(std::size_t(w - out.data()));
        return;
    }
    // Longer ones through a stack buffer, a piece at a time; a piece never
    // ends between the halves of a surrogate pair.
    char buf[8 * kDirect];
    while (chars && !stopped) {
        std::size_t k = chars < kDirect ? chars : kDirect;
        if (k < chars) {
            const std::uint32_t last = std::uint32_t(p[2 * k - 2]) | std::uint32_t(p[2 * k - 1]) << 8;
            if (last >= 0xD800 && last <= 0xDBFF) --k;
        }
        char* w = utf_detail::Convert<Rule>(p, p + 2 * k, buf, stopped);
        out.append(buf, std::size_t(w - buf));
        p += 2 * k;
        chars -= k;
    }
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
