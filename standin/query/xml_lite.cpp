#include "standin/query/xml_lite.h"

#include <windows.h>

namespace standin {
namespace {

constexpr int kMaxDepth = 32;
// No element of a query list or bookmark needs more; checking each new
// attribute against the others is then cheap whatever the text.
constexpr std::size_t kMaxAttributes = 64;

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }
bool IsNameChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
           c == L'-' || c == L'.' || c == L':' || c > 0x7f;
}

class Parser {
public:
    explicit Parser(std::wstring_view s) : s_(s) {}

    std::unique_ptr<XmlElement> Document() {
        SkipMisc();
        if (!Peek(L"<")) return nullptr;
        auto root = Element(0);
        if (!root) return nullptr;
        SkipMisc();
        if (pos_ != s_.size()) return nullptr;
        return root;
    }

private:
    bool Peek(std::wstring_view t) const { return s_.substr(pos_, t.size()) == t; }
    void SkipSpace() { while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_; }

    // White space, comments and processing instructions between elements.
    void SkipMisc() {
        for (;;) {
            SkipSpace();
            if (Peek(L"<!--")) {
                std::size_t end = s_.find(L"-->", pos_ + 4);
                if (end == std::wstring_view::npos) { pos_ = s_.size() + 1; return; }
                pos_ = end + 3;
            } else if (Peek(L"<?")) {
                std::size_t end = s_.find(L"?>", pos_ + 2);
                if (end == std::wstring_view::npos) { pos_ = s_.size() + 1; return; }
                pos_ = end + 2;
            } else {
                return;
            }
        }
    }

    bool Name(std::wstring& out) {
        std::size_t start = pos_;
        while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
        if (pos_ == start) return false;
        out.assign(s_.substr(start, pos_ - start));
        return true;
    }

    // Decodes entity and character references of s_[from, to) into out.
    bool Decode(std::size_t from, std::size_t to, std::wstring& out) {
        for (std::size_t i = from; i < to; ++i) {
            wchar_t c = s_[i];
            if (c == L'<') return false;
            if (c != L'&') { out += c; continue; }
            std::size_t semi = s_.find(L';', i);
            if (semi == std::wstring_view::npos || semi >= to || semi - i > 12) return false;
            std::wstring_view ent = s_.substr(i + 1, semi - i - 1);
            if (ent == L"lt") out += L'<';
            else if (ent == L"gt") out += L'>';
            else if (ent == L"amp") out += L'&';
            else if (ent == L"quot") out += L'"';
            else if (ent == L"apos") out += L'\'';
            else if (ent.size() > 1 && ent[0] == L'#') {
                unsigned long v = 0;
                bool hex = ent[1] == L'x' || ent[1] == L'X';
                std::size_t k = hex ? 2 : 1;
                if (k >= ent.size()) return false;
                for (; k < ent.size(); ++k) {
                    wchar_t d = ent[k];
                    int digit;
                    if (d >= L'0' && d <= L'9') digit = d - L'0';
                    else if (hex && d >= L'a' && d <= L'f') digit = d - L'a' + 10;
                    else if (hex && d >= L'A' && d <= L'F') digit = d - L'A' + 10;
                    else return false;
                    v = v * (hex ? 16 : 10) + digit;
                    if (v > 0x10ffff) return false;
                }
                if (v == 0) return false;
                if (v >= 0x10000) {
                    v -= 0x10000;
                    out += wchar_t(0xd800 + (v >> 10));
                    out += wchar_t(0xdc00 + (v & 0x3ff));
                } else {
                    out += wchar_t(v);
                }
            } else {
                return false;
            }
            i = semi;
        }
        return true;
    }

    std::unique_ptr<XmlElement> Element(int depth) {
        if (depth >= kMaxDepth) return nullptr;
        if (!Peek(L"<")) return nullptr;
        ++pos_;
        auto e = std::make_unique<XmlElement>();
        if (!Name(e->name)) return nullptr;
        for (;;) {
            bool spaced = pos_ < s_.size() && IsSpace(s_[pos_]);
            SkipSpace();
            if (pos_ >= s_.size()) return nullptr;
            if (Peek(L"/>")) { pos_ += 2; return e; }
            if (Peek(L">")) { ++pos_; break; }
            if (!spaced) return nullptr;
            std::wstring an;
            if (!Name(an)) return nullptr;
            SkipSpace();
            if (!Peek(L"=")) return nullptr;
            ++pos_;
            SkipSpace();
            if (pos_ >= s_.size() || (s_[pos_] != L'\'' && s_[pos_] != L'"')) return nullptr;
            wchar_t q = s_[pos_++];
            std::size_t end = s_.find(q, pos_);
            if (end == std::wstring_view::npos) return nullptr;
            std::wstring av;
            if (!Decode(pos_, end, av)) return nullptr;
            pos_ = end + 1;
            if (e->attributes.size() >= kMaxAttributes) return nullptr;
            for (auto& [n, v] : e->attributes)
                if (n == an) return nullptr;  // duplicate attribute
            e->attributes.emplace_back(std::move(an), std::move(av));
        }
        // Content.
        for (;;) {
            if (pos_ >= s_.size()) return nullptr;
            if (Peek(L"</")) {
                pos_ += 2;
                std::wstring close;
                if (!Name(close) || close != e->name) return nullptr;
                SkipSpace();
                if (!Peek(L">")) return nullptr;
                ++pos_;
                return e;
            }
            if (Peek(L"<!--")) {
                std::size_t end = s_.find(L"-->", pos_ + 4);
                if (end == std::wstring_view::npos) return nullptr;
                pos_ = end + 3;
                continue;
            }
            if (Peek(L"<![CDATA[")) {
                std::size_t end = s_.find(L"]]>", pos_ + 9);
                if (end == std::wstring_view::npos) return nullptr;
                e->text.append(s_.substr(pos_ + 9, end - pos_ - 9));
                pos_ = end + 3;
                continue;
            }
            if (Peek(L"<")) {
                auto child = Element(depth + 1);
                if (!child) return nullptr;
                e->children.push_back(std::move(child));
                continue;
            }
            std::size_t next = s_.find(L'<', pos_);
            if (next == std::wstring_view::npos) return nullptr;
            if (!Decode(pos_, next, e->text)) return nullptr;
            pos_ = next;
        }
    }

    std::wstring_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

const std::wstring* XmlElement::Attribute(std::wstring_view attr) const {
    for (auto& [n, v] : attributes)
        if (n == attr) return &v;
    return nullptr;
}

std::unique_ptr<XmlElement> ParseXml(std::wstring_view text) {
    Parser p(text);
    return p.Document();
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace standin
