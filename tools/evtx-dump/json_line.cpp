#include "json_line.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "evtx/render.h"
#include "evtx/utf.h"
#include "json_keys.h"
#include "line_cursor.h"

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

// `chars` UTF-16LE code units as a JSON string literal.  A short text
// (most keys and values) is converted with its quotes in one step into a
// buffer on the stack, then appended: no room in `out` is filled first.
template <class Rule>
void AppendQuoted(const std::uint8_t* p, std::size_t chars, std::string& out) {
    constexpr std::size_t kDirect = 128;
    if (chars <= kDirect) {
        // The conversion needs room for 8 bytes per code unit.
        char buf[8 * kDirect + 2];
        char* w = buf;
        *w++ = '"';
        bool stopped = false;
        w = evtx::utf_detail::Convert<Rule>(p, p + 2 * chars, w, stopped);
        *w++ = '"';
        out.append(buf, std::size_t(w - buf));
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

// 20 digits at most, written straight into the line.
void Decimal(std::uint64_t v, LineBuffer& line) {
    char* w = line.Room(20);
    line.End(std::to_chars(w, w + 20, v).ptr);
}

[[gnu::always_inline]] inline void Number(const evtx::Value& v, LineCursor& c) {
    if (v.IsNull()) c.Lit("null");
    else c.Decimal(v.u);
}

// A System value's text (PutJsonText), a string written by the cursor.
[[gnu::always_inline]] inline void Text(const evtx::Value& v, LineCursor& c, JsonScratch& scratch) {
    if (v.type == evtx::ValueType::String && !v.isArray) {
        c.Quoted<JsonValueUtf8>(v.data, v.size / 2);
        return;
    }
    if (LineCursor::IsPlainScalar(v) && c.QuotedScalar(v)) return;
    PutJsonText(v, c.Pause(), scratch);
    c.Resume();
}

}  // namespace

void PutJsonText(const evtx::Value& v, LineBuffer& line, JsonScratch& scratch) {
    if (v.IsNull()) {
        line.Lit("null");
        return;
    }
    if (v.type == evtx::ValueType::String && !v.isArray) {
        // Straight from the record's UTF-16LE, up to the first NUL.
        PutQuoted<JsonValueUtf8>(v.data, v.size / 2, line);
        return;
    }
    scratch.text8.clear();
    if (v.type != evtx::ValueType::String && v.type != evtx::ValueType::AnsiString) {
        // ASCII with nothing to escape.
        scratch.text8.push_back('"');
        evtx::AppendValueTextUtf8(v, scratch.text8);
        scratch.text8.push_back('"');
    } else {
        scratch.text16.clear();
        evtx::AppendValueText(v, scratch.text16);
        AppendJsonUtf16(scratch.text16, scratch.text8);
    }
    line.Put(scratch.text8);
}

void PutJsonItemValue(const evtx::Value& v, LineBuffer& line, JsonScratch& scratch) {
    // Written straight from the record but for arrays and ANSI strings.
    if (!v.isArray && v.type != evtx::ValueType::AnsiString) {
        if (v.IsNull()) {
            line.Lit("\"\"");
            return;
        }
        PutJsonText(v, line, scratch);
        return;
    }
    scratch.text16.clear();
    evtx::AppendValueText(v, scratch.text16);
    PutJsonUtf16(scratch.text16, line, scratch);
}

void PutJsonUtf16(std::u16string_view s, LineBuffer& line, JsonScratch& scratch) {
    scratch.text8.clear();
    AppendJsonUtf16(s, scratch.text8);
    line.Put(scratch.text8);
}

void JsonLineWriter::ItemText(std::size_t i, LineBuffer& line) {
    // A value not yet turned into text is written straight from the record.
    if (const evtx::Value* v = data_.PendingValue(i)) {
        PutJsonItemValue(*v, line, scratch_);
        return;
    }
    PutJsonUtf16(data_.ValueText(i), line, scratch_);
}

void JsonLineWriter::EventDataObject(LineBuffer& line) {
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
    line.Put('{');
    for (std::size_t i = 0; i < n; ++i) {
        line.Put(layout.encoded.data() + layout.ends[i], layout.ends[i + 1] - layout.ends[i]);
        const auto [b, e] = values_[named_[i].value];
        line.Put(literals_.data() + b, e - b);
    }
    line.Put('}');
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
    names_.clear();
    for (const Named& e : named_) names_.push_back(e.key);
    const bool repeats = NumberRepeatedKeys(names_, repeatKeys_);
    slot.hash = h;
    slot.names.clear();
    slot.sizes.clear();
    slot.encoded.clear();
    slot.ends.assign(1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        slot.names += named_[i].key;
        slot.sizes.push_back(named_[i].key.size());
        if (i) slot.encoded += ", ";
        AppendJsonUtf16(repeats && !repeatKeys_[i].empty() ? std::u16string_view(repeatKeys_[i]) : named_[i].key,
                        slot.encoded);
        slot.encoded += ": ";
        slot.ends.push_back(slot.encoded.size());
    }
    return slot;
}

const JsonProgram& JsonLineWriter::ProgramOf() {
    const std::uint64_t serial = record_.TemplateSerial();
    if (last_ && serial == lastSerial_) return *last_;
    auto it = programs_.find(serial);
    if (it == programs_.end()) {
        // Kept for the thread's life, but not without bound: a log whose
        // templates never repeat starts the table over now and then.
        if (programs_.size() >= 4096) programs_.clear();
        it = programs_.emplace(serial, std::make_unique<JsonProgram>(record_.Fields())).first;
    }
    lastSerial_ = serial;
    last_ = it->second.get();
    return *last_;
}

void JsonLineWriter::Append(const evtx::File& file, const evtx::RecordRef& r, std::string_view fileKey,
                            std::string& out) {
    evtx::Error err;
    const evtx::SystemValues& s = system_;
    LineBuffer& line = line_;
    line.clear();
    line.Lit("{\"recordId\": ");
    Decimal(r.recordId, line);
    // A record that is one instance of a compiled template has its Data
    // items written by the template's program, unless one of them is left
    // out; any other by the items the reader lists.
    const JsonProgram* program = nullptr;
    // The System values come from the same read of the instance when they
    // can, else from ReadSystem.
    const bool instance = record_.Read(file, r);
    bool read = (instance && record_.System(system_)) || file.ReadSystem(r, system_, &err);
    if (read && instance) {
        program = &ProgramOf();
        if (!program->Applies(record_)) program = nullptr;
    }
    if (read && !program) read = data_.ReadDeferred(file, r, &err);
    if (!read) {
        line.Lit(", \"error\": ");
        scratch_.text8.clear();
        AppendJsonString(err.ToString(), scratch_.text8);
        line.Put(scratch_.text8);
        line.Lit(", \"file\": ");
        line.Put(fileKey);
        line.Put('}');
        out.append(line.data(), line.size());
        return;
    }
    {
        // The System values, through a cursor.
        LineCursor c(line);
        c.Lit(", \"eventRecordId\": ");
        Number(s[SystemProperty::EventRecordId], c);
        c.Lit(", \"timeCreated\": ");
        Text(s[SystemProperty::TimeCreated], c, scratch_);
        c.Lit(", \"provider\": ");
        Text(s[SystemProperty::ProviderName], c, scratch_);
        c.Lit(", \"eventId\": ");
        Number(s[SystemProperty::EventID], c);
        c.Lit(", \"qualifiers\": ");
        Number(s[SystemProperty::Qualifiers], c);
        c.Lit(", \"level\": ");
        Number(s[SystemProperty::Level], c);
        c.Lit(", \"task\": ");
        Number(s[SystemProperty::Task], c);
        c.Lit(", \"opcode\": ");
        Number(s[SystemProperty::Opcode], c);
        c.Lit(", \"keywords\": ");
        Text(s[SystemProperty::Keywords], c, scratch_);
        c.Lit(", \"processId\": ");
        Number(s[SystemProperty::ProcessID], c);
        c.Lit(", \"threadId\": ");
        Number(s[SystemProperty::ThreadID], c);
        c.Lit(", \"channel\": ");
        Text(s[SystemProperty::Channel], c, scratch_);
        c.Lit(", \"computer\": ");
        Text(s[SystemProperty::Computer], c, scratch_);
        c.Pause();
    }
    if (program) {
        program->Run(record_, line, scratch_, itemAt_);
    } else {
        line.Lit(", \"data\": [");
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
            if (!first) line.Lit(", ");
            first = false;
            line.Put(literals_.data() + b, literals_.size() - b);
        }
        line.Lit("], \"eventData\": ");
        EventDataObject(line);
    }
    line.Lit(", \"file\": ");
    line.Put(fileKey);
    line.Put('}');
    out.append(line.data(), line.size());
}

}  // namespace evtxdump
