// Compiling a template body into an XML program (see xml_program.h).
#include "xml_program.h"

#include "evtx/render.h"
#include "evtx/utf.h"

namespace evtx::detail {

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
}  // namespace evtx::detail
