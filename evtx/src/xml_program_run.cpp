// Running an XML program over one record's values (see xml_program.h).
#include "xml_program.h"

#include "evtx/render.h"
#include "evtx/utf.h"
#include "value_decode.h"
#include "xml_sink.h"

namespace evtx::detail {

void AppendXmlValue(const Value& v, bool attribute, std::u16string& out, std::u16string& scratch) {
    if (v.type == ValueType::String && !v.isArray) {
        // Decoded and escaped in one pass, up to the first NUL.
        char16_t buf[256];
        const std::uint8_t* p = v.data;
        std::size_t left = v.size / 2;
        while (left) {
            const std::size_t k = left < 256 ? left : 256;
            std::size_t n = 0;
            bool nul = false;
            for (; n < k; ++n) {
                const char16_t c = char16_t(p[2 * n] | (p[2 * n + 1] << 8));
                if (c == 0) {
                    nul = true;
                    break;
                }
                buf[n] = c;
            }
            if (attribute) AppendEscapedAttribute(std::u16string_view(buf, n), out);
            else AppendEscapedText(std::u16string_view(buf, n), out);
            if (nul) break;
            p += 2 * k;
            left -= k;
        }
        return;
    }
    if (v.type == ValueType::String || v.type == ValueType::AnsiString) {
        scratch.clear();
        AppendValueText(v, scratch);
        if (attribute) AppendEscapedAttribute(scratch, out);
        else AppendEscapedText(scratch, out);
    } else {
        AppendValueText(v, out);
    }
}


namespace {

// Output-type specific pieces of the runner.
struct Utf16Out {
    using String = std::u16string;
    static const char16_t* Text(const XmlProgram& p) { return p.text.data(); }
    static std::uint32_t Begin(const XmlOp& op) { return op.begin; }
    static std::uint32_t Length(const XmlOp& op) { return op.length; }
    static void Ascii(String& out, const char* s) {
        while (*s) out.push_back(char16_t(*s++));
    }
    static void Value(String& out, const evtx::Value& v, bool attribute, std::u16string& scratch, std::u16string&) {
        AppendXmlValue(v, attribute, out, scratch);
    }
    static bool Nested(String& out, Bytes chunk, std::uint32_t off, std::uint32_t size, std::size_t maxChars,
                       std::uint32_t& budget, std::u16string&, std::string& error, std::uint32_t& errorOffset) {
        XmlSink sink(out, maxChars);
        // All nested values of one record share one work limit, as they do
        // when the whole record is walked.
        Limits limits;
        limits.maxTokens = budget;
        Walker w(chunk, sink, limits);
        const bool ok = w.WalkNested(off, off + size);
        budget -= w.tokens() < budget ? w.tokens() : budget;
        if (!ok) {
            error = w.error();
            errorOffset = w.errorOffset();
            return false;
        }
        if (sink.tooLarge()) {
            error = "rendered event exceeds the size limit";
            return false;
        }
        return true;
    }
};

struct Utf8Out {
    using String = std::string;
    static const char* Text(const XmlProgram& p) { return p.text8.data(); }
    static std::uint32_t Begin(const XmlOp& op) { return op.begin8; }
    static std::uint32_t Length(const XmlOp& op) { return op.length8; }
    static void Ascii(String& out, const char* s) { out.append(s); }
    static void Value(String& out, const evtx::Value& v, bool attribute, std::u16string& scratch,
                      std::u16string& text) {
        text.clear();
        AppendXmlValue(v, attribute, text, scratch);
        AppendUtf16ToUtf8(text, out);
    }
    static bool Nested(String& out, Bytes chunk, std::uint32_t off, std::uint32_t size, std::size_t maxChars,
                       std::uint32_t& budget, std::u16string& text, std::string& error, std::uint32_t& errorOffset) {
        text.clear();
        std::u16string unused;
        if (!Utf16Out::Nested(text, chunk, off, size, maxChars, budget, unused, error, errorOffset)) return false;
        AppendUtf16ToUtf8(text, out);
        return true;
    }
};

template <class O>
bool Run(Bytes chunk, const XmlProgram& program, const std::vector<Value>& values, typename O::String& out,
         std::size_t maxChars, std::string& error, std::uint32_t& errorOffset) {
    struct Frame {
        std::size_t start = 0;
        std::size_t contentStart = 0;
        bool real = false;
        bool absent = false;
        std::uint32_t endBegin = 0, endLength = 0;  // filled lazily for arrays
    };
    // Depth is bounded by the template, itself bounded by the walker's limit.
    // Depth is bounded by the template.  (No thread_local buffers in this
    // library: it is linked into a DLL, where thread-local destructors at
    // unload are fragile with MinGW.)
    std::vector<Frame> stack;
    stack.reserve(16);
    bool inAttribute = false;
    std::size_t attrStart = 0;
    bool attrReal = false, attrAbsent = false;
    std::u16string scratch, text16;
    std::uint32_t budget = Limits{}.maxTokens;
    const auto* text = O::Text(program);
    auto markReal = [&] {
        if (inAttribute) attrReal = true;
        else if (!stack.empty()) stack.back().real = true;
    };
    for (std::size_t i = 0; i < program.ops.size(); ++i) {
        const XmlOp& op = program.ops[i];
        switch (op.kind) {
            case XmlOp::Literal:
                if (op.real) markReal();
                out.append(text + O::Begin(op), O::Length(op));
                break;
            case XmlOp::ElementStart:
                markReal();
                stack.push_back(Frame{out.size()});
                out.append(text + O::Begin(op), O::Length(op));
                if (op.closes) stack.back().contentStart = out.size();
                break;
            case XmlOp::CloseStart:
                out.push_back('>');
                if (!stack.empty()) stack.back().contentStart = out.size();
                break;
            case XmlOp::CloseEmpty:
                O::Ascii(out, "/>");
                if (!stack.empty()) stack.pop_back();
                break;
            case XmlOp::ElementEnd:
                if (!stack.empty()) {
                    const Frame f = stack.back();
                    stack.pop_back();
                    if (f.absent && !f.real) {
                        out.resize(f.start);
                        break;
                    }
                }
                out.append(text + O::Begin(op), O::Length(op));
                if (out.size() > maxChars) {
                    error = "rendered event exceeds the size limit";
                    return false;
                }
                break;
            case XmlOp::AttributeStart:
                inAttribute = true;
                attrStart = out.size();
                attrReal = attrAbsent = false;
                break;
            case XmlOp::AttributeEnd:
                inAttribute = false;
                if (attrAbsent && !attrReal) out.resize(attrStart);
                else out.push_back('\'');
                break;
            case XmlOp::Substitution: {
                const Value v = op.index < values.size() ? values[op.index] : Value{};
                if (v.IsNull() && op.optional) {
                    if (inAttribute) attrAbsent = true;
                    else if (!stack.empty()) stack.back().absent = true;
                    break;
                }
                if (v.type == ValueType::BinXml && !v.isArray && !op.inAttribute) {
                    if (v.size == 0) {
                        if (op.optional && !stack.empty()) stack.back().absent = true;
                        break;
                    }
                    markReal();
                    // Walked by the token walker into the same output.
                    if (v.data < chunk.data() || v.data + v.size > chunk.data() + chunk.size()) {
                        error = "nested binary XML outside the chunk";
                        return false;
                    }
                    const auto off = static_cast<std::uint32_t>(v.data - chunk.data());
                    if (!O::Nested(out, chunk, off, v.size, maxChars, budget, text16, error, errorOffset)) return false;
                    break;
                }
                markReal();
                if (!v.isArray || op.inAttribute || stack.empty()) {
                    O::Value(out, v, op.inAttribute, scratch, text16);
                    break;
                }
                // An array in element content repeats the element per item:
                // its closing tag is the next ElementEnd of this depth.
                const Frame& f = stack.back();
                const typename O::String openTag = out.substr(f.start, f.contentStart - f.start);
                typename O::String closeTag;
                int depth = 0;
                for (std::size_t k = i + 1; k < program.ops.size(); ++k) {
                    const XmlOp& e = program.ops[k];
                    if (e.kind == XmlOp::ElementStart) ++depth;
                    else if (e.kind == XmlOp::CloseEmpty) --depth;
                    else if (e.kind == XmlOp::ElementEnd && depth-- == 0) {
                        closeTag.assign(text + O::Begin(e), O::Length(e));
                        break;
                    }
                }
                bool first = true;
                bool tooLarge = false;
                ForEachArrayItem(v, [&](const Value& item) {
                    if (tooLarge) return;
                    if (!first) {
                        out.append(closeTag);
                        out.append(openTag);
                    }
                    first = false;
                    O::Value(out, item, false, scratch, text16);
                    tooLarge = out.size() > maxChars;
                });
                if (tooLarge) {
                    error = "rendered event exceeds the size limit";
                    return false;
                }
                break;
            }
        }
    }
    return true;
}

}  // namespace

bool RunXmlProgram(Bytes chunk, const XmlProgram& program, const std::vector<Value>& values,
                   std::u16string& out, std::size_t maxChars, std::string& error, std::uint32_t& errorOffset) {
    return Run<Utf16Out>(chunk, program, values, out, maxChars, error, errorOffset);
}

bool RunXmlProgram(Bytes chunk, const XmlProgram& program, const std::vector<Value>& values,
                   std::string& out, std::size_t maxChars, std::string& error, std::uint32_t& errorOffset) {
    return Run<Utf8Out>(chunk, program, values, out, maxChars, error, errorOffset);
}

}  // namespace evtx::detail
