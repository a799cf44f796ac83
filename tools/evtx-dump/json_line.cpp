#include "json_line.h"

#include <cstdio>

#include "evtx/render.h"
#include "evtx/utf.h"

namespace evtxdump {

void AppendJsonString(const std::string& s, std::string& out) {
    out.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(char(c));
                }
        }
    }
    out.push_back('"');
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
    if (v.IsNull()) out += "null";
    else out += std::to_string(v.u);
}

void Text(const evtx::SystemValues& s, SystemProperty p, std::string& out) {
    const evtx::Value& v = s[p];
    if (v.IsNull()) {
        out += "null";
        return;
    }
    std::u16string t;
    evtx::AppendValueText(v, t);
    AppendJsonString(evtx::Utf16ToUtf8(t), out);
}

}  // namespace

void AppendRecordJson(const evtx::File& file, const evtx::RecordRef& r, std::string& out) {
    evtx::SystemValues s;
    evtx::Error err;
    std::vector<evtx::DataItem> data;
    out += "{\"recordId\": " + std::to_string(r.recordId);
    if (!file.ReadSystem(r, s, &err) || !file.ReadEventData(r, data, &err)) {
        out += ", \"error\": ";
        AppendJsonString(err.ToString(), out);
        out += "}";
        return;
    }
    Key("timeCreated", out);
    Text(s, SystemProperty::TimeCreated, out);
    Key("provider", out);
    Text(s, SystemProperty::ProviderName, out);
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
    Text(s, SystemProperty::Keywords, out);
    Key("processId", out);
    Number(s, SystemProperty::ProcessID, out);
    Key("threadId", out);
    Number(s, SystemProperty::ThreadID, out);
    Key("channel", out);
    Text(s, SystemProperty::Channel, out);
    Key("computer", out);
    Text(s, SystemProperty::Computer, out);
    Key("data", out);
    out.push_back('[');
    bool first = true;
    for (const evtx::DataItem& d : data) {
        if (d.element != u"Data") continue;
        if (!first) out += ", ";
        first = false;
        AppendJsonString(evtx::Utf16ToUtf8(d.value), out);
    }
    out += "]}";
}

}  // namespace evtxdump
