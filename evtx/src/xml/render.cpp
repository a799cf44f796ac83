// Text forms of values, as Windows writes them in event XML.
#include "evtx/render.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "evtx/decimal.h"
#include "evtx/utf.h"
#include "values/value_decode.h"

namespace evtx {
namespace {

// Every fixed-size form is written straight into room made once in the
// output: a bound on its length, one write pointer, one final length.  `C`
// is the output's character type (char for UTF-8, char16_t for UTF-16); all
// these forms are ASCII.

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// "00" "01" ... "99": two decimal digits at a time.
constexpr struct DigitPairs {
    char c[200];
    constexpr DigitPairs() : c() {
        for (int i = 0; i < 100; ++i) {
            c[2 * i] = char('0' + i / 10);
            c[2 * i + 1] = char('0' + i % 10);
        }
    }
} kPairs;

// "00" "01" ... "ff": a byte's two lower-case hex digits.
constexpr struct HexPairs {
    char c[512];
    constexpr HexPairs() : c() {
        for (int i = 0; i < 256; ++i) {
            c[2 * i] = kLowerHex[i >> 4];
            c[2 * i + 1] = kLowerHex[i & 15];
        }
    }
} kHexPairs;

// Windows-1252 code points for 0x80..0x9F; the rest of the range is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Room for `n` more characters at the end of `out`; Finish sets the length
// to what was written.
template <class Out>
auto* Room(Out& out, std::size_t n) {
    const std::size_t at = out.size();
    out.resize(at + n);
    return out.data() + at;
}

template <class Out, class C>
void Finish(Out& out, C* w) {
    out.resize(std::size_t(w - out.data()));
}

// Text written at a pointer into room the caller made (at least the
// value's ScalarTextUtf8Bound): Room and Finish only move the pointer.
struct PointerOut {
    using value_type = char;
    char* base;
    char* w;
    std::size_t size() const { return std::size_t(w - base); }
    char* data() { return base; }
    void resize(std::size_t n) { w = base + n; }
    void push_back(char c) { *w++ = c; }
};

template <class C, std::size_t N>
C* PutAscii(const char (&s)[N], C* w) {
    for (std::size_t i = 0; i + 1 < N; ++i) *w++ = C(s[i]);
    return w;
}

// Two digits of v (below 100).
template <class C>
C* PutTwo(unsigned v, C* w) {
    w[0] = C(kPairs.c[2 * v]);
    w[1] = C(kPairs.c[2 * v + 1]);
    return w + 2;
}

template <class C>
C* PutSigned(std::int64_t v, C* w) {
    if (v < 0) {
        *w++ = C('-');
        return PutDecimal(0 - static_cast<std::uint64_t>(v), w);
    }
    return PutDecimal(static_cast<std::uint64_t>(v), w);
}

// "0x" and lower-case hex without padding: at most 18 characters.
template <class C>
C* PutHex(std::uint64_t v, C* w) {
    w[0] = C('0');
    w[1] = C('x');
    const unsigned n = (unsigned(std::bit_width(v | 1)) + 3) / 4;
    C* const end = w + 2 + n;
    C* q = end;
    for (; q - (w + 2) >= 2; v >>= 8) {
        q -= 2;
        q[0] = C(kHexPairs.c[2 * (v & 255)]);
        q[1] = C(kHexPairs.c[2 * (v & 255) + 1]);
    }
    if (q > w + 2) q[-1] = C(kLowerHex[v & 15]);
    return end;
}

// Days since 1970-01-01 and the second of the day as
// "YYYY-MM-DDThh:mm:ss" (proleptic Gregorian; the year's last four digits).
template <class C>
C* PutCivil(std::int64_t days, unsigned secOfDay, C* w) {
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = std::int64_t(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    const unsigned yy = static_cast<unsigned>(y) % 10000;
    w = PutTwo(yy / 100, w);
    w = PutTwo(yy % 100, w);
    *w++ = C('-');
    w = PutTwo(m, w);
    *w++ = C('-');
    w = PutTwo(d, w);
    *w++ = C('T');
    w = PutTwo(secOfDay / 3600, w);
    *w++ = C(':');
    w = PutTwo(secOfDay / 60 % 60, w);
    *w++ = C(':');
    return PutTwo(secOfDay % 60, w);
}

constexpr std::size_t kFileTimeChars = 28;  // 2016-07-08T18:12:51.6816408Z

template <class C>
C* PutFileTime(std::uint64_t ft, C* w) {
    // 1601-01-01 is 134774 days before 1970-01-01.
    const std::uint64_t secs = ft / 10000000;
    const unsigned frac = static_cast<unsigned>(ft % 10000000);
    const std::int64_t days = std::int64_t(secs / 86400) - 134774;
    w = PutCivil(days, static_cast<unsigned>(secs % 86400), w);
    *w++ = C('.');
    w = PutTwo(frac / 100000, w);
    w = PutTwo(frac / 1000 % 100, w);
    w = PutTwo(frac / 10 % 100, w);
    *w++ = C('0' + frac % 10);
    *w++ = C('Z');
    return w;
}

// SYSTEMTIME: each field as many digits as its place holds (the field's
// value modulo that), the milliseconds as seven fractional digits.
template <class C>
C* PutSysTime(const std::uint8_t* p, C* w) {
    auto f = [&](int i) { return unsigned(p[2 * i] | (p[2 * i + 1] << 8)); };
    const unsigned year = f(0) % 10000, ms = f(7) % 1000;
    w = PutTwo(year / 100, w);
    w = PutTwo(year % 100, w);
    *w++ = C('-');
    w = PutTwo(f(1) % 100, w);
    *w++ = C('-');
    w = PutTwo(f(3) % 100, w);
    *w++ = C('T');
    w = PutTwo(f(4) % 100, w);
    *w++ = C(':');
    w = PutTwo(f(5) % 100, w);
    *w++ = C(':');
    w = PutTwo(f(6) % 100, w);
    *w++ = C('.');
    *w++ = C('0' + ms / 100);
    w = PutTwo(ms % 100, w);
    return PutAscii("0000Z", w);
}

constexpr std::size_t kGuidChars = 38;

template <class C>
C* PutGuid(const std::uint8_t* g, C* w) {
#if defined(__SSE2__)
    if constexpr (sizeof(C) == 1) {
        // The bytes in the order they are shown (the first three fields are
        // little-endian numbers), all 32 digits at once.
        std::uint32_t d1;
        std::uint16_t d2, d3;
        std::uint64_t d4;
        std::memcpy(&d1, g, 4);
        std::memcpy(&d2, g + 4, 2);
        std::memcpy(&d3, g + 6, 2);
        std::memcpy(&d4, g + 8, 8);
        const std::uint64_t front = std::uint64_t(__builtin_bswap32(d1)) |
                                    std::uint64_t(__builtin_bswap16(d2)) << 32 |
                                    std::uint64_t(__builtin_bswap16(d3)) << 48;
        const __m128i x = _mm_set_epi64x(static_cast<long long>(d4), static_cast<long long>(front));
        const __m128i nibble = _mm_set1_epi8(0x0f);
        const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble), low = _mm_and_si128(x, nibble);
        auto ascii = [](__m128i d) {
            const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(d, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
            return _mm_add_epi8(_mm_add_epi8(d, _mm_set1_epi8('0')), letter);
        };
        char t[32];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t), ascii(_mm_unpacklo_epi8(high, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 16), ascii(_mm_unpackhi_epi8(high, low)));
        w[0] = '{';
        std::memcpy(w + 1, t, 8);
        w[9] = '-';
        std::memcpy(w + 10, t + 8, 4);
        w[14] = '-';
        std::memcpy(w + 15, t + 12, 4);
        w[19] = '-';
        std::memcpy(w + 20, t + 16, 4);
        w[24] = '-';
        std::memcpy(w + 25, t + 20, 12);
        w[37] = '}';
        return w + kGuidChars;
    }
#endif
    auto hex = [&](std::uint8_t b) {
        w[0] = C(kLowerHex[b >> 4]);
        w[1] = C(kLowerHex[b & 15]);
        w += 2;
    };
    *w++ = C('{');
    for (int i = 3; i >= 0; --i) hex(g[i]);
    *w++ = C('-');
    hex(g[5]); hex(g[4]);
    *w++ = C('-');
    hex(g[7]); hex(g[6]);
    *w++ = C('-');
    hex(g[8]); hex(g[9]);
    *w++ = C('-');
    for (int i = 10; i < 16; ++i) hex(g[i]);
    *w++ = C('}');
    return w;
}

// "S-", the revision (3 digits at most), "-", the 48-bit authority (15
// digits at most), and "-" and 10 digits at most per sub-authority.
inline std::size_t SidCharsBound(unsigned count) { return 21 + 11 * std::size_t(count); }

// The SID's sub-authority count when its bytes hold them all, else -1.
inline int SidCount(const std::uint8_t* p, std::size_t n) {
    if (n < 8) return -1;
    const unsigned count = p[1];
    return 8 + 4 * std::size_t(count) > n ? -1 : int(count);
}

template <class C>
C* PutSid(const std::uint8_t* p, unsigned count, C* w) {
    std::uint64_t auth = 0;
    for (int i = 2; i < 8; ++i) auth = (auth << 8) | p[i];
    *w++ = C('S');
    *w++ = C('-');
    w = PutDecimal(p[0], w);
    *w++ = C('-');
    w = PutDecimal(auth, w);
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t* s = p + 8 + 4 * i;
        *w++ = C('-');
        w = PutDecimal(std::uint32_t(s[0]) | std::uint32_t(s[1]) << 8 | std::uint32_t(s[2]) << 16 |
                           std::uint32_t(s[3]) << 24,
                       w);
    }
    return w;
}

template <class Out>
void AppendSid(const std::uint8_t* p, std::size_t n, Out& out) {
    const int count = SidCount(p, n);
    if (count < 0) return;
    Finish(out, PutSid(p, unsigned(count), Room(out, SidCharsBound(unsigned(count)))));
}

template <class Out>
void AppendFileTime(std::uint64_t ft, Out& out) {
    Finish(out, PutFileTime(ft, Room(out, kFileTimeChars)));
}

template <class F, class Out>
void AppendFloat(F f, Out& out) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    auto* w = Room(out, std::size_t(r.ptr - buf));
    for (char* p = buf; p < r.ptr; ++p) *w++ = *p;
}

template <class Out>
void AppendScalar(const Value& v, Out& out) {
    using C = typename Out::value_type;
    switch (v.type) {
        case ValueType::Null:
            break;
        case ValueType::String: {
            // Counted UTF-16; Windows treats the value as a C string, so it
            // ends at the first NUL.
            const std::size_t n = v.size / 2;
            if constexpr (std::is_same_v<C, char16_t>) {
                std::size_t i = 0;
                while (i < n && (v.data[2 * i] | v.data[2 * i + 1])) ++i;
                AppendUtf16Le(v.data, i, out);
            } else if constexpr (!std::is_same_v<Out, PointerOut>) {  // no bound: never written at a pointer
                AppendUtf16LeAsUtf8<PlainUtf8ToNul>(v.data, n, out);
            }
            break;
        }
        case ValueType::AnsiString: {
            // A byte becomes one UTF-16 unit, or at most three UTF-8 bytes.
            C* w = Room(out, (std::is_same_v<C, char16_t> ? 1 : 3) * std::size_t(v.size));
            for (std::size_t i = 0; i < v.size && v.data[i]; ++i) {
                const std::uint8_t c = v.data[i];
                const char16_t u = c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : char16_t(c);
                if constexpr (std::is_same_v<C, char16_t>) *w++ = u;
                else w += EncodeUtf8(u, w);
            }
            Finish(out, w);
            break;
        }
        case ValueType::SByte: case ValueType::Int16: case ValueType::Int32: case ValueType::Int64:
            Finish(out, PutSigned(v.AsSigned(), Room(out, 20)));
            break;
        case ValueType::Byte: case ValueType::UInt16: case ValueType::UInt32: case ValueType::UInt64:
            Finish(out, PutDecimal(v.u, Room(out, 20)));
            break;
        case ValueType::HexInt32: case ValueType::HexInt64: case ValueType::SizeT:
            Finish(out, PutHex(v.u, Room(out, 18)));
            break;
        case ValueType::Single: {
            std::uint32_t bits = static_cast<std::uint32_t>(v.u);
            float f;
            static_assert(sizeof f == sizeof bits);
            __builtin_memcpy(&f, &bits, sizeof f);
            AppendFloat(f, out);
            break;
        }
        case ValueType::Double: {
            double d;
            static_assert(sizeof d == sizeof v.u);
            __builtin_memcpy(&d, &v.u, sizeof d);
            AppendFloat(d, out);
            break;
        }
        case ValueType::Boolean:
            if (v.u) Finish(out, PutAscii("true", Room(out, 4)));
            else Finish(out, PutAscii("false", Room(out, 5)));
            break;
        case ValueType::Guid:
            if (v.size == 16) Finish(out, PutGuid(v.data, Room(out, kGuidChars)));
            break;
        case ValueType::FileTime:
            AppendFileTime(v.u, out);
            break;
        case ValueType::SysTime:
            if (v.size == 16) Finish(out, PutSysTime(v.data, Room(out, kFileTimeChars)));
            break;
        case ValueType::Sid:
            AppendSid(v.data, v.size, out);
            break;
        default: {  // Binary, and anything else shown as its bytes
            C* w = Room(out, 2 * std::size_t(v.size));
            for (std::size_t i = 0; i < v.size; ++i) {
                w[0] = C(kUpperHex[v.data[i] >> 4]);
                w[1] = C(kUpperHex[v.data[i] & 15]);
                w += 2;
            }
            break;
        }
    }
}

// Entry point for both output types. Array items are joined with commas, and the comma goes in
// before the item is written, so an item without text still keeps its place in the list.
template <class Out>
void AppendText(const Value& v, Out& out) {
    if (!v.isArray) {
        AppendScalar(v, out);
        return;
    }
    bool first = true;
    detail::ForEachArrayItem(v, [&](const Value& item) {
        if (!first) out.push_back(u',');
        first = false;
        AppendScalar(item, out);
    });
}

}  // namespace

void AppendValueText(const Value& v, std::u16string& out) { AppendText(v, out); }
void AppendValueTextUtf8(const Value& v, std::string& out) {
    // Unsigned numbers, most values of most events, without the call.
    if (!v.isArray && (v.type == ValueType::UInt16 || v.type == ValueType::Byte || v.type == ValueType::UInt32 ||
                       v.type == ValueType::UInt64)) {
        Finish(out, PutDecimal(v.u, Room(out, 20)));
        return;
    }
    AppendText(v, out);
}

namespace {

// The most bytes PutScalarTextUtf8 writes for `v`.
std::size_t ScalarTextUtf8Bound(const Value& v) {
    switch (v.type) {
        case ValueType::Null: return 0;
        case ValueType::String: return ~std::size_t(0);  // not written this way
        case ValueType::AnsiString: return 3 * std::size_t(v.size);
        case ValueType::SByte: case ValueType::Int16: case ValueType::Int32: case ValueType::Int64:
        case ValueType::Byte: case ValueType::UInt16: case ValueType::UInt32: case ValueType::UInt64:
            return 20;
        case ValueType::HexInt32: case ValueType::HexInt64: case ValueType::SizeT: return 18;
        case ValueType::Single: case ValueType::Double: return 64;  // AppendFloat's buffer
        case ValueType::Boolean: return 5;
        case ValueType::Guid: return kGuidChars;
        case ValueType::FileTime: case ValueType::SysTime: return kFileTimeChars;
        case ValueType::Sid: {
            const int count = SidCount(v.data, v.size);
            return count < 0 ? 0 : SidCharsBound(unsigned(count));
        }
        default: return 2 * std::size_t(v.size);
    }
}

}  // namespace

char* PutScalarTextUtf8(const Value& v, char* w, const char* end) {
    const std::size_t room = std::size_t(end - w);
    if (v.type == ValueType::UInt16 || v.type == ValueType::Byte || v.type == ValueType::UInt32 ||
        v.type == ValueType::UInt64)
        return room >= 20 ? PutDecimal(v.u, w) : nullptr;
    if (ScalarTextUtf8Bound(v) > room) return nullptr;
    PointerOut out{w, w};
    AppendScalar(v, out);
    return out.w;
}

std::u16string Value::Text() const {
    std::u16string s;
    AppendValueText(*this, s);
    return s;
}

std::u16string FormatFileTime(std::uint64_t fileTime) {
    std::u16string s;
    AppendFileTime(fileTime, s);
    return s;
}

// Returns an empty string when `size` is too small for the SID's header or its sub-authority
// count.
std::u16string FormatSid(const std::uint8_t* data, std::size_t size) {
    std::u16string s;
    AppendSid(data, size, s);
    return s;
}

namespace {

// Appends runs of characters that need no escaping in one go.  Characters
// XML does not allow (C0 controls but tab, line feed and carriage return,
// unpaired surrogates, U+FFFE, U+FFFF) become U+FFFD: no escape can write
// them, and XML with them is not XML.
void AppendEscaped(std::u16string_view s, bool attribute, std::u16string& out) {
    // Start of the text not yet copied to `out`. For "a<b" the loop copies "a" and "&lt;" at index
    // 1, sets run to 2, and the last append adds "b".
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c > u'>' && c < 0xD800) continue;  // above every character that is escaped, below the surrogates
        const char16_t* entity = nullptr;
        switch (c) {
            case u'&': entity = u"&amp;"; break;
            case u'<': entity = u"&lt;"; break;
            case u'>': entity = u"&gt;"; break;
            // The compiled templates put attribute values in single quotes, so the apostrophe must
            // be escaped there, while a double quote can stay as it is.
            case u'\'': if (attribute) entity = u"&apos;"; break;
            default: break;
        }
        // Without an entity the character is either allowed, and `continue` leaves it in the run,
        // or it falls through to be replaced.
        if (!entity) {
            if (c < 0x20) {
                if (c == 0x9 || c == 0xA || c == 0xD) continue;
            } else if (c < 0xD800 || (c >= 0xE000 && c < 0xFFFE)) {
                continue;
            } else if (c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                // Steps over the low half, which would otherwise be taken for an unpaired
                // surrogate on the next turn.
                ++i;  // a surrogate pair
                continue;
            }
            entity = u"\uFFFD";
        }
        out.append(s.data() + run, i - run);
        out.append(entity);
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
}

}  // namespace

void AppendEscapedText(std::u16string_view s, std::u16string& out) { AppendEscaped(s, false, out); }
void AppendEscapedAttribute(std::u16string_view s, std::u16string& out) { AppendEscaped(s, true, out); }

// The table is indexed by the enum's numeric value, so its order must follow SystemProperty. A
// value past the end gives Null.
ValueType SystemPropertyType(SystemProperty p) {
    static constexpr ValueType kTypes[kSystemPropertyCount] = {
        ValueType::String, ValueType::Guid,     ValueType::UInt16, ValueType::UInt16, ValueType::Byte,
        ValueType::UInt16, ValueType::Byte,     ValueType::HexInt64, ValueType::FileTime, ValueType::UInt64,
        ValueType::Guid,   ValueType::Guid,     ValueType::UInt32, ValueType::UInt32, ValueType::String,
        ValueType::String, ValueType::Sid,      ValueType::Byte};
    auto i = static_cast<unsigned>(p);
    return i < kSystemPropertyCount ? kTypes[i] : ValueType::Null;
}

}  // namespace evtx
