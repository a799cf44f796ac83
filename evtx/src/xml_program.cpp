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

class ProgramSink final : public Sink {
public:
    explicit ProgramSink(XmlProgram& p) : p_(p) {}
    bool failed = false;

    void StartElement(const Name& name) override {
        Op(XmlOp::ElementStart);
        names_.emplace_back();
        name.AppendTo(names_.back());
        std::u16string t = u"<";
        t += names_.back();
        Lit(t, false);
    }
    void StartAttribute(const Name& name) override {
        Op(XmlOp::AttributeStart);
        inAttribute_ = true;
        std::u16string t = u" ";
        name.AppendTo(t);
        t += u"='";
        Lit(t, false);
    }
    void EndAttribute() override {
        inAttribute_ = false;
        Op(XmlOp::AttributeEnd);
    }
    void CloseStart() override { Op(XmlOp::CloseStart); }
    void CloseEmpty() override {
        Op(XmlOp::CloseEmpty);
        if (!names_.empty()) names_.pop_back();
    }
    void EndElement() override {
        std::u16string t = u"</";
        if (!names_.empty()) {
            t += names_.back();
            names_.pop_back();
        }
        t += u">";
        XmlOp op;
        op.kind = XmlOp::ElementEnd;
        op.begin = static_cast<std::uint32_t>(p_.text.size());
        op.length = static_cast<std::uint32_t>(t.size());
        p_.text += t;
        p_.ops.push_back(op);
    }
    void Text(const std::uint8_t* utf16, std::size_t chars) override {
        std::u16string raw, t;
        AppendUtf16Le(utf16, chars, raw);
        if (inAttribute_) AppendEscapedAttribute(raw, t);
        else AppendEscapedText(raw, t);
        Lit(t, true);
    }
    void Substitution(const Value&, bool) override { failed = true; }  // a nested template instance
    void Slot(std::uint16_t index, std::uint8_t, bool optional) override {
        XmlOp op;
        op.kind = XmlOp::Substitution;
        op.index = index;
        op.optional = optional;
        op.inAttribute = inAttribute_;
        p_.ops.push_back(op);
    }
    void CData(const std::uint8_t* utf16, std::size_t chars) override {
        std::u16string t = u"<![CDATA[";
        AppendUtf16Le(utf16, chars, t);
        t += u"]]>";
        Lit(t, true);
    }
    void CharRef(std::uint16_t c) override {
        std::u16string t = u"&#";
        std::u16string digits;
        do {
            digits.insert(digits.begin(), char16_t(u'0' + c % 10));
            c /= 10;
        } while (c);
        t += digits;
        t += u";";
        Lit(t, true);
    }
    void EntityRef(const Name& name) override {
        std::u16string t = u"&";
        name.AppendTo(t);
        t += u";";
        Lit(t, true);
    }
    void ProcessingInstruction(const Name& target, const std::uint8_t* utf16, std::size_t chars) override {
        std::u16string t = u"<?";
        target.AppendTo(t);
        if (chars) {
            t += u" ";
            AppendUtf16Le(utf16, chars, t);
        }
        t += u"?>";
        Lit(t, true);
    }

private:
    void Op(XmlOp::Kind k) {
        XmlOp op;
        op.kind = k;
        p_.ops.push_back(op);
    }
    void Lit(const std::u16string& t, bool real) {
        // Literal text next to literal text of the same kind becomes one op.
        if (!p_.ops.empty() && p_.ops.back().kind == XmlOp::Literal && p_.ops.back().real == real &&
            p_.ops.back().begin + p_.ops.back().length == p_.text.size()) {
            p_.ops.back().length += static_cast<std::uint32_t>(t.size());
        } else {
            XmlOp op;
            op.kind = XmlOp::Literal;
            op.real = real;
            op.begin = static_cast<std::uint32_t>(p_.text.size());
            op.length = static_cast<std::uint32_t>(t.size());
            p_.ops.push_back(op);
        }
        p_.text += t;
    }

    XmlProgram& p_;
    std::vector<std::u16string> names_;
    bool inAttribute_ = false;
};

}  // namespace

void CompileXmlProgram(Bytes chunk, const TemplateDef& def, XmlProgram& out) {
    out = XmlProgram{};
    ProgramSink sink(out);
    Walker w(chunk, sink);
    const bool ok = w.WalkTemplateBody(def);
    out.usable = ok && !sink.failed;
    if (!out.usable) out = XmlProgram{};
}

bool RunXmlProgram(Bytes chunk, const XmlProgram& program, const std::vector<Value>& values,
                   std::u16string& out, std::size_t maxChars, std::string& error, std::uint32_t& errorOffset) {
    struct Frame {
        std::size_t start = 0;
        std::size_t contentStart = 0;
        bool real = false;
        bool absent = false;
        std::uint32_t endBegin = 0, endLength = 0;  // filled lazily for arrays
    };
    // Depth is bounded by the template, itself bounded by the walker's limit.
    std::vector<Frame> stack;
    stack.reserve(16);
    bool inAttribute = false;
    std::size_t attrStart = 0;
    bool attrReal = false, attrAbsent = false;
    std::u16string scratch;
    const char16_t* text = program.text.data();
    auto markReal = [&] {
        if (inAttribute) attrReal = true;
        else if (!stack.empty()) stack.back().real = true;
    };
    for (std::size_t i = 0; i < program.ops.size(); ++i) {
        const XmlOp& op = program.ops[i];
        switch (op.kind) {
            case XmlOp::Literal:
                if (op.real) markReal();
                out.append(text + op.begin, op.length);
                break;
            case XmlOp::ElementStart:
                markReal();
                stack.push_back(Frame{out.size()});
                break;
            case XmlOp::CloseStart:
                out.push_back(u'>');
                if (!stack.empty()) stack.back().contentStart = out.size();
                break;
            case XmlOp::CloseEmpty:
                out.append(u"/>");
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
                out.append(text + op.begin, op.length);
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
                else out.push_back(u'\'');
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
                    XmlSink sink(out, maxChars);
                    Walker w(chunk, sink);
                    if (v.data < chunk.data() || v.data + v.size > chunk.data() + chunk.size()) {
                        error = "nested binary XML outside the chunk";
                        return false;
                    }
                    const auto off = static_cast<std::uint32_t>(v.data - chunk.data());
                    if (!w.WalkNested(off, off + v.size)) {
                        error = w.error();
                        errorOffset = w.errorOffset();
                        return false;
                    }
                    if (sink.tooLarge()) {
                        error = "rendered event exceeds the size limit";
                        return false;
                    }
                    break;
                }
                markReal();
                if (!v.isArray || op.inAttribute || stack.empty()) {
                    AppendXmlValue(v, op.inAttribute, out, scratch);
                    break;
                }
                // An array in element content repeats the element per item:
                // its closing tag is the next ElementEnd of this depth.
                const Frame& f = stack.back();
                const std::u16string openTag = out.substr(f.start, f.contentStart - f.start);
                std::u16string closeTag;
                int depth = 0;
                for (std::size_t k = i + 1; k < program.ops.size(); ++k) {
                    const XmlOp& e = program.ops[k];
                    if (e.kind == XmlOp::ElementStart) ++depth;
                    else if (e.kind == XmlOp::CloseEmpty) --depth;
                    else if (e.kind == XmlOp::ElementEnd && depth-- == 0) {
                        closeTag.assign(text + e.begin, e.length);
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
                    AppendXmlValue(item, false, out, scratch);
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

}  // namespace evtx::detail
