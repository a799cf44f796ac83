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

namespace {

// Shrinks a program to the few ops that need work at run time: attributes
// without substitutions become plain text, elements without a substitution
// of their own lose their frame (they can be neither left out nor
// repeated), neighbouring text is joined and an element's start tag is
// carried by its ElementStart.
void Optimise(XmlProgram& p) {
    std::u16string& text = p.text;
    auto lit = [&](const char16_t* t, bool real) {
        XmlOp op;
        op.kind = XmlOp::Literal;
        op.real = real;
        op.begin = static_cast<std::uint32_t>(text.size());
        op.length = static_cast<std::uint32_t>(std::char_traits<char16_t>::length(t));
        text += t;
        return op;
    };
    // Attributes made only of text.
    std::vector<XmlOp> a;
    a.reserve(p.ops.size());
    for (std::size_t i = 0; i < p.ops.size(); ++i) {
        if (p.ops[i].kind != XmlOp::AttributeStart) {
            a.push_back(p.ops[i]);
            continue;
        }
        std::size_t j = i + 1;
        bool sub = false;
        while (j < p.ops.size() && p.ops[j].kind != XmlOp::AttributeEnd) sub |= p.ops[j++].kind == XmlOp::Substitution;
        if (sub || j == p.ops.size()) {
            a.push_back(p.ops[i]);
            continue;
        }
        for (std::size_t k = i + 1; k < j; ++k) {
            XmlOp op = p.ops[k];
            op.real = false;  // attribute text is not element content
            a.push_back(op);
        }
        a.push_back(lit(u"'", false));
        i = j;
    }
    // Which elements hold a substitution of their own.
    std::vector<bool> framed(a.size(), false);
    {
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < a.size(); ++i) {
            switch (a[i].kind) {
                case XmlOp::ElementStart: open.push_back(i); break;
                case XmlOp::CloseEmpty:
                case XmlOp::ElementEnd:
                    if (!open.empty()) open.pop_back();
                    break;
                case XmlOp::Substitution:
                    if (!a[i].inAttribute && !open.empty()) framed[open.back()] = true;
                    break;
                default: break;
            }
        }
    }
    std::vector<XmlOp> b;
    b.reserve(a.size());
    {
        std::vector<bool> open;  // framed flag of each open element
        for (std::size_t i = 0; i < a.size(); ++i) {
            XmlOp op = a[i];
            switch (op.kind) {
                case XmlOp::ElementStart:
                    open.push_back(framed[i]);
                    if (framed[i]) {
                        b.push_back(op);
                    } else if (i + 1 < a.size() && a[i + 1].kind == XmlOp::Literal) {
                        // Starting a child marks the parent's content present.
                        XmlOp next = a[++i];
                        next.real = true;
                        b.push_back(next);
                    }
                    break;
                case XmlOp::CloseStart:
                    if (!open.empty() && !open.back()) b.push_back(lit(u">", false));
                    else b.push_back(op);
                    break;
                case XmlOp::CloseEmpty:
                case XmlOp::ElementEnd: {
                    const bool f = open.empty() || open.back();
                    if (!open.empty()) open.pop_back();
                    if (f) {
                        b.push_back(op);
                    } else if (op.kind == XmlOp::CloseEmpty) {
                        b.push_back(lit(u"/>", false));
                    } else {
                        op.kind = XmlOp::Literal;
                        op.real = false;
                        b.push_back(op);
                    }
                    break;
                }
                default:
                    b.push_back(op);
            }
        }
    }
    // Join neighbouring text into a fresh buffer, and give each framed
    // element its start tag.
    std::u16string joined;
    std::vector<XmlOp> c;
    c.reserve(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
        XmlOp op = b[i];
        if (op.kind == XmlOp::Literal || op.kind == XmlOp::ElementEnd) {
            const std::uint32_t at = static_cast<std::uint32_t>(joined.size());
            joined.append(text, op.begin, op.length);
            op.begin = at;
        }
        if (op.kind == XmlOp::Literal && !c.empty() && c.back().kind == XmlOp::Literal) {
            c.back().length += op.length;
            c.back().real = c.back().real || op.real;
            continue;
        }
        if (op.kind == XmlOp::Literal && !c.empty() && c.back().kind == XmlOp::ElementStart && !c.back().closes &&
            !op.real && c.back().begin + c.back().length == op.begin) {
            c.back().length += op.length;
            continue;
        }
        if (op.kind == XmlOp::ElementStart) {
            op.begin = static_cast<std::uint32_t>(joined.size());
            op.length = 0;
        }
        if (op.kind == XmlOp::CloseStart && !c.empty() && c.back().kind == XmlOp::ElementStart && !c.back().closes &&
            c.back().begin + c.back().length == joined.size()) {
            joined.push_back(u'>');
            c.back().length += 1;
            c.back().closes = true;
            continue;
        }
        c.push_back(op);
    }
    p.text.swap(joined);
    p.ops.swap(c);
    p.text8.clear();
    for (XmlOp& op : p.ops) {
        if (op.kind != XmlOp::Literal && op.kind != XmlOp::ElementStart && op.kind != XmlOp::ElementEnd) continue;
        op.begin8 = static_cast<std::uint32_t>(p.text8.size());
        AppendUtf16ToUtf8(std::u16string_view(p.text).substr(op.begin, op.length), p.text8);
        op.length8 = static_cast<std::uint32_t>(p.text8.size() - op.begin8);
    }
}

}  // namespace

void CompileXmlProgram(Bytes chunk, const TemplateDef& def, XmlProgram& out, std::uint32_t& budget) {
    out = XmlProgram{};
    ProgramSink sink(out);
    Limits limits;
    if (budget < limits.maxTokens) limits.maxTokens = budget;
    Walker w(chunk, sink, limits);
    const bool ok = w.WalkTemplateBody(def);
    budget -= w.tokens() < budget ? w.tokens() : budget;
    out.usable = ok && !sink.failed;
    if (!out.usable) {
        out = XmlProgram{};
        return;
    }
    Optimise(out);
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
