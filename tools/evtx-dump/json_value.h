// A value's text as a JSON string, written straight into a line.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "evtx/utf.h"
#include "evtx/values.h"
#include "line_buffer.h"

namespace evtxdump {

// JSON string content: '"', '\\' and the controls escaped.
struct JsonUtf8 {
    static constexpr char16_t kSpecial[4] = {u'"', u'\\', 0, 0};
    static constexpr bool kControls = true;
    static int Escape(char16_t c, char* at) {
        at[0] = '\\';
        switch (c) {
            case u'"': at[1] = '"'; return 2;
            case u'\\': at[1] = '\\'; return 2;
            case u'\n': at[1] = 'n'; return 2;
            case u'\r': at[1] = 'r'; return 2;
            case u'\t': at[1] = 't'; return 2;
            default:
                std::memcpy(at + 1, "u00", 3);
                at[4] = "0123456789abcdef"[c >> 4];
                at[5] = "0123456789abcdef"[c & 15];
                return 6;
        }
    }
    static std::uint32_t Other(std::uint32_t c) { return c; }
};

// A value's text: the same, ending at the first NUL.
struct JsonValueUtf8 : JsonUtf8 {
    static int Escape(char16_t c, char* at) { return c == 0 ? -1 : JsonUtf8::Escape(c, at); }
};

// A JSON string literal of `chars` UTF-16LE code units, by Rule, straight
// into the line.
template <class Rule>
inline void PutQuoted(const std::uint8_t* p, std::size_t chars, LineBuffer& line) {
    // The conversion needs room for 8 bytes per code unit.
    char* w = line.Room(8 * chars + 2);
    *w++ = '"';
    bool stopped = false;
    w = evtx::utf_detail::Convert<Rule>(p, p + 2 * chars, w, stopped);
    *w++ = '"';
    line.End(w);
}

// Buffers of the writers below, kept by their caller from one value to the
// next (for the values that are not written straight from the record).
struct JsonScratch {
    std::string text8;
    std::u16string text16;
};

// The value's text as a JSON string, `null` for Null (a System value).
void PutJsonText(const evtx::Value& v, LineBuffer& line, JsonScratch& scratch);
// A Data item's value: the same, but `""` for Null.
void PutJsonItemValue(const evtx::Value& v, LineBuffer& line, JsonScratch& scratch);
// The same, a string (most values) converted here, in the caller.
inline void PutJsonItem(const evtx::Value& v, LineBuffer& line, JsonScratch& scratch) {
    if (v.type == evtx::ValueType::String && !v.isArray) PutQuoted<JsonValueUtf8>(v.data, v.size / 2, line);
    else PutJsonItemValue(v, line, scratch);
}
// UTF-16 text as a JSON string.
void PutJsonUtf16(std::u16string_view s, LineBuffer& line, JsonScratch& scratch);

}  // namespace evtxdump
