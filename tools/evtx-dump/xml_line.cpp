#include "xml_line.h"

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

}  // namespace

void WriteLineBreaksAsReferences(std::string& text, std::size_t from) {
    if (!NeedsRewrite(text, from)) return;
    const std::string_view in(text.data() + from, text.size() - from);
    std::string out;
    out.reserve(in.size() + 64);
    enum class At { Content, Tag, Value, CData, Instruction, Comment } at = At::Content;
    auto opens = [&](std::size_t i, std::string_view s) { return in.substr(i, s.size()) == s; };
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        switch (at) {
            case At::Content:
                if (c == '<') {
                    at = opens(i, "<![CDATA[") ? At::CData : opens(i, "<?") ? At::Instruction
                         : opens(i, "<!--") ? At::Comment : At::Tag;
                    if (at == At::CData) {
                        out += "<![CDATA[";
                        i += 8;
                        continue;
                    }
                } else if (c == '\n' || c == '\r') {
                    out += c == '\n' ? "&#10;" : "&#13;";
                    continue;
                }
                break;
            case At::Tag:
                if (c == '\'' || c == '"') at = At::Value;
                else if (c == '>') at = At::Content;
                else if (c == '\n' || c == '\r' || c == '\t') {
                    out.push_back(' ');  // white space between attributes
                    continue;
                }
                break;
            case At::Value:
                if (c == '\'' || c == '"') {
                    at = At::Tag;  // the library quotes every value with ' and escapes ' inside
                } else if (c == '\n' || c == '\r' || c == '\t') {
                    out += c == '\n' ? "&#10;" : c == '\r' ? "&#13;" : "&#9;";
                    continue;
                }
                break;
            case At::CData:
                if (opens(i, "]]>")) {
                    out += "]]>";
                    i += 2;
                    at = At::Content;
                    continue;
                }
                if (c == '\n' || c == '\r') {
                    out += c == '\n' ? "]]>&#10;<![CDATA[" : "]]>&#13;<![CDATA[";
                    continue;
                }
                break;
            case At::Instruction:
            case At::Comment:
                if (at == At::Instruction ? opens(i, "?>") : opens(i, "-->")) {
                    out.append(in.substr(i, at == At::Instruction ? 2 : 3));
                    i += at == At::Instruction ? 1 : 2;
                    at = At::Content;
                    continue;
                }
                if (c == '\n' || c == '\r') {
                    out.push_back(' ');
                    continue;
                }
                break;
        }
        out.push_back(c);
    }
    text.replace(from, text.size() - from, out);
}

}  // namespace evtxdump
