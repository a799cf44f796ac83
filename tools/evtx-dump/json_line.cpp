#include "json_line.h"

#include <charconv>
#include <cstdio>
#include <unordered_map>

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

void Key(const char* k, std::string& out) {
    if (out.back() != '{') out += ", ";
    out.push_back('"');
    out += k;
    out += "\": ";
}

void Number(const evtx::SystemValues& s, SystemProperty p, std::string& out) {
    const evtx::Value& v = s[p];
    if (v.IsNull()) {
        out += "null";
        return;
    }
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v.u);
    out.append(buf, r.ptr);
}

void Decimal(std::uint64_t v, std::string& out) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

void JsonLineWriter::Text(const evtx::Value& v, std::string& out) {
    if (v.IsNull()) {
        out += "null";
        return;
    }
    text16_.clear();
    evtx::AppendValueText(v, text16_);
    text8_.clear();
    evtx::AppendUtf16ToUtf8(text16_, text8_);
    AppendJsonString(text8_, out);
}

void JsonLineWriter::EventDataObject(std::string& out) {
    // name -> value for EventData items with a Name, element -> value for
    // UserData items; a key met more than once holds an array of its values
    // in document order.
    named_.clear();
    for (const evtx::DataItem& d : data_.EventDataItems())
        if (d.hasName) named_.push_back({&d.name, &d.value});
    for (const evtx::DataItem& d : data_.UserDataItems()) named_.push_back({&d.element, &d.value});
    // Repeated keys: a hash of the last occurrences when there are many.
    const std::size_t n = named_.size();
    next_.assign(n, n);
    repeat_.assign(n, false);
    auto& next = next_;
    auto& repeat = repeat_;
    if (n <= 32) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                if (!repeat[j] && *named_[j].key == *named_[i].key) {
                    next[i] = j;
                    repeat[j] = true;
                    break;
                }
    } else {
        std::unordered_map<std::u16string_view, std::size_t> last;
        for (std::size_t i = 0; i < n; ++i) {
            auto [it, fresh] = last.try_emplace(*named_[i].key, i);
            if (!fresh) {
                next[it->second] = i;
                repeat[i] = true;
                it->second = i;
            }
        }
    }
    out.push_back('{');
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (repeat[i]) continue;
        if (!first) out += ", ";
        first = false;
        text8_.clear();
        evtx::AppendUtf16ToUtf8(*named_[i].key, text8_);
        AppendJsonString(text8_, out);
        out += ": ";
        const bool array = next[i] != n;
        if (array) out.push_back('[');
        for (std::size_t k = i; k != n; k = next[k]) {
            if (k != i) out += ", ";
            text8_.clear();
            evtx::AppendUtf16ToUtf8(*named_[k].value, text8_);
            AppendJsonString(text8_, out);
        }
        if (array) out.push_back(']');
    }
    out.push_back('}');
}

void JsonLineWriter::Append(const evtx::File& file, const evtx::RecordRef& r, std::string& out) {
    evtx::Error err;
    const evtx::SystemValues& s = system_;
    out += "{\"recordId\": ";
    Decimal(r.recordId, out);
    if (!file.ReadSystem(r, system_, &err) || !data_.Read(file, r, &err)) {
        out += ", \"error\": ";
        AppendJsonString(err.ToString(), out);
        out += ", \"file\": ";
        out += fileKey_;
        out += "}";
        return;
    }
    Key("eventRecordId", out);
    Number(s, SystemProperty::EventRecordId, out);
    Key("timeCreated", out);
    Text(s[SystemProperty::TimeCreated], out);
    Key("provider", out);
    Text(s[SystemProperty::ProviderName], out);
    Key("eventId", out);
    Number(s, SystemProperty::EventID, out);
    Key("qualifiers", out);
    Number(s, SystemProperty::Qualifiers, out);
    Key("level", out);
    Number(s, SystemProperty::Level, out);
    Key("task", out);
    Number(s, SystemProperty::Task, out);
    Key("opcode", out);
    Number(s, SystemProperty::Opcode, out);
    Key("keywords", out);
    Text(s[SystemProperty::Keywords], out);
    Key("processId", out);
    Number(s, SystemProperty::ProcessID, out);
    Key("threadId", out);
    Number(s, SystemProperty::ThreadID, out);
    Key("channel", out);
    Text(s[SystemProperty::Channel], out);
    Key("computer", out);
    Text(s[SystemProperty::Computer], out);
    Key("data", out);
    out.push_back('[');
    bool first = true;
    for (auto items : {data_.EventDataItems(), data_.UserDataItems()}) {
        for (const evtx::DataItem& d : items) {
            if (d.element != u"Data") continue;
            if (!first) out += ", ";
            first = false;
            text8_.clear();
            evtx::AppendUtf16ToUtf8(d.value, text8_);
            AppendJsonString(text8_, out);
        }
    }
    out.push_back(']');
    Key("eventData", out);
    EventDataObject(out);
    Key("file", out);
    out += fileKey_;
    out.push_back('}');
}

}  // namespace evtxdump
