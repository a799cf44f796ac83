// Text forms the writer accepts: GUIDs, SIDs, ISO times, channel file names,
// and the UTF-8 form of an event.
#include <charconv>
#include <chrono>

#include "evtx/utf.h"
#include "writer/writer_detail.h"

namespace evtx {
namespace {

// The wide parameter serves both char and char16_t text. A negative char turns into a huge value,
// matches no range and gives -1.
int HexDigit(char32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

template <typename Str>
std::optional<GuidBytes> ParseGuidImpl(Str text) {
    // Braces are removed only as a pair: 38 characters are the 36 of the plain form plus two.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return std::nullopt;
    // xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
    std::uint8_t raw[16];
    int n = 0;
    // The groups between dashes have even lengths, so a digit pair never straddles a dash and
    // text[i + 1] stays in range. Four dashes and sixteen pairs make up the 36 characters.
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0 || n >= 16) return std::nullopt;
        raw[n++] = std::uint8_t(hi << 4 | lo);
        i += 2;
    }
    if (n != 16) return std::nullopt;
    // Text order is Data1 Data2 Data3 big-endian; the file stores them little-endian.
    GuidBytes g{};
    // Text starting 00112233-4455-6677 is stored as 33 22 11 00 55 44 77 66; the last eight bytes
    // keep their text order.
    g[0] = raw[3]; g[1] = raw[2]; g[2] = raw[1]; g[3] = raw[0];
    g[4] = raw[5]; g[5] = raw[4];
    g[6] = raw[7]; g[7] = raw[6];
    for (int i = 8; i < 16; ++i) g[i] = raw[i];
    return g;
}

// The whole text must be consumed: "12x" stops at the x and fails, as do empty text and values
// beyond 64 bits.
bool ParseUnsigned(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::optional<GuidBytes> ParseGuid(std::string_view text) { return ParseGuidImpl(text); }
std::optional<GuidBytes> ParseGuid(std::u16string_view text) { return ParseGuidImpl(text); }

std::uint64_t FileTimeNow() {
    using namespace std::chrono;
    auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    // Shifts the count of 100 ns units from the 1970 epoch to the 1601 one: 134774 days of 86400
    // seconds.
    return std::uint64_t(since1970) + 116444736000000000ull;
}

std::optional<std::uint64_t> ParseIsoTime(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS[.f{1,9}]Z
    if (t.size() < 20 || t.back() != 'Z') return std::nullopt;
    // Reads exactly len digits without a bounds check. It relies on the length test above, as the
    // last position read is 18.
    auto num = [&](std::size_t at, std::size_t len, int& out) {
        out = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!num(0, 4, y) || t[4] != '-' || !num(5, 2, mo) || t[7] != '-' || !num(8, 2, d) ||
        (t[10] != 'T' && t[10] != ' ') || !num(11, 2, h) || t[13] != ':' || !num(14, 2, mi) ||
        t[16] != ':' || !num(17, 2, s))
        return std::nullopt;
    // A second of 60 is let through and rolls over: 23:59:60 gives the same value as 00:00:00 of
    // the next day. The day is only roughly checked here.
    if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    std::uint64_t frac = 0;  // in 100 ns units
    std::size_t i = 19;
    if (t[i] == '.') {
        ++i;
        int digits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            // Digits past the seventh are read but dropped, not rounded, as the unit is 100 ns.
            if (digits < 7) frac = frac * 10 + std::uint64_t(t[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0) return std::nullopt;
        // Scales short fractions up to seven digits: ".5" becomes 5000000.
        for (int k = digits; k < 7; ++k) frac *= 10;
    }
    // Only the final Z may be left, so stray characters after the seconds or the fraction are
    // rejected.
    if (i != t.size() - 1) return std::nullopt;
    // Days since 1601-01-01 (proleptic Gregorian).
    using namespace std::chrono;
    year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // Catches days the month does not have, such as February 30.
    if (!ymd.ok()) return std::nullopt;
    auto days = (sys_days{ymd} - sys_days{year{1601} / January / 1}).count();
    // The year check keeps days from being negative, so the cast is exact. 1601-01-02T00:00:00Z
    // gives 1 day, 86400 seconds and a result of 864000000000.
    std::uint64_t secs = std::uint64_t(days) * 86400 + std::uint64_t(h) * 3600 + std::uint64_t(mi) * 60 + std::uint64_t(s);
    return secs * 10000000ull + frac;
}

namespace writer_detail {

std::vector<std::uint8_t> ParseSidText(std::string_view text) {
    // S-R-A-S1-S2-...: revision, 48-bit authority, up to 15 sub-authorities.
    if (text.size() < 5 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return {};
    std::vector<std::uint64_t> parts;
    std::size_t at = 2;
    // The test includes the end position, so a trailing dash yields an empty last part, which
    // ParseUnsigned rejects.
    while (at <= text.size()) {
        std::size_t dash = text.find('-', at);
        if (dash == std::string_view::npos) dash = text.size();
        std::uint64_t v;
        if (!ParseUnsigned(text.substr(at, dash - at), v)) return {};
        parts.push_back(v);
        at = dash + 1;
        if (dash == text.size()) break;
    }
    // The parts include revision and authority, so 17 means 15 sub-authorities. The authority must
    // fit 48 bits.
    if (parts.size() < 2 || parts.size() > 17 || parts[0] != 1 || parts[1] >= (1ull << 48)) return {};
    std::vector<std::uint8_t> sid;
    sid.push_back(1);
    sid.push_back(std::uint8_t(parts.size() - 2));
    // The authority is big-endian while the sub-authorities below are little-endian. S-1-5-32-544
    // becomes 01 02, 00 00 00 00 00 05, 20 00 00 00, 20 02 00 00.
    for (int i = 5; i >= 0; --i) sid.push_back(std::uint8_t(parts[1] >> (8 * i)));
    for (std::size_t k = 2; k < parts.size(); ++k) {
        if (parts[k] > 0xFFFFFFFFull) return {};
        for (int i = 0; i < 4; ++i) sid.push_back(std::uint8_t(parts[k] >> (8 * i)));
    }
    return sid;
}

std::uint16_t NameHash(std::u16string_view name) {
    std::uint32_t h = 0;
    // The arithmetic wraps at 32 bits and the low 16 are kept. "ab" gives 97 * 65599 + 98 =
    // 6363201, which is cut to 6209 and lands in string bucket 1.
    for (char16_t c : name) h = h * 65599u + c;
    return std::uint16_t(h);
}

}  // namespace writer_detail

// A valid SID has at least eight bytes, so an empty result can only mean malformed text.
bool IsSidText(std::string_view text) { return !writer_detail::ParseSidText(text).empty(); }

// Resets the output first, so on failure it is left partly filled and should not be used. The
// reason is stored only if why is not null. The written time, related activity id, legacy layout
// and rendering are not set here and keep their defaults.
bool ToEvent(const EventToWriteUtf8& in, EventToWrite& out, std::string* why) {
    auto fail = [&](std::string m) {
        if (why) *why = std::move(m);
        return false;
    };
    out = EventToWrite{};
    out.providerName = Utf8ToUtf16(in.providerName);
    // Empty text means the value is absent, not malformed; the same holds for the source name,
    // activity id and SID.
    if (!in.providerGuid.empty()) {
        out.providerGuid = ParseGuid(in.providerGuid);
        if (!out.providerGuid) return fail("bad provider GUID: " + in.providerGuid);
    }
    if (!in.eventSourceName.empty()) out.eventSourceName = Utf8ToUtf16(in.eventSourceName);
    out.eventId = in.eventId;
    out.qualifiers = in.qualifiers;
    out.version = in.version;
    out.level = in.level;
    out.task = in.task;
    out.opcode = in.opcode;
    out.keywords = in.keywords;
    out.timeCreated = in.timeCreated;
    if (!in.activityId.empty()) {
        out.activityId = ParseGuid(in.activityId);
        if (!out.activityId) return fail("bad activity id: " + in.activityId);
    }
    out.processId = in.processId;
    out.threadId = in.threadId;
    out.channel = Utf8ToUtf16(in.channel);
    out.computer = Utf8ToUtf16(in.computer);
    if (!in.userSid.empty()) {
        // Checked here so the caller gets the offending text in the message; Append would report
        // just Invalid. The SID stays text and is parsed again when the record is encoded.
        if (writer_detail::ParseSidText(in.userSid).empty()) return fail("bad SID: " + in.userSid);
        out.userSid = in.userSid;
    }
    out.data.reserve(in.data.size());
    for (const auto& [n, v] : in.data) out.data.push_back({Utf8ToUtf16(n), Utf8ToUtf16(v)});
    return true;
}

// Turns "Foo/Operational" into "Foo%4Operational.evtx". Only the slash is replaced; other
// characters pass through unchanged.
std::u16string ChannelFileName(std::u16string_view channel) {
    std::u16string out;
    for (char16_t c : channel) {
        if (c == u'/') out += u"%4";
        else out += c;
    }
    return out + u".evtx";
}

std::string ChannelFileName(std::string_view channel) {
    std::string out;
    // Going byte by byte also works for UTF-8, where a slash byte never occurs inside a multi-byte
    // character.
    for (char c : channel) {
        if (c == '/') out += "%4";
        else out += c;
    }
    return out + ".evtx";
}

}  // namespace evtx
