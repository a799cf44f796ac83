// Text forms of values, as Windows writes them in event XML.
#include "evtx/render.h"

#include <charconv>
#include <cstdio>
#include <type_traits>

#include "evtx/utf.h"
#include "values/value_decode.h"

namespace evtx {
namespace {

template <class Out>
void AppendAscii(const char* s, Out& out) {
    while (*s) out.push_back(char16_t(static_cast<unsigned char>(*s++)));
}

template <class Out>
void AppendDecimal(std::uint64_t v, Out& out) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    for (char* p = buf; p < r.ptr; ++p) out.push_back(char16_t(*p));
}

template <class Out>
void AppendSigned(std::int64_t v, Out& out) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    for (char* p = buf; p < r.ptr; ++p) out.push_back(char16_t(*p));
}

template <class Out>
void AppendHex(std::uint64_t v, Out& out) {
    char buf[20];
    auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    out.push_back(u'0');
    out.push_back(u'x');
    for (char* p = buf; p < r.ptr; ++p) out.push_back(char16_t(*p));
}

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// Windows-1252 code points for 0x80..0x9F; the rest of the range is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

template <class Out>
void AppendTwo(unsigned v, Out& out) {
    out.push_back(char16_t(u'0' + (v / 10) % 10));
    out.push_back(char16_t(u'0' + v % 10));
}

template <class Out>
void AppendCivil(std::int64_t days, unsigned secOfDay, Out& out) {
    // Days since 1970-01-01 to year/month/day (proleptic Gregorian).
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
    unsigned yy = static_cast<unsigned>(y);
    out.push_back(char16_t(u'0' + (yy / 1000) % 10));
    out.push_back(char16_t(u'0' + (yy / 100) % 10));
    AppendTwo(yy % 100, out);
    out.push_back(u'-');
    AppendTwo(m, out);
    out.push_back(u'-');
    AppendTwo(d, out);
    out.push_back(u'T');
    AppendTwo(secOfDay / 3600, out);
    out.push_back(u':');
    AppendTwo(secOfDay / 60 % 60, out);
    out.push_back(u':');
    AppendTwo(secOfDay % 60, out);
}

template <class Out>
void AppendFileTime(std::uint64_t ft, Out& out) {
    // 1601-01-01 is 134774 days before 1970-01-01.
    std::uint64_t secs = ft / 10000000;
    unsigned frac = static_cast<unsigned>(ft % 10000000);
    std::int64_t days = std::int64_t(secs / 86400) - 134774;
    AppendCivil(days, static_cast<unsigned>(secs % 86400), out);
    out.push_back(u'.');
    for (unsigned div = 1000000; div; div /= 10) out.push_back(char16_t(u'0' + frac / div % 10));
    out.push_back(u'Z');
}

template <class Out>
void AppendSysTime(const std::uint8_t* p, Out& out) {
    auto w = [&](int i) { return unsigned(p[2 * i] | (p[2 * i + 1] << 8)); };
    unsigned year = w(0), month = w(1), day = w(3), hour = w(4), minute = w(5), sec = w(6), ms = w(7);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u.%03u0000Z", year % 10000, month % 100,
                  day % 100, hour % 100, minute % 100, sec % 100, ms % 1000);
    AppendAscii(buf, out);
}

template <class Out>
void AppendGuid(const std::uint8_t* g, Out& out) {
    auto hex = [&](std::uint8_t b) {
        out.push_back(char16_t(kLowerHex[b >> 4]));
        out.push_back(char16_t(kLowerHex[b & 15]));
    };
    out.push_back(u'{');
    for (int i = 3; i >= 0; --i) hex(g[i]);
    out.push_back(u'-');
    hex(g[5]); hex(g[4]);
    out.push_back(u'-');
    hex(g[7]); hex(g[6]);
    out.push_back(u'-');
    hex(g[8]); hex(g[9]);
    out.push_back(u'-');
    for (int i = 10; i < 16; ++i) hex(g[i]);
    out.push_back(u'}');
}

template <class Out>
void AppendSid(const std::uint8_t* p, std::size_t n, Out& out) {
    if (n < 8) return;
    unsigned count = p[1];
    if (8 + 4 * std::size_t(count) > n) return;
    std::uint64_t auth = 0;
    for (int i = 2; i < 8; ++i) auth = (auth << 8) | p[i];
    out.push_back(u'S');
    out.push_back(u'-');
    AppendDecimal(p[0], out);
    out.push_back(u'-');
    AppendDecimal(auth, out);
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t* s = p + 8 + 4 * i;
        out.push_back(u'-');
        AppendDecimal(std::uint32_t(s[0]) | std::uint32_t(s[1]) << 8 | std::uint32_t(s[2]) << 16 |
                          std::uint32_t(s[3]) << 24,
                      out);
    }
}

template <class F, class Out>
void AppendFloat(F f, Out& out) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    for (char* p = buf; p < r.ptr; ++p) out.push_back(char16_t(*p));
}

template <class Out>
void AppendScalar(const Value& v, Out& out) {
    switch (v.type) {
        case ValueType::Null:
            break;
        case ValueType::String: {
            // Counted UTF-16; Windows treats the value as a C string, so it
            // ends at the first NUL.
            const std::size_t n = v.size / 2;
            std::size_t i = 0;
            while (i < n && (v.data[2 * i] | v.data[2 * i + 1])) ++i;
            if constexpr (std::is_same_v<Out, std::u16string>) AppendUtf16Le(v.data, i, out);
            else AppendUtf16LeAsUtf8<PlainUtf8>(v.data, i, out);
            break;
        }
        case ValueType::AnsiString:
            for (std::size_t i = 0; i < v.size && v.data[i]; ++i) {
                std::uint8_t c = v.data[i];
                const char16_t u = c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : char16_t(c);
                if constexpr (std::is_same_v<Out, std::u16string>) {
                    out.push_back(u);
                } else {
                    char buf[4];
                    out.append(buf, EncodeUtf8(u, buf));
                }
            }
            break;
        case ValueType::SByte: case ValueType::Int16: case ValueType::Int32: case ValueType::Int64:
            AppendSigned(v.AsSigned(), out);
            break;
        case ValueType::Byte: case ValueType::UInt16: case ValueType::UInt32: case ValueType::UInt64:
            AppendDecimal(v.u, out);
            break;
        case ValueType::HexInt32: case ValueType::HexInt64: case ValueType::SizeT:
            AppendHex(v.u, out);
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
            AppendAscii(v.u ? "true" : "false", out);
            break;
        case ValueType::Guid:
            if (v.size == 16) AppendGuid(v.data, out);
            break;
        case ValueType::FileTime:
            AppendFileTime(v.u, out);
            break;
        case ValueType::SysTime:
            if (v.size == 16) AppendSysTime(v.data, out);
            break;
        case ValueType::Sid:
            AppendSid(v.data, v.size, out);
            break;
        default:  // Binary, and anything else shown as its bytes
            for (std::size_t i = 0; i < v.size; ++i) {
                out.push_back(char16_t(kUpperHex[v.data[i] >> 4]));
                out.push_back(char16_t(kUpperHex[v.data[i] & 15]));
            }
            break;
    }
}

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
void AppendValueTextUtf8(const Value& v, std::string& out) { AppendText(v, out); }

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
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c > u'>' && c < 0xD800) continue;  // above every character that is escaped, below the surrogates
        const char16_t* entity = nullptr;
        switch (c) {
            case u'&': entity = u"&amp;"; break;
            case u'<': entity = u"&lt;"; break;
            case u'>': entity = u"&gt;"; break;
            case u'\'': if (attribute) entity = u"&apos;"; break;
            default: break;
        }
        if (!entity) {
            if (c < 0x20) {
                if (c == 0x9 || c == 0xA || c == 0xD) continue;
            } else if (c < 0xD800 || (c >= 0xE000 && c < 0xFFFE)) {
                continue;
            } else if (c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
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
