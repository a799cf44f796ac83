#include "evtx/utf.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace evtx {

void AppendUtf16ToUtf8(std::u16string_view s, std::string& out) {
    static_assert(sizeof(char16_t) == 2);
    if constexpr (std::endian::native == std::endian::little) {
        // A char16_t's bytes in memory are its UTF-16LE form.
        AppendUtf16LeAsUtf8<PlainUtf8>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), out);
    } else {
        std::uint8_t le[512];
        for (std::size_t at = 0; at < s.size();) {
            // Pieces cut between the halves of a surrogate pair would each
            // become U+FFFD: a piece ends before a leading half.
            std::size_t k = std::min<std::size_t>(256, s.size() - at);
            if (at + k < s.size() && s[at + k - 1] >= 0xD800 && s[at + k - 1] <= 0xDBFF && k > 1) --k;
            for (std::size_t i = 0; i < k; ++i) {
                le[2 * i] = std::uint8_t(s[at + i] & 0xff);
                le[2 * i + 1] = std::uint8_t(s[at + i] >> 8);
            }
            AppendUtf16LeAsUtf8<PlainUtf8>(le, k, out);
            at += k;
        }
    }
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
    const std::size_t at = out.size();
    out.resize(at + chars);
    char16_t* const w = out.data() + at;
    if constexpr (std::endian::native == std::endian::little) {
        // A char16_t's bytes in memory are its UTF-16LE form.
        std::memcpy(w, p, 2 * chars);
    } else {
        for (std::size_t i = 0; i < chars; ++i) w[i] = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
    }
}

}  // namespace evtx
