#include "evtx/utf.h"

#include <cstring>

namespace evtx {

void AppendUtf16ToUtf8(std::u16string_view s, std::string& out) {
    // Converted through a stack buffer appended in pieces: event XML is
    // mostly ASCII and this runs over every rendered character.
    char buf[1024];
    std::size_t n = 0;
    const char16_t* p = s.data();
    const char16_t* end = p + s.size();
    while (p < end) {
        if (n > sizeof buf - 8) {
            out.append(buf, n);
            n = 0;
        }
        // Four ASCII characters at a time.
        if (end - p >= 4) {
            std::uint64_t four;
            std::memcpy(&four, p, 8);
            if ((four & 0xff80ff80ff80ff80ull) == 0) {
                buf[n] = char(p[0]);
                buf[n + 1] = char(p[1]);
                buf[n + 2] = char(p[2]);
                buf[n + 3] = char(p[3]);
                n += 4;
                p += 4;
                continue;
            }
        }
        std::uint32_t c = *p++;
        if (c < 0x80) {
            buf[n++] = char(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        n += EncodeUtf8(c, buf + n);
    }
    out.append(buf, n);
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    AppendUtf16ToUtf8(s, out);
    return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t c = 0xFFFD;
        std::size_t n = 1;
        auto cont = [&](std::size_t k) {
            return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        };
        auto at = [&](std::size_t k) { return std::uint32_t(static_cast<unsigned char>(s[i + k]) & 0x3F); };
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0 && cont(1)) {
            c = (std::uint32_t(b & 0x1F) << 6) | at(1);
            n = 2;
            if (c < 0x80) c = 0xFFFD;
        } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            c = (std::uint32_t(b & 0x0F) << 12) | (at(1) << 6) | at(2);
            n = 3;
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        } else if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            c = (std::uint32_t(b & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
            n = 4;
            if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
        }
        i += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

void AppendUtf16Le(const std::uint8_t* p, std::size_t chars, std::u16string& out) {
    char16_t buf[256];
    while (chars) {
        std::size_t n = chars < 256 ? chars : 256;
        for (std::size_t i = 0; i < n; ++i) buf[i] = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
        out.append(buf, n);
        p += 2 * n;
        chars -= n;
    }
}

}  // namespace evtx
