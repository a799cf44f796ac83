#include "xml/xml_names.h"

#include <algorithm>
#include <array>

#include "evtx/render.h"

namespace evtx::detail {

namespace {

// Builds the unit from two bytes, so the data needs no alignment. There is no bounds check: `i`
// must be below the unit count.
char16_t Unit(const std::uint8_t* p, std::size_t i) { return char16_t(p[2 * i] | (p[2 * i + 1] << 8)); }

bool IsHex(char16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An '_' at `i` followed by x, 4 or 8 hex digits and '_': it would read as
// an escape, so an encoded name escapes it.
bool StartsEscape(const std::uint8_t* p, std::size_t n, std::size_t i) {
    if (Unit(p, i) != u'_' || i + 1 >= n || (Unit(p, i + 1) != u'x' && Unit(p, i + 1) != u'X')) return false;
    auto hexThenUnderscore = [&](std::size_t digits) {
        // The index i + 2 + digits is that of the closing '_', so it must lie inside the name.
        // "_x0041_" has 7 units and, with 4 digits, its closing '_' is at index 6.
        if (i + 2 + digits >= n) return false;
        for (std::size_t k = 0; k < digits; ++k)
            if (!IsHex(Unit(p, i + 2 + k))) return false;
        return Unit(p, i + 2 + digits) == u'_';
    };
    return hexThenUnderscore(4) || hexThenUnderscore(8);
}

// The code point at `i` (a surrogate pair as one) and its length in units.
std::uint32_t CodePoint(const std::uint8_t* p, std::size_t n, std::size_t i, std::size_t& units) {
    const char16_t c = Unit(p, i);
    units = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
        const char16_t lo = Unit(p, i + 1);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
            units = 2;
            return 0x10000 + ((std::uint32_t(c) - 0xD800) << 10) + (lo - 0xDC00);
        }
    }
    return c;
}

bool StartsWith(const std::uint8_t* p, std::size_t n, std::u16string_view s) {
    if (n < s.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (Unit(p, i) != s[i]) return false;
    return true;
}

// Where a name may keep a ':' as namespace processing reads it: after the
// prefix "xml", which is always bound, and, in an attribute's name, after
// "xmlns", which declares the prefix that follows (other than xml and
// xmlns, which no document may declare so).  Every other prefix would
// need a declaration in scope, so its ':' is encoded.  The part after the
// colon is a name of its own (it starts with a letter or '_').  0: none.
std::size_t KeptColon(const std::uint8_t* p, std::size_t n, NameUse use) {
    if (use == NameUse::Target) return 0;
    if (StartsWith(p, n, u"xml:") && n > 4) return 3;
    if (use != NameUse::Attribute || !StartsWith(p, n, u"xmlns:") || n == 6) return 0;
    const std::size_t rest = n - 6;
    if ((rest == 3 && StartsWith(p + 12, rest, u"xml")) || (rest == 5 && StartsWith(p + 12, rest, u"xmlns"))) return 0;
    return 5;
}

// Whether the character at unit `i` may stand there: a letter or '_' at
// the start of the name or of the part after a kept colon, a name
// character elsewhere; the kept colon itself.
bool MayStand(std::uint32_t c, std::size_t i, std::size_t colon) {
    if (colon && i == colon) return true;
    return i == 0 || (colon && i == colon + 1) ? IsXmlNameStartChar(c) : IsXmlNameChar(c);
}

// 1: may start a name, 2: may stand after its start (ASCII).
constexpr auto kAsciiName = [] {
    std::array<std::uint8_t, 128> t{};
    for (int c = 0; c < 128; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        t[c] = std::uint8_t((letter ? 1 : 0) | (letter || (c >= '0' && c <= '9') || c == '-' || c == '.' ? 2 : 0));
    }
    return t;
}();

bool IsValidName(const std::uint8_t* p, std::size_t n, std::size_t colon) {
    if (n == 0 || n > kMaxXmlNameUnits) return false;
    // Nearly every name is ASCII letters, digits and '_': checked by table.
    if (!colon) {
        const char16_t first = Unit(p, 0);
        bool ascii = first < 0x80 && (kAsciiName[first] & 1);
        for (std::size_t i = 1; ascii && i < n; ++i) {
            const char16_t c = Unit(p, i);
            ascii = c < 0x80 && (kAsciiName[c] & 2);
        }
        if (ascii) return true;
    }
    for (std::size_t i = 0; i < n;) {
        std::size_t units = 1;
        const std::uint32_t c = CodePoint(p, n, i, units);
        if (!MayStand(c, i, colon)) return false;
        i += units;
    }
    return true;
}

// Writes the highest digit first, padded with zeros to `digits`: a space with 4 digits gives
// _x0020_.
void AppendEscape(std::uint32_t c, int digits, std::u16string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += u"_x";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(char16_t(kHex[(c >> shift) & 15]));
    out.push_back(u'_');
}

// The name encoded: its first `forced` characters whatever they are (then
// no colon is kept: the prefix would change), the rest as they may stand.
// A name longer than kMaxXmlNameUnits once encoded is cut after its last
// whole character or escape that fits.  Whether it was cut.
bool AppendEncodedName(const std::uint8_t* p, std::size_t n, std::size_t forced, NameUse use, std::u16string& out) {
    const std::size_t colon = forced ? 0 : KeptColon(p, n, use);
    const std::size_t start = out.size();
    for (std::size_t i = 0, index = 0; i < n; ++index) {
        std::size_t units = 1;
        const std::uint32_t c = CodePoint(p, n, i, units);
        const std::size_t mark = out.size();
        if (index >= forced && MayStand(c, i, colon) && !StartsEscape(p, n, i)) {
            for (std::size_t k = 0; k < units; ++k) out.push_back(Unit(p, i + k));
        } else {
            AppendEscape(c, c > 0xFFFF ? 8 : 4, out);
        }
        if (out.size() - start > kMaxXmlNameUnits) {
            out.resize(mark);
            return true;
        }
        i += units;
    }
    return false;
}

}  // namespace

bool AppendXmlAttributeName(const std::uint8_t* p, std::size_t n, std::vector<std::u16string>& taken,
                            std::u16string& out) {
    std::u16string name;
    bool cut = false;
    if (IsValidName(p, n, KeptColon(p, n, NameUse::Attribute))) {
        name.resize(n);
        for (std::size_t i = 0; i < n; ++i) name[i] = Unit(p, i);
    } else {
        cut = AppendEncodedName(p, n, 0, NameUse::Attribute, name);
    }
    for (std::size_t forced = 1; std::find(taken.begin(), taken.end(), name) != taken.end(); ++forced) {
        // A name cut short differs from its neighbour past the cut.
        if (cut || forced > n) return false;
        name.clear();
        cut = AppendEncodedName(p, n, forced, NameUse::Attribute, name);
    }
    out += name;
    taken.push_back(std::move(name));
    return true;
}

namespace {

// The attribute value `v` as written reads as `expected`: its escapes and
// character references read back, checked as they go.
bool ValueReadsAs(std::u16string_view v, std::u16string_view expected) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < v.size();) {
        std::uint32_t c = v[i];
        std::size_t next = i + 1;
        if (c == u'&') {
            const std::size_t end = v.find(u';', i);
            if (end == std::u16string_view::npos) return false;
            const std::u16string_view ref = v.substr(i + 1, end - i - 1);
            next = end + 1;
            if (ref == u"amp") c = u'&';
            else if (ref == u"lt") c = u'<';
            else if (ref == u"gt") c = u'>';
            else if (ref == u"apos") c = u'\'';
            else if (ref == u"quot") c = u'"';
            else if (ref.size() > 1 && ref[0] == u'#') {
                const bool hex = ref[1] == u'x';
                c = 0;
                for (std::size_t k = hex ? 2 : 1; k < ref.size(); ++k) {
                    const char16_t d = ref[k];
                    const int digit = d >= '0' && d <= '9'                ? d - '0'
                                      : hex && d >= 'a' && d <= 'f'       ? d - 'a' + 10
                                      : hex && d >= 'A' && d <= 'F'       ? d - 'A' + 10
                                                                          : -1;
                    if (digit < 0 || c > 0x10FFFF) return false;
                    c = c * (hex ? 16 : 10) + std::uint32_t(digit);
                }
            } else {
                return false;
            }
        }
        // The names compared with are ASCII.
        if (at >= expected.size() || c != expected[at]) return false;
        ++at;
        i = next;
    }
    return at == expected.size();
}

}  // namespace

bool IsRefusedDeclaration(std::u16string_view name, std::u16string_view value) {
    const bool prefixed = name.size() > 6 && name.substr(0, 6) == u"xmlns:";
    if (!prefixed && name != u"xmlns") return false;
    return (prefixed && value.empty()) || ValueReadsAs(value, u"http://www.w3.org/XML/1998/namespace") ||
           ValueReadsAs(value, u"http://www.w3.org/2000/xmlns/");
}

bool RenameRefusedDeclaration(const std::uint8_t* p, std::size_t n, std::vector<std::u16string>& taken,
                              std::u16string& name) {
    // As an element's name the colon after "xmlns" is encoded; "xmlns"
    // alone needs its first character encoded.
    if (taken.empty()) return false;
    const bool prefixed = taken.back().size() > 5;
    for (std::size_t forced = prefixed ? 0 : 1;; ++forced) {
        name.clear();
        const bool cut = AppendEncodedName(p, n, forced, NameUse::Element, name);
        if (std::find(taken.begin(), taken.end() - 1, name) == taken.end() - 1) break;
        if (cut || forced >= n) return false;
    }
    taken.back() = name;
    return true;
}

void AppendXmlName(const std::uint8_t* p, std::size_t n, std::u16string& out, NameUse use) {
    if (IsValidName(p, n, KeptColon(p, n, use))) {
        const std::size_t at = out.size();
        out.resize(at + n);
        for (std::size_t i = 0; i < n; ++i) out[at + i] = Unit(p, i);
        return;
    }
    AppendEncodedName(p, n, 0, use, out);
}

namespace {

// The units at `p` with characters XML does not allow as U+FFFD.
void AppendXmlChars(const std::uint8_t* p, std::size_t n, std::u16string& out) {
    // Stepping by `units` keeps a surrogate pair together, while an unpaired half becomes one
    // U+FFFD.
    for (std::size_t i = 0; i < n;) {
        std::size_t units = 1;
        const std::uint32_t c = CodePoint(p, n, i, units);
        if (IsXmlChar(c)) {
            for (std::size_t k = 0; k < units; ++k) out.push_back(Unit(p, i + k));
        } else {
            out.push_back(u'\uFFFD');
        }
        i += units;
    }
}

// Only the stored name is folded to lower case, so with anyCase `ascii` must itself be lower case.
bool NameIs(const std::uint8_t* p, std::size_t n, const char* ascii, bool anyCase) {
    std::size_t i = 0;
    for (; ascii[i]; ++i) {
        if (i >= n) return false;
        char16_t c = Unit(p, i);
        if (anyCase && c >= 'A' && c <= 'Z') c = char16_t(c - 'A' + 'a');
        if (c != char16_t(ascii[i])) return false;
    }
    // The name must end where `ascii` ends, so "amp2" does not match "amp".
    return i == n;
}

}  // namespace

void AppendXmlEntityRef(const std::uint8_t* p, std::size_t n, std::u16string& out) {
    for (const char* known : {"amp", "lt", "gt", "quot", "apos"}) {
        if (!NameIs(p, n, known, false)) continue;
        out.push_back(u'&');
        for (std::size_t i = 0; i < n; ++i) out.push_back(Unit(p, i));
        out.push_back(u';');
        return;
    }
    // Escaping the whole text turns the name "nbsp" into &amp;nbsp;, which a reader sees as
    // "&nbsp;".
    std::u16string text(u"&");
    for (std::size_t i = 0; i < n; ++i) text.push_back(Unit(p, i));
    text.push_back(u';');
    AppendEscapedText(text, out);
}

// A surrogate or a forbidden control gives &#65533;.
void AppendXmlCharRef(std::uint16_t c, std::u16string& out) {
    std::uint32_t v = IsXmlChar(c) ? c : 0xFFFD;
    char16_t digits[8];
    int k = 0;
    // Digits come out lowest first and are then written backwards: 65 is stored as '5', '6'. A
    // 16-bit value needs at most five.
    do {
        digits[k++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v);
    out += u"&#";
    while (k) out.push_back(digits[--k]);
    out.push_back(u';');
}

void AppendXmlCData(const std::uint8_t* p, std::size_t n, std::u16string& out) {
    out += u"<![CDATA[";
    // The search starts after the opening mark and runs before the closing one is added, so only
    // the data is split. "a]]>b" becomes <![CDATA[a]]]]><![CDATA[>b]]>. The step of 14 passes the
    // two brackets and the 12 inserted characters, landing on the '>' that opens the new section.
    const std::size_t body = out.size();
    AppendXmlChars(p, n, out);
    // "]]>" ends a section: each one inside becomes "]]" + "]]><![CDATA[" + ">".
    for (std::size_t at = out.find(u"]]>", body); at != std::u16string::npos; at = out.find(u"]]>", at + 14))
        out.insert(at + 2, u"]]><![CDATA[");
    out += u"]]>";
}

void AppendXmlProcessingInstruction(const std::uint8_t* target, std::size_t targetCount, const std::uint8_t* data,
                                    std::size_t dataCount, std::u16string& out) {
    out += u"<?";
    if (NameIs(target, targetCount, "xml", true)) {
        AppendEscape(Unit(target, 0), 4, out);
        for (std::size_t i = 1; i < targetCount; ++i) out.push_back(Unit(target, i));
    } else {
        AppendXmlName(target, targetCount, out, NameUse::Target);
    }
    if (dataCount) {
        out.push_back(u' ');
        const std::size_t body = out.size();
        AppendXmlChars(data, dataCount, out);
        for (std::size_t at = out.find(u"?>", body); at != std::u16string::npos; at = out.find(u"?>", at + 2))
            out[at + 1] = u'\uFFFD';
    }
    out += u"?>";
}

}  // namespace evtx::detail
