#include "json.h"

#include <cstdint>

namespace evtlog {
namespace {

constexpr int kMaxDepth = 32;

class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    bool Document(Json& out, std::string* why) {
        if (!Value(out, 0)) return Fail(why);
        Space();
        if (i_ != s_.size()) {
            err_ = "trailing characters";
            return Fail(why);
        }
        return true;
    }

private:
    bool Fail(std::string* why) {
        if (why) *why = err_ + " at offset " + std::to_string(i_);
        return false;
    }
    void Space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    }
    bool Literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return Error("bad literal");
        i_ += word.size();
        return true;
    }
    bool Error(const char* m) {
        if (err_.empty()) err_ = m;
        return false;
    }

    bool Value(Json& out, int depth) {
        if (depth > kMaxDepth) return Error("nested too deeply");
        Space();
        if (i_ >= s_.size()) return Error("unexpected end");
        char c = s_[i_];
        if (c == '{') return Object(out, depth);
        if (c == '[') return Array(out, depth);
        if (c == '"') {
            out.kind = Json::Kind::String;
            return String(out.text);
        }
        if (c == 't') { out.kind = Json::Kind::Bool; out.b = true; return Literal("true"); }
        if (c == 'f') { out.kind = Json::Kind::Bool; out.b = false; return Literal("false"); }
        if (c == 'n') { out.kind = Json::Kind::Null; return Literal("null"); }
        return Number(out);
    }

    bool Number(Json& out) {
        std::size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '.' || s_[i_] == 'e' ||
                                  s_[i_] == 'E' || s_[i_] == '+' || s_[i_] == '-'))
            ++i_;
        if (i_ == start) return Error("unexpected character");
        out.kind = Json::Kind::Number;
        out.text = std::string(s_.substr(start, i_ - start));
        return true;
    }

    static void PutUtf8(std::uint32_t c, std::string& out) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }

    bool Hex4(std::uint32_t& v) {
        if (i_ + 4 > s_.size()) return Error("short \\u escape");
        v = 0;
        for (int k = 0; k < 4; ++k) {
            char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= std::uint32_t(h - '0');
            else if (h >= 'a' && h <= 'f') v |= std::uint32_t(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= std::uint32_t(h - 'A' + 10);
            else return Error("bad \\u escape");
        }
        return true;
    }

    bool String(std::string& out) {
        ++i_;  // opening quote
        out.clear();
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) break;
            char e = s_[i_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t v;
                if (!Hex4(v)) return false;
                if (v >= 0xD800 && v <= 0xDBFF && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
                    std::size_t save = i_;
                    i_ += 2;
                    std::uint32_t lo;
                    if (Hex4(lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
                        v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
                    } else {
                        i_ = save;
                        v = 0xFFFD;
                    }
                } else if (v >= 0xD800 && v <= 0xDFFF) {
                    v = 0xFFFD;
                }
                PutUtf8(v, out);
                break;
            }
            default: return Error("bad escape");
            }
        }
        return Error("unterminated string");
    }

    bool Array(Json& out, int depth) {
        ++i_;
        out.kind = Json::Kind::Array;
        Space();
        if (i_ < s_.size() && s_[i_] == ']') { ++i_; return true; }
        for (;;) {
            out.items.emplace_back();
            if (!Value(out.items.back(), depth + 1)) return false;
            Space();
            if (i_ >= s_.size()) return Error("unterminated array");
            if (s_[i_] == ',') { ++i_; continue; }
            if (s_[i_] == ']') { ++i_; return true; }
            return Error("expected , or ]");
        }
    }

    bool Object(Json& out, int depth) {
        ++i_;
        out.kind = Json::Kind::Object;
        Space();
        if (i_ < s_.size() && s_[i_] == '}') { ++i_; return true; }
        for (;;) {
            Space();
            if (i_ >= s_.size() || s_[i_] != '"') return Error("expected key");
            std::string key;
            if (!String(key)) return false;
            Space();
            if (i_ >= s_.size() || s_[i_] != ':') return Error("expected :");
            ++i_;
            out.keys.push_back(std::move(key));
            out.items.emplace_back();
            if (!Value(out.items.back(), depth + 1)) return false;
            Space();
            if (i_ >= s_.size()) return Error("unterminated object");
            if (s_[i_] == ',') { ++i_; continue; }
            if (s_[i_] == '}') { ++i_; return true; }
            return Error("expected , or }");
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::string err_;
};

}  // namespace

const Json* Json::Find(std::string_view key) const {
    if (kind != Kind::Object) return nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return &items[i];
    return nullptr;
}

bool ParseJson(std::string_view text, Json& out, std::string* why) {
    out = Json{};
    return Parser(text).Document(out, why);
}

}  // namespace evtlog
