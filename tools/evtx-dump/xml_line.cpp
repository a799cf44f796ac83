#include "xml_line.h"

#include <array>
#include <cstring>
#include <string_view>

namespace evtxdump {

namespace {

// Whether the text holds a line feed, a carriage return or a tab (which
// matters in an attribute value only): looked for by memchr, which scans
// far faster than a loop over the bytes, as nearly every event holds none.
bool NeedsRewrite(const std::string& text, std::size_t from) {
    const char* p = text.data() + from;
    const std::size_t n = text.size() - from;
    return std::memchr(p, '\n', n) || std::memchr(p, '\r', n) || std::memchr(p, '\t', n);
}

// For each place (in the order of WriteLineBreaksAsReferences' At), the
// bytes it looks at: line breaks (and in tags and values, tabs), and the
// first byte of what ends the place.
using Stops = std::array<bool, 256>;
constexpr Stops StopsOf(std::string_view bytes) {
    Stops t{};
    for (char c : bytes) t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr Stops kStops[] = {
    StopsOf("<\n\r"),          // content
    StopsOf("'\">\n\r\t"),    // a start or end tag
    StopsOf("'\"\n\r\t"),     // an attribute value
    StopsOf("]\n\r"),          // CDATA
    StopsOf("?\n\r"),          // a processing instruction
    StopsOf("-\n\r"),          // a comment
};

}  // namespace

void WriteLineBreaksAsReferences(std::string& text, std::size_t from) {
    if (!NeedsRewrite(text, from)) return;
    const std::string_view in(text.data() + from, text.size() - from);
    // The text is walked as it is until the first byte that changes (a tab
    // in content, say, changes nothing); only from there is it written anew,
    // into one buffer per thread kept from event to event.
    thread_local std::string out;
    bool writing = false;
    auto change = [&](std::size_t i) {
        if (writing) return;
        writing = true;
        out.clear();
        out.reserve(in.size() + 64);
        out.append(in.data(), i);
    };
    auto put = [&](std::string_view s) {
        if (writing) out.append(s);
    };
    enum class At { Content, Tag, Value, CData, Instruction, Comment } at = At::Content;
    auto opens = [&](std::size_t i, std::string_view s) { return in.substr(i, s.size()) == s; };
    for (std::size_t i = 0; i < in.size(); ++i) {
        // The bytes that mean nothing where the text is now are taken in
        // one piece, up to the next one that may.
        {
            const bool* stop = kStops[static_cast<int>(at)].data();
            std::size_t j = i;
            while (j < in.size() && !stop[static_cast<unsigned char>(in[j])]) ++j;
            put(in.substr(i, j - i));
            i = j;
            if (i == in.size()) break;
        }
        const char c = in[i];
        switch (at) {
            case At::Content:
                if (c == '<') {
                    at = opens(i, "<![CDATA[") ? At::CData : opens(i, "<?") ? At::Instruction
                         : opens(i, "<!--") ? At::Comment : At::Tag;
                    if (at == At::CData) {
                        put("<![CDATA[");
                        i += 8;
                        continue;
                    }
                } else if (c == '\n' || c == '\r') {
                    change(i);
                    put(c == '\n' ? "&#10;" : "&#13;");
                    continue;
                }
                break;
            case At::Tag:
                if (c == '\'' || c == '"') at = At::Value;
                else if (c == '>') at = At::Content;
                else if (c == '\n' || c == '\r' || c == '\t') {
                    change(i);
                    put(" ");  // white space between attributes
                    continue;
                }
                break;
            case At::Value:
                if (c == '\'' || c == '"') {
                    at = At::Tag;  // the library quotes every value with ' and escapes ' inside
                } else if (c == '\n' || c == '\r' || c == '\t') {
                    change(i);
                    put(c == '\n' ? "&#10;" : c == '\r' ? "&#13;" : "&#9;");
                    continue;
                }
                break;
            case At::CData:
                if (opens(i, "]]>")) {
                    put("]]>");
                    i += 2;
                    at = At::Content;
                    continue;
                }
                if (c == '\n' || c == '\r') {
                    change(i);
                    put(c == '\n' ? "]]>&#10;<![CDATA[" : "]]>&#13;<![CDATA[");
                    continue;
                }
                break;
            case At::Instruction:
            case At::Comment:
                if (at == At::Instruction ? opens(i, "?>") : opens(i, "-->")) {
                    put(in.substr(i, at == At::Instruction ? 2 : 3));
                    i += at == At::Instruction ? 1 : 2;
                    at = At::Content;
                    continue;
                }
                if (c == '\n' || c == '\r') {
                    change(i);
                    put(" ");
                    continue;
                }
                break;
        }
        put(in.substr(i, 1));
    }
    if (writing) text.replace(from, text.size() - from, out);
}

}  // namespace evtxdump
