// UTF-16 <-> UTF-8 conversion and little-endian UTF-16 reading.  Pure
// functions with no state; the writer may include this header too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace evtx
