#include "reg_file.h"

#include <cstdio>
#include <fstream>

#include "evtx/utf.h"

namespace demo {
namespace {

std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string NamePart(const std::string& name) { return name.empty() ? "@" : Quoted(name); }

}  // namespace

void RegFile::Key(const std::string& path) { text_ += "\r\n[" + path + "]\r\n"; }

void RegFile::String(const std::string& name, const std::string& value) {
    text_ += NamePart(name) + "=" + Quoted(value) + "\r\n";
}

void RegFile::ExpandString(const std::string& name, const std::string& value) {
    // REG_EXPAND_SZ is written as hex(2): the UTF-16LE bytes with the terminator.
    std::u16string w = evtx::Utf8ToUtf16(value);
    w.push_back(u'\0');
    std::string line = NamePart(name) + "=hex(2):";
    char buf[8];
    for (std::size_t i = 0; i < w.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x,%02x", unsigned(w[i] & 0xff), unsigned(w[i] >> 8));
        if (i) line += ',';
        line += buf;
    }
    text_ += line + "\r\n";
}

void RegFile::Dword(const std::string& name, std::uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", value);
    text_ += NamePart(name) + "=dword:" + buf + "\r\n";
}

bool RegFile::Save(const std::filesystem::path& path, std::string* why) const {
    std::u16string w = evtx::Utf8ToUtf16(text_);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.put(char(0xFF));
    out.put(char(0xFE));
    for (char16_t c : w) {
        out.put(char(c & 0xff));
        out.put(char(c >> 8));
    }
    out.close();
    if (!out) {
        if (why) *why = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace demo
