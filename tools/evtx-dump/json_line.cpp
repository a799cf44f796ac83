#include "json_line.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "evtx/render.h"
#include "evtx/utf.h"

namespace evtxdump {

void AppendJsonString(std::string_view s, std::string& out) {
    out.push_back('"');
    // Runs of characters that need no escaping are appended in one go.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            }
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

namespace {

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

// `chars` UTF-16LE code units as a JSON string literal.  A short text (most
// keys and values) is written with its quotes in one step straight into
// `out`: one resize for room, one to the length written.
template <class Rule>
void AppendQuoted(const std::uint8_t* p, std::size_t chars, std::string& out) {
    constexpr std::size_t kDirect = 128;
    if (chars <= kDirect) {
        const std::size_t at = out.size();
        // The conversion needs room for 8 bytes per code unit.
        out.resize(at + 8 * chars + 2);
        char* w = out.data() + at;
        *w++ = '"';
        bool stopped = false;
        w = evtx::utf_detail::Convert<Rule>(p, p + 2 * chars, w, stopped);
        *w++ = '"';
        out.resize(std::size_t(w - out.data()));
        return;
    }
    out.push_back('"');
    evtx::AppendUtf16LeAsUtf8<Rule>(p, chars, out);
    out.push_back('"');
}

}  // namespace

void AppendJsonUtf16Le(const std::uint8_t* p, std::size_t chars, std::string& out) {
    AppendQuoted<JsonUtf8>(p, chars, out);
}

void AppendJsonUtf16(std::u16string_view s, std::string& out) {
    if constexpr (std::endian::native == std::endian::little) {
        // A char16_t's bytes in memory are its UTF-16LE form.
        AppendJsonUtf16Le(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), out);
    } else {
        std::string le(2 * s.size(), '\0');
        for (std::size_t i = 0; i < s.size(); ++i) {
            le[2 * i] = char(s[i] & 0xff);
            le[2 * i + 1] = char(s[i] >> 8);
        }
        AppendJsonUtf16Le(reinterpret_cast<const std::uint8_t*>(le.data()), s.size(), out);
    }
}

void AppendJsonPath(std::string_view path, std::string& out) {
    // Checked as UTF-8 sequence by sequence; what is not becomes U+FFFD.
    std::string clean;
    for (std::size_t i = 0; i < path.size();) {
        const unsigned char b = static_cast<unsigned char>(path[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= path.size();
        for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(path[i + k]) & 0xC0) == 0x80;
        if (ok && n > 1) {
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
            std::uint32_t c = b & (0x7F >> n);
            for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(path[i + k]) & 0x3F);
            static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
            ok = c >= kMin[n] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        }
        if (ok) {
            clean.append(path.substr(i, n));
            i += n;
        } else {
            clean += "\xEF\xBF\xBD";
            ++i;
        }
    }
    AppendJsonString(clean, out);
}

namespace {

using evtx::SystemProperty;

// Appends a literal (its length known at compile time).
template <std::size_t N>
void Lit(const char (&s)[N], std::string& out) {
    out.append(s, N - 1);
}

void Decimal(std::uint64_t v, std::string& out) { evtx::AppendDecimalUtf8(v, out); }

void Number(const evtx::SystemValues& s, SystemProperty p, std::string& out) {
    const evtx::Value& v = s[p];
    if (v.IsNull()) {
        out += "null";
        return;
    }
    Decimal(v.u, out);
}

}  // namespace

void JsonLineWriter::Text(const evtx::Value& v, std::string& out) {
    if (v.IsNull()) {
        out += "null";
        return;
    }
    if (v.type == evtx::ValueType::String && !v.isArray) {
        // Straight from the record's UTF-16LE, up to the first NUL.
        AppendQuoted<JsonValueUtf8>(v.data, v.size / 2, out);
        return;
    }
    if (v.type != evtx::ValueType::String && v.type != evtx::ValueType::AnsiString) {
        // ASCII with nothing to escape.
        out.push_back('"');
        evtx::AppendValueTextUtf8(v, out);
        out.push_back('"');
        return;
    }
    text16_.clear();
    evtx::AppendValueText(v, text16_);
    AppendJsonUtf16(text16_, out);
}

void JsonLineWriter::ItemText(std::size_t i, std::string& out) {
    // A value not yet turned into text is written straight from the record.
    const evtx::Value* v = data_.PendingValue(i);
    if (v && !v->isArray && v->type != evtx::ValueType::AnsiString) {
        if (v->IsNull()) {
            out += "\"\"";
            return;
        }
        Text(*v, out);
        return;
    }
    AppendJsonUtf16(data_.ValueText(i), out);
}

void JsonLineWriter::EventDataObject(std::string& out) {
    // name -> value for EventData items with a Name, element -> value for
    // UserData items, in document order.  Every value is one string: a key
    // met again gets a key of its own, "Key#2", "Key#3" ... (a number the
    // object already has as a key is skipped), so that each key has one
    // JSON type in every record of every log.
    named_.clear();
    std::size_t index = 0;
    for (const evtx::DataItem& d : data_.EventDataItems()) {
        if (d.hasName) named_.push_back({data_.NameOf(index), index});
        ++index;
    }
    for (std::size_t k = 0; k < data_.UserDataItems().size(); ++k, ++index)
        named_.push_back({data_.ElementOf(index), index});
    const std::size_t n = named_.size();
    const KeyLayout& layout = LayoutOfKeys();
    out.push_back('{');
    for (std::size_t i = 0; i < n; ++i) {
        out.append(layout.encoded, layout.ends[i], layout.ends[i + 1] - layout.ends[i]);
        const auto [b, e] = values_[named_[i].value];
        out.append(literals_, b, e - b);
    }
    out.push_back('}');
}

const JsonLineWriter::KeyLayout& JsonLineWriter::LayoutOfKeys() {
    // The keys' text depends on the sequence of names alone, and the records
    // of one template name the same items: the last few sequences are kept,
    // each found by its names' count, lengths and first characters and then
    // compared in full.
    const std::size_t n = named_.size();
    std::uint64_t h = n;
    for (const Named& e : named_)
        h = (h ^ (std::uint64_t(e.key.size()) << 16 | (e.key.empty() ? 0 : e.key.front()))) * 0x100000001B3ull;
    KeyLayout& slot = layouts_[std::size_t((h * 0x9E3779B97F4A7C15ull) >> 60)];
    if (slot.hash == h && slot.sizes.size() == n) {
        bool same = true;
        const char16_t* at = slot.names.data();
        for (std::size_t i = 0; same && i < n; ++i) {
            const std::u16string_view k = named_[i].key;
            same = slot.sizes[i] == k.size() && (k.empty() || std::memcmp(at, k.data(), 2 * k.size()) == 0);
            at += k.size();
        }
        if (same) return slot;
    }
    const bool repeats = MarkRepeats();
    if (repeats) RepeatKeys();
    slot.hash = h;
    slot.names.clear();
    slot.sizes.clear();
    slot.encoded.clear();
    slot.ends.assign(1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        slot.names += named_[i].key;
        slot.sizes.push_back(named_[i].key.size());
        if (i) slot.encoded += ", ";
        AppendJsonUtf16(repeats && repeat_[i] ? std::u16string_view(repeatKeys_[i]) : named_[i].key, slot.encoded);
        slot.encoded += ": ";
        slot.ends.push_back(slot.encoded.size());
    }
    return slot;
}

bool JsonLineWriter::MarkRepeats() {
    // For each entry the next one with the same key (n: none), and whether
    // it repeats an earlier key; a hash of the last occurrences when there
    // are many.
    const std::size_t n = named_.size();
    next_.assign(n, n);
    repeat_.assign(n, false);
    bool any = false;
    if (n <= 32) {
        // The last occurrence of each key in a table of 64 slots (a key's
        // length and three of its characters as hash), keys compared in
        // full only when those agree.
        struct Slot {
            std::uint64_t hash;
            std::size_t last;  // n + 1: empty
        } slots[64];
        for (Slot& sl : slots) sl.last = n + 1;
        for (std::size_t i = 0; i < n; ++i) {
            const std::u16string_view k = named_[i].key;
            const std::uint64_t h = k.empty() ? 0
                                              : (std::uint64_t(k.size()) << 48 | std::uint64_t(k.front()) << 32 |
                                                 std::uint64_t(k[k.size() / 2]) << 16 | k.back());
            std::size_t at = std::size_t((h * 0x9E3779B97F4A7C15ull) >> 58);
            while (slots[at].last != n + 1 && !(slots[at].hash == h && named_[slots[at].last].key == k))
                at = (at + 1) & 63;
            if (slots[at].last == n + 1) {
                slots[at] = Slot{h, i};
                continue;
            }
            next_[slots[at].last] = i;
            repeat_[i] = any = true;
            slots[at].last = i;
        }
    } else {
        std::unordered_map<std::u16string_view, std::size_t> last;
        for (std::size_t i = 0; i < n; ++i) {
            auto [it, fresh] = last.try_emplace(named_[i].key, i);
            if (!fresh) {
                next_[it->second] = i;
                repeat_[i] = any = true;
                it->second = i;
            }
        }
    }
    return any;
}

void JsonLineWriter::RepeatKeys() {
    // The keys of the repeated entries: the k-th occurrence of "Key" is
    // "Key#k", unless the object has that key already (then the next
    // number).  Only records that repeat a key come here.
    const std::size_t n = named_.size();
    std::unordered_set<std::u16string> taken;
    for (const Named& e : named_) taken.emplace(e.key);
    repeatKeys_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (repeat_[i]) continue;
        std::size_t number = 1;
        for (std::size_t k = next_[i]; k != n; k = next_[k]) {
            std::u16string& key = repeatKeys_[k];
            do {
                ++number;
                key = named_[i].key;
                key.push_back(u'#');
                for (char c : std::to_string(number)) key.push_back(char16_t(c));
            } while (!taken.insert(key).second);
        }
    }
}

void JsonLineWriter::Append(const evtx::File& file, const evtx::RecordRef& r, std::string_view fileKey,
                            std::string& out) {
    evtx::Error err;
    const evtx::SystemValues& s = system_;
    out += "{\"recordId\": ";
    Decimal(r.recordId, out);
    if (!file.ReadSystem(r, system_, &err) || !data_.ReadDeferred(file, r, &err)) {
        out += ", \"error\": ";
        AppendJsonString(err.ToString(), out);
        out += ", \"file\": ";
        out += fileKey;
        out += "}";
        return;
    }
    Lit(", \"eventRecordId\": ", out);
    Number(s, SystemProperty::EventRecordId, out);
    Lit(", \"timeCreated\": ", out);
    Text(s[SystemProperty::TimeCreated], out);
    Lit(", \"provider\": ", out);
    Text(s[SystemProperty::ProviderName], out);
    Lit(", \"eventId\": ", out);
    Number(s, SystemProperty::EventID, out);
    Lit(", \"qualifiers\": ", out);
    Number(s, SystemProperty::Qualifiers, out);
    Lit(", \"level\": ", out);
    Number(s, SystemProperty::Level, out);
    Lit(", \"task\": ", out);
    Number(s, SystemProperty::Task, out);
    Lit(", \"opcode\": ", out);
    Number(s, SystemProperty::Opcode, out);
    Lit(", \"keywords\": ", out);
    Text(s[SystemProperty::Keywords], out);
    Lit(", \"processId\": ", out);
    Number(s, SystemProperty::ProcessID, out);
    Lit(", \"threadId\": ", out);
    Number(s, SystemProperty::ThreadID, out);
    Lit(", \"channel\": ", out);
    Text(s[SystemProperty::Channel], out);
    Lit(", \"computer\": ", out);
    Text(s[SystemProperty::Computer], out);
    Lit(", \"data\": ", out);
    out.push_back('[');
    bool first = true;
    literals_.clear();
    values_.clear();
    const std::size_t items = data_.EventDataItems().size() + data_.UserDataItems().size();
    for (std::size_t i = 0; i < items; ++i) {
        const std::size_t b = literals_.size();
        ItemText(i, literals_);
        values_.emplace_back(b, literals_.size());
        const std::u16string_view element = data_.ElementOf(i);
        if (element.size() != 4 || std::memcmp(element.data(), u"Data", 8) != 0) continue;
        if (!first) out += ", ";
        first = false;
        out.append(literals_, b, literals_.size() - b);
    }
    out.push_back(']');
    Lit(", \"eventData\": ", out);
    EventDataObject(out);
    Lit(", \"file\": ", out);
    out += fileKey;
    out.push_back('}');
}

}  // namespace evtxdump
