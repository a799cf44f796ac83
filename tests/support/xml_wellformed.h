// A small XML 1.0 well-formedness checker for tests of rendered event XML
// (native and Windows trees alike; no parser library needed).  It checks
// one document: an optional run of white space, comments and processing
// instructions, one root element, and the same again; names (fifth edition
// NameStartChar/NameChar), matching end tags, attributes quoted and unique
// per element, no '<' in attribute values, references to the five
// predefined entities or to characters that are XML Chars, CDATA sections,
// comments without "--", PI targets other than "xml", no "]]>" in text, and
// only XML Chars (surrogates in pairs) throughout.  No DTD is accepted
// (event XML has none).  Namespaces are not checked.
//
//   std::string why;
//   EXPECT_TRUE(xmlcheck::WellFormed(xml, &why)) << why;
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xmlcheck {

namespace detail {

// Leaves out the surrogates D800 to DFFF, FFFE and FFFF, and the control characters other than
// tab, line feed and carriage return. 0 is rejected too, which Char relies on at the end of the
// text.
inline bool IsChar(std::uint32_t c) {
    return c >= 0x20 ? (c < 0xD800 || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF))
                     : (c == 0x9 || c == 0xA || c == 0xD);
}
// The gaps are deliberate parts of the XML rule: D7 and F7 are the multiplication and division
// signs, and 37E is the Greek question mark.
inline bool IsNameStart(std::uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
// Digits, '-' and '.' are accepted only after the first character, so "a1" is a name and "1a" is
// not.
inline bool IsName(std::uint32_t c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}
inline bool IsSpace(char16_t c) { return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD; }

// Makes one pass over the text with the cursor i_. A parsing method expects i_ at the start of its
// construct and leaves it just behind on success; on failure it records an error and returns
// false, which every caller passes up. Names are kept as views into the text, so the text must
// outlive the checker. The state is never reset, so one object serves one Document call.
class Checker {
public:
    explicit Checker(std::u16string_view s) : s_(s) {}

    bool Document(std::string* why) {
        bool root = false;
        for (;;) {
            while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
            if (i_ == s_.size()) break;
            if (Starts(u"<!--")) {
                if (!Comment()) break;
            } else if (Starts(u"<?")) {
                if (!Pi()) break;
            } else if (Starts(u"<") && !root) {
                // A DOCTYPE also lands here and fails in Name, because '!' cannot start a name.
                if (!Element()) break;
                root = true;
            } else {
                // A second root element ends up here as well, since the branch above is closed
                // once root is set.
                Fail(root ? "content after the root element" : "text before the root element");
                break;
            }
        }
        // Reached with no error when the text is empty or holds only white space, comments and
        // processing instructions.
        if (error_.empty() && !root) Fail("no root element");
        if (why) *why = error_.empty() ? "" : error_ + " at " + std::to_string(at_) + ": " + Around();
        return error_.empty();
    }

private:
    bool Fail(const char* what) {
        // Only the first error is kept, so a caller may add its own message without hiding the
        // cause. For "& x", Name records "not a name" and the later "bad entity reference" is
        // dropped.
        if (error_.empty()) {
            error_ = what;
            at_ = i_;
        }
        return false;
    }
    std::string Around() const {
        std::string out;
        // Shows up to 30 units on either side of the error. The test keeps the unsigned
        // subtraction from wrapping near the start: at_ = 10 begins at 0.
        const std::size_t from = at_ > 30 ? at_ - 30 : 0;
        for (std::size_t k = from; k < s_.size() && k < at_ + 30; ++k) {
            const char16_t c = s_[k];
            if (c >= 0x20 && c < 0x7F) out.push_back(char(c));
            else out += "\\u" + std::to_string(unsigned(c));
        }
        return out;
    }
    // substr shortens at the end of the text, so a partial match compares unequal. It would throw
    // if i_ were past the end, so no method may move the cursor beyond s_.size().
    bool Starts(std::u16string_view t) const { return s_.substr(i_, t.size()) == t; }
    // The character at i_ (a surrogate pair as one), 0 past the end.
    std::uint32_t Peek(std::size_t* units = nullptr) const {
        if (units) *units = 1;
        if (i_ >= s_.size()) return 0;
        const char16_t c = s_[i_];
        if (c >= 0xD800 && c <= 0xDBFF && i_ + 1 < s_.size() && s_[i_ + 1] >= 0xDC00 && s_[i_ + 1] <= 0xDFFF) {
            if (units) *units = 2;
            // Each half carries 10 bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            return 0x10000 + ((std::uint32_t(c) - 0xD800) << 10) + (s_[i_ + 1] - 0xDC00);
        }
        return c >= 0xD800 && c <= 0xDFFF ? 0xFFFFFFFF : c;  // an unpaired surrogate is no character
    }
    bool Char() {
        std::size_t units;
        // At the end of the text Peek gives 0, which is not an XML character, so i_ is not
        // advanced past the end.
        if (!IsChar(Peek(&units))) return Fail("not an XML character");
        i_ += units;
        return true;
    }
    bool Name(std::u16string_view* out) {
        const std::size_t start = i_;
        std::size_t units;
        if (!IsNameStart(Peek(&units))) return Fail("not a name");
        i_ += units;
        while (i_ < s_.size() && IsName(Peek(&units))) i_ += units;
        if (out) *out = s_.substr(start, i_ - start);
        return true;
    }
    // Skips white space and tells whether there was some. Callers test the result where XML
    // requires a space and ignore it where a space is optional.
    bool Space() {
        const std::size_t start = i_;
        while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
        return i_ > start;
    }
    bool Reference() {
        ++i_;  // '&'
        if (Starts(u"#")) {
            ++i_;
            const bool hex = Starts(u"x");
            if (hex) ++i_;
            std::uint32_t v = 0;
            std::size_t digits = 0;
            for (; i_ < s_.size() && s_[i_] != u';'; ++i_, ++digits) {
                const char16_t c = s_[i_];
                int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                if (d < 0) return Fail("bad character reference");
                // Stops adding once v is past the last code point, so a long run of digits cannot
                // overflow and wrap to an allowed value. The largest v is 0x10FFFF * 16 + 15,
                // which fits in 32 bits. Later digits are still checked for syntax.
                if (v < 0x110000) v = v * (hex ? 16 : 10) + std::uint32_t(d);
            }
            // Catches "&#;", which has no digits, and "&#65" at the end of the text, which has no
            // semicolon.
            if (!digits || i_ == s_.size()) return Fail("bad character reference");
            if (!IsChar(v)) return Fail("character reference to a character XML does not allow");
            ++i_;
            return true;
        }
        std::u16string_view name;
        if (!Name(&name)) return Fail("bad entity reference");
        if (!Starts(u";")) return Fail("entity reference without ';'");
        ++i_;
        if (name != u"amp" && name != u"lt" && name != u"gt" && name != u"quot" && name != u"apos")
            return Fail("undeclared entity");
        return true;
    }
    bool Comment() {
        // Steps over the opening "<!--" first, so its dashes cannot count as part of the end:
        // "<!-->" is reported as not closed.
        i_ += 4;
        for (;;) {
            if (i_ >= s_.size()) return Fail("comment not closed");
            if (Starts(u"--")) {
                // "--" is allowed only as the start of "-->", so a comment ending in "--->" fails
                // at its first dash.
                if (!Starts(u"-->")) return Fail("'--' in a comment");
                i_ += 3;
                return true;
            }
            if (!Char()) return false;
        }
    }
    bool Pi() {
        i_ += 2;
        std::u16string_view target;
        if (!Name(&target)) return false;
        // Setting bit 0x20 turns an ASCII capital into its small letter, so "XML" and "Xml" are
        // refused as well. An XML declaration at the start of the document is refused by the same
        // test.
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
            return Fail("processing instruction named xml");
        // A target may be followed directly by "?>", as in "<?a?>"; anything else needs a space
        // first.
        if (Starts(u"?>")) {
            i_ += 2;
            return true;
        }
        if (!Space()) return Fail("no space after the processing instruction's target");
        for (;;) {
            if (i_ >= s_.size()) return Fail("processing instruction not closed");
            if (Starts(u"?>")) {
                i_ += 2;
                return true;
            }
            if (!Char()) return false;
        }
    }
    bool CData() {
        // Skips the nine characters of "<![CDATA[". Up to "]]>", '<' and '&' are ordinary
        // characters, so References and tags are not looked for.
        i_ += 9;
        for (;;) {
            if (i_ >= s_.size()) return Fail("CDATA section not closed");
            if (Starts(u"]]>")) {
                i_ += 3;
                return true;
            }
            if (!Char()) return false;
        }
    }
    // A start tag at i_ ('<'); its name pushed, false on error.
    bool StartTag(bool& empty) {
        ++i_;
        std::u16string_view name;
        if (!Name(&name)) return false;
        // The name is pushed for an empty element too, and the caller pops it when empty comes
        // back true.
        open_.push_back(name);
        std::vector<std::u16string_view> attributes;
        for (;;) {
            // Remembered before the end of the tag is tested, because a space is optional before
            // ">" but required before an attribute: a="1"b="2" fails at b.
            const bool spaced = Space();
            if (Starts(u"/>")) {
                i_ += 2;
                empty = true;
                return true;
            }
            if (Starts(u">")) {
                ++i_;
                empty = false;
                return true;
            }
            if (!spaced) return Fail("no space before an attribute");
            std::u16string_view attr;
            if (!Name(&attr)) return false;
            for (auto a : attributes)
                if (a == attr) return Fail("attribute given twice");
            attributes.push_back(attr);
            Space();
            if (!Starts(u"=")) return Fail("attribute without '='");
            ++i_;
            Space();
            if (!Starts(u"'") && !Starts(u"\"")) return Fail("attribute value not quoted");
            // The value ends only at the same kind of quote, so the other kind may appear inside
            // it.
            const char16_t quote = s_[i_++];
            for (;;) {
                if (i_ >= s_.size()) return Fail("attribute value not closed");
                const char16_t c = s_[i_];
                if (c == quote) {
                    ++i_;
                    break;
                }
                if (c == u'<') return Fail("'<' in an attribute value");
                if (c == u'&') {
                    if (!Reference()) return false;
                } else if (!Char()) {
                    return false;
                }
            }
        }
    }
    bool Element() {
        bool empty = false;
        if (!StartTag(empty)) return false;
        if (empty) {
            open_.pop_back();
            return true;
        }
        // Content, without recursion: nested start tags push their names.
        while (!open_.empty()) {
            // The end of the text was reached while at least one start tag still waits for its end
            // tag.
            if (i_ >= s_.size()) return Fail("element not closed");
            const char16_t c = s_[i_];
            if (c == u'<') {
                // The longer openings are tested before "<!", which would otherwise match comments
                // and CDATA sections and report them as declarations.
                if (Starts(u"</")) {
                    i_ += 2;
                    std::u16string_view name;
                    if (!Name(&name)) return false;
                    // Compares with the innermost open element, so "<a><b></a></b>" fails at
                    // "</a>".
                    if (name != open_.back()) return Fail("end tag does not match its start tag");
                    Space();
                    if (!Starts(u">")) return Fail("end tag not closed");
                    ++i_;
                    open_.pop_back();
                } else if (Starts(u"<!--")) {
                    if (!Comment()) return false;
                } else if (Starts(u"<![CDATA[")) {
                    if (!CData()) return false;
                } else if (Starts(u"<?")) {
                    if (!Pi()) return false;
                } else if (Starts(u"<!")) {
                    return Fail("markup declaration in content");
                } else {
                    bool childEmpty = false;
                    if (!StartTag(childEmpty)) return false;
                    // An empty child has no content or end tag, so its parent becomes the
                    // innermost element again.
                    if (childEmpty) open_.pop_back();
                }
            } else if (c == u'&') {
                if (!Reference()) return false;
            } else {
                // Tested before each character of text, so the sequence is found wherever it
                // starts. It applies to element text only, not to attribute values.
                if (Starts(u"]]>")) return Fail("']]>' in text");
                if (!Char()) return false;
            }
        }
        return true;
    }

    std::u16string_view s_;
    std::size_t i_ = 0;
    // Names of the elements not yet closed, innermost last. It grows on the heap, so deep nesting
    // does not use up the call stack.
    std::vector<std::u16string_view> open_;
    std::string error_;
    // Offset of the first error in UTF-16 units; it has a meaning only while error_ is not empty.
    std::size_t at_ = 0;
};

}  // namespace detail

inline bool WellFormed(std::u16string_view xml, std::string* why = nullptr) {
    return detail::Checker(xml).Document(why);
}

inline bool WellFormed(std::wstring_view xml, std::string* why = nullptr) {
    // Each wchar_t becomes one char16_t, so the input must already be UTF-16 units. The copy lives
    // until the check returns, and why receives its own text, so no view into s remains.
    std::u16string s(xml.begin(), xml.end());
    return WellFormed(std::u16string_view(s), why);
}

}  // namespace xmlcheck
