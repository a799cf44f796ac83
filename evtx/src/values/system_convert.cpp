// Converting values and rendered text to the types of the system
// properties (Windows' EvtRender types).
#include "values/system_values.h"

#include <cstring>

#include "evtx/render.h"
#include "evtx/utf.h"
#include "values/value_decode.h"

namespace evtx::detail {

const std::uint8_t* OwnedBytes::Keep(const void* data, std::size_t size) {
    if (!pieces_) pieces_ = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
    const auto* p = static_cast<const std::uint8_t*>(data);
    pieces_->emplace_back(p, p + size);
    pieces_->back().push_back(0);  // never empty, so data() is a real pointer
    return pieces_->back().data();
}

const std::uint8_t* OwnedBytes::Keep(const std::u16string& s) {
    std::vector<std::uint8_t> b(s.size() * 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        b[2 * i] = std::uint8_t(s[i] & 0xff);
        b[2 * i + 1] = std::uint8_t(s[i] >> 8);
    }
    return Keep(b.data(), b.size());
}

int PropertyOfElement(std::u16string_view e) {
    using P = SystemProperty;
    if (e == u"EventID") return int(P::EventID);
    if (e == u"Version") return int(P::Version);
    if (e == u"Level") return int(P::Level);
    if (e == u"Task") return int(P::Task);
    if (e == u"Opcode") return int(P::Opcode);
    if (e == u"Keywords") return int(P::Keywords);
    if (e == u"EventRecordID") return int(P::EventRecordId);
    if (e == u"Channel") return int(P::Channel);
    if (e == u"Computer") return int(P::Computer);
    return -1;
}

int PropertyOfAttribute(std::u16string_view e, std::u16string_view a) {
    using P = SystemProperty;
    if (e == u"Provider") {
        if (a == u"Name") return int(P::ProviderName);
        if (a == u"Guid") return int(P::ProviderGuid);
    } else if (e == u"EventID") {
        if (a == u"Qualifiers") return int(P::Qualifiers);
    } else if (e == u"TimeCreated") {
        if (a == u"SystemTime") return int(P::TimeCreated);
    } else if (e == u"Correlation") {
        if (a == u"ActivityID") return int(P::ActivityID);
        if (a == u"RelatedActivityID") return int(P::RelatedActivityID);
    } else if (e == u"Execution") {
        if (a == u"ProcessID") return int(P::ProcessID);
        if (a == u"ThreadID") return int(P::ThreadID);
    } else if (e == u"Security") {
        if (a == u"UserID") return int(P::UserID);
    }
    return -1;
}

namespace {

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t' || s.front() == u'\r' || s.front() == u'\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r' || s.back() == u'\n' ||
                          s.back() == 0))
        s.remove_suffix(1);
    return s;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool ParseUnsigned(std::u16string_view s, std::uint64_t& out) {
    s = Trim(s);
    if (s.empty()) return false;
    std::uint64_t v = 0;
    if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        s.remove_prefix(2);
        if (s.size() > 16) return false;
        for (char16_t c : s) {
            int d = HexDigit(c);
            if (d < 0) return false;
            v = v << 4 | unsigned(d);
        }
    } else {
        bool neg = false;
        if (s[0] == u'-') {
            neg = true;
            s.remove_prefix(1);
            if (s.empty()) return false;
        }
        for (char16_t c : s) {
            if (c < u'0' || c > u'9') return false;
            std::uint64_t next = v * 10 + unsigned(c - u'0');
            if (next / 10 != v) return false;
            v = next;
        }
        if (neg) v = ~v + 1;
    }
    out = v;
    return true;
}

bool ParseGuid(std::u16string_view s, std::uint8_t g[16]) {
    s = Trim(s);
    if (s.size() == 38 && s.front() == u'{' && s.back() == u'}') s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != u'-' || s[13] != u'-' || s[18] != u'-' || s[23] != u'-') return false;
    std::uint8_t raw[16];
    int n = 0;
    for (std::size_t i = 0; i < 36;) {
        if (s[i] == u'-') {
            ++i;
            continue;
        }
        int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        raw[n++] = std::uint8_t(hi << 4 | lo);
        i += 2;
    }
    // Text order is Data1 (4 bytes) Data2 (2) Data3 (2) then 8 bytes; the
    // first three are little-endian in storage.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) g[order[i]] = raw[i];
    return true;
}

bool ParseSid(std::u16string_view s, std::vector<std::uint8_t>& out) {
    s = Trim(s);
    if (s.size() < 4 || (s[0] != u'S' && s[0] != u's') || s[1] != u'-') return false;
    s.remove_prefix(2);
    std::vector<std::uint64_t> parts;
    while (!s.empty()) {
        std::size_t dash = s.find(u'-');
        std::u16string_view p = s.substr(0, dash);
        std::uint64_t v;
        if (p.empty() || HexDigit(p[0]) < 0 || !ParseUnsigned(p, v)) return false;
        parts.push_back(v);
        if (parts.size() > 17) return false;
        if (dash == std::u16string_view::npos) break;
        s.remove_prefix(dash + 1);
    }
    // Revision 1 only, as IsValidSid accepts (and at most 15 sub-authorities, above).
    if (parts.size() < 2 || parts[0] != 1 || parts[1] >= (std::uint64_t(1) << 48)) return false;
    out.clear();
    out.push_back(std::uint8_t(parts[0]));
    out.push_back(std::uint8_t(parts.size() - 2));
    for (int i = 5; i >= 0; --i) out.push_back(std::uint8_t(parts[1] >> (8 * i)));
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (parts[i] > 0xffffffffu) return false;
        for (int k = 0; k < 4; ++k) out.push_back(std::uint8_t(parts[i] >> (8 * k)));
    }
    return true;
}

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

bool ToFileTime(unsigned year, unsigned month, unsigned day, unsigned h, unsigned mi, unsigned sec,
                std::uint64_t frac7, std::uint64_t& out) {
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || day > 31 || h > 23 || mi > 59 ||
        sec > 60)
        return false;
    std::int64_t days = DaysFromCivil(year, month, day) + 134774;
    out = (std::uint64_t(days) * 86400 + h * 3600 + mi * 60 + sec) * 10000000 + frac7;
    return true;
}

bool ParseIsoTime(std::u16string_view s, std::uint64_t& out) {
    s = Trim(s);
    // YYYY-MM-DDTHH:MM:SS[.f+][Z]
    if (s.size() < 19) return false;
    auto num = [&](std::size_t at, std::size_t n, unsigned& v) {
        v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            char16_t c = s[at + i];
            if (c < u'0' || c > u'9') return false;
            v = v * 10 + unsigned(c - u'0');
        }
        return true;
    };
    unsigned y, mo, d, h, mi, sec;
    if (!num(0, 4, y) || s[4] != u'-' || !num(5, 2, mo) || s[7] != u'-' || !num(8, 2, d) ||
        (s[10] != u'T' && s[10] != u' ') || !num(11, 2, h) || s[13] != u':' || !num(14, 2, mi) ||
        s[16] != u':' || !num(17, 2, sec))
        return false;
    std::uint64_t frac = 0;
    std::size_t i = 19;
    if (i < s.size() && s[i] == u'.') {
        ++i;
        int digits = 0;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
            if (digits < 7) {
                frac = frac * 10 + unsigned(s[i] - u'0');
                ++digits;
            }
            ++i;
        }
        while (digits < 7) {
            frac *= 10;
            ++digits;
        }
    }
    return ToFileTime(y, mo, d, h, mi, sec, frac, out);
}


// The EventRecordID a text says: the text of a UInt64 as XML shows one
// (decimal digits, no sign, space or leading zero), else none.
bool ParseRecordId(std::u16string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == u'0')) return false;
    std::uint64_t v = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') return false;
        const std::uint64_t next = v * 10 + unsigned(c - u'0');
        if (next / 10 != v) return false;
        v = next;
    }
    out = v;
    return true;
}

std::uint64_t Mask(ValueType t, std::uint64_t v) {
    switch (t) {
        case ValueType::Byte: return v & 0xff;
        case ValueType::UInt16: return v & 0xffff;
        case ValueType::UInt32: return v & 0xffffffffu;
        default: return v;
    }
}

}  // namespace

// EventRecordID follows one rule wherever it comes from: the number the
// event's XML shows in its EventRecordID element, when that text is a
// record id, else none.  (A damaged value, say Binary or HexInt64, shows a
// text that is no record id: listing it as one would disagree with the XML.)
Value ConvertTextToProperty(SystemProperty p, const std::u16string& text, OwnedBytes& owned) {
    Value out;
    const ValueType target = SystemPropertyType(p);
    if (p == SystemProperty::EventRecordId) {
        if (!ParseRecordId(text, out.u)) return {};
        out.type = ValueType::UInt64;
        return out;
    }
    switch (target) {
        case ValueType::String: {
            out.type = ValueType::String;
            out.data = owned.Keep(text);
            out.size = static_cast<std::uint32_t>(text.size() * 2);
            return out;
        }
        case ValueType::Guid: {
            std::uint8_t g[16];
            if (!ParseGuid(text, g)) return {};
            out.type = ValueType::Guid;
            out.data = owned.Keep(g, 16);
            out.size = 16;
            return out;
        }
        case ValueType::Sid: {
            std::vector<std::uint8_t> sid;
            if (!ParseSid(text, sid)) return {};
            out.type = ValueType::Sid;
            out.data = owned.Keep(sid.data(), sid.size());
            out.size = static_cast<std::uint32_t>(sid.size());
            return out;
        }
        case ValueType::FileTime: {
            std::uint64_t ft;
            if (!ParseIsoTime(text, ft)) return {};
            out.type = ValueType::FileTime;
            out.u = ft;
            return out;
        }
        default: {
            std::uint64_t v;
            if (!ParseUnsigned(text, v)) return {};
            out.type = target;
            out.u = Mask(target, v);
            return out;
        }
    }
}

Value ConvertToProperty(SystemProperty p, const Value& v, OwnedBytes& owned) {
    const ValueType target = SystemPropertyType(p);
    if (v.IsNull()) return {};
    if (p == SystemProperty::EventRecordId && v.isArray) {
        // The XML repeats the element per item: its first says the id.
        Value first;
        bool any = false;
        ForEachArrayItem(v, [&](const Value& item) {
            if (!any) first = item;
            any = true;
        });
        return any ? ConvertToProperty(p, first, owned) : Value{};
    }
    if (p == SystemProperty::EventRecordId && v.type != target) return ConvertTextToProperty(p, v.Text(), owned);
    if (v.isArray) return ConvertTextToProperty(p, v.Text(), owned);
    if (v.type == target) {
        Value out = v;
        if (target == ValueType::String) {
            // Windows hands out the string up to its first NUL.
            std::size_t n = 0;
            while (n + 1 < out.size && (out.data[n] | out.data[n + 1])) n += 2;
            out.size = static_cast<std::uint32_t>(n);
        }
        return out;
    }
    if (IsIntegerType(target) && IsIntegerType(v.type)) {
        Value out;
        out.type = target;
        out.u = Mask(target, v.u);
        return out;
    }
    if (target == ValueType::FileTime && v.type == ValueType::SysTime && v.size == 16) {
        auto w = [&](int i) { return unsigned(v.data[2 * i] | (v.data[2 * i + 1] << 8)); };
        Value out;
        if (!ToFileTime(w(0), w(1), w(3), w(4), w(5), w(6), std::uint64_t(w(7) % 1000) * 10000, out.u)) return {};
        out.type = ValueType::FileTime;
        return out;
    }
    return ConvertTextToProperty(p, v.Text(), owned);
}

}  // namespace evtx::detail
