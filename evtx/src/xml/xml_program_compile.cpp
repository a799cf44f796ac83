// Compiling a template body into an XML program (see xml_program.h).
#include "xml/xml_program.h"

#include "evtx/render.h"
#include "evtx/utf.h"
#include "xml/xml_names.h"

namespace evtx::detail {

namespace {

class ProgramSink final : public Sink {
public:
    explicit ProgramSink(XmlProgramBuilder::Scratch& s) : s_(s) {}
    // Setting this does not stop the walk. Compile reads it afterwards and discards the program.
    bool failed = false;

    void StartElement(const Name& name) override {
        if (depth_++ == 0) ++topElements_;
        Op(XmlOp::ElementStart);
        const std::size_t at = s_.text.size();
        s_.nameStarts.push_back(static_cast<std::uint32_t>(s_.nameStack.size()));
        AppendXmlName(name.chars, name.count, s_.nameStack);
        attributes_.clear();
        s_.text += u'<';
        s_.text.append(s_.nameStack, s_.nameStarts.back(), std::u16string::npos);
        Lit(at, false);
    }
    void StartAttribute(const Name& name) override {
        Op(XmlOp::AttributeStart);
        inAttribute_ = true;
        attrName_ = name;
        attrSlot_ = false;
        attrOp_ = s_.ops.size();
        attrAt_ = s_.text.size();
        s_.text += u' ';
        // No form of the name differs from the tag's other attributes': the
        // template's records are walked, and fail.
        if (!AppendXmlAttributeName(name.chars, name.count, attributes_, s_.text)) failed = true;
        s_.text += u"='";
        Lit(attrAt_, false);
    }
    void EndAttribute() override {
        inAttribute_ = false;
        if (!failed) CheckDeclaration();
        Op(XmlOp::AttributeEnd);
    }
    void CloseStart() override { Op(XmlOp::CloseStart); }
    void CloseEmpty() override {
        --depth_;
        Op(XmlOp::CloseEmpty);
        PopName();
    }
    void EndElement() override {
        --depth_;
        XmlOp op;
        op.kind = XmlOp::ElementEnd;
        op.begin = static_cast<std::uint32_t>(s_.text.size());
        s_.text += u"</";
        if (!s_.nameStarts.empty()) s_.text.append(s_.nameStack, s_.nameStarts.back(), std::u16string::npos);
        PopName();
        s_.text += u'>';
        op.length = static_cast<std::uint32_t>(s_.text.size() - op.begin);
        s_.ops.push_back(op);
    }
    void Text(const std::uint8_t* utf16, std::size_t chars) override {
        s_.raw.clear();
        AppendUtf16Le(utf16, chars, s_.raw);
        if (depth_ == 0 && s_.raw.find_first_not_of(u" \t\r\n") != std::u16string::npos) topContent_ = true;
        const std::size_t at = s_.text.size();
        if (inAttribute_) AppendEscapedAttribute(s_.raw, s_.text);
        else AppendEscapedText(s_.raw, s_.text);
        Lit(at, true);
    }
    void Substitution(const Value&, bool) override { failed = true; }  // a nested template instance
    void Slot(std::uint16_t index, std::uint8_t, bool optional) override {
        // At the top the body gives content beside its element; in the top
        // element's own content an array value repeats that element, which
        // a record's values tell.
        if (depth_ == 0) topContent_ = true;
        else if (depth_ == 1 && !inAttribute_) s_.topSlots.push_back(index);
        attrSlot_ = attrSlot_ || inAttribute_;
        XmlOp op;
        op.kind = XmlOp::Substitution;
        op.index = index;
        op.optional = optional;
        op.inAttribute = inAttribute_;
        s_.ops.push_back(op);
    }
    void CData(const std::uint8_t* utf16, std::size_t chars) override {
        if (depth_ == 0) topContent_ = true;
        const std::size_t at = s_.text.size();
        AppendXmlCData(utf16, chars, s_.text);
        Lit(at, true);
    }
    void CharRef(std::uint16_t c) override {
        if (depth_ == 0) topContent_ = true;
        const std::size_t at = s_.text.size();
        AppendXmlCharRef(c, s_.text);
        Lit(at, true);
    }
    void EntityRef(const Name& name) override {
        if (depth_ == 0) topContent_ = true;
        const std::size_t at = s_.text.size();
        AppendXmlEntityRef(name.chars, name.count, s_.text);
        Lit(at, true);
    }
    void ProcessingInstruction(const Name& target, const std::uint8_t* utf16, std::size_t chars) override {
        const std::size_t at = s_.text.size();
        AppendXmlProcessingInstruction(target.chars, target.count, utf16, chars, s_.text);
        Lit(at, true);
    }

    // One element at the top, and no other content there.
    bool OneElement() const { return topElements_ == 1 && !topContent_; }

private:
    void Op(XmlOp::Kind k) {
        XmlOp op;
        op.kind = k;
        s_.ops.push_back(op);
    }
    void PopName() {
        if (s_.nameStarts.empty()) return;
        s_.nameStack.resize(s_.nameStarts.back());
        s_.nameStarts.pop_back();
    }
    // The attribute just ended, when it is a namespace declaration: with a
    // value of text only, one the parsers refuse gets its name encoded, as
    // the walk's XmlSink::EndAttribute does; one with a substituted value
    // can only be judged once written, so the template's records are
    // walked (real logs' declarations are literal).
    void CheckDeclaration() {
        // " name='" is the op at attrOp_; the value's text runs to the end.
        const std::size_t nameAt = attrAt_ + 1;
        const std::size_t nameLength = s_.ops[attrOp_].length - 3;
        const std::u16string_view name = std::u16string_view(s_.text).substr(nameAt, nameLength);
        if (name.substr(0, 5) != u"xmlns" || (name.size() > 5 && name[5] != u':')) return;
        if (attrSlot_) {
            failed = true;
            return;
        }
        if (!IsRefusedDeclaration(name, std::u16string_view(s_.text).substr(nameAt + nameLength + 2))) return;
        if (!RenameRefusedDeclaration(attrName_.chars, attrName_.count, attributes_, s_.piece)) {
            failed = true;
            return;
        }
        // Every op since holds text after the name: moved with it.
        const auto delta = static_cast<std::uint32_t>(s_.piece.size() - nameLength);
        s_.text.replace(nameAt, nameLength, s_.piece);
        s_.ops[attrOp_].length += delta;
        for (std::size_t k = attrOp_ + 1; k < s_.ops.size(); ++k) s_.ops[k].begin += delta;
    }
    // The text appended since `at` is literal text.
    void Lit(std::size_t at, bool real) {
        const auto begin = static_cast<std::uint32_t>(at);
        const auto length = static_cast<std::uint32_t>(s_.text.size() - at);
        // Literal text next to literal text of the same kind becomes one op.
        if (!s_.ops.empty() && s_.ops.back().kind == XmlOp::Literal && s_.ops.back().real == real &&
            s_.ops.back().begin + s_.ops.back().length == begin) {
            s_.ops.back().length += length;
        } else {
            XmlOp op;
            op.kind = XmlOp::Literal;
            op.real = real;
            op.begin = begin;
            op.length = length;
            s_.ops.push_back(op);
        }
    }

    XmlProgramBuilder::Scratch& s_;
    bool inAttribute_ = false;
    int depth_ = 0;
    int topElements_ = 0;
    bool topContent_ = false;
    // The attribute names of the open start tag, as written.
    std::vector<std::u16string> attributes_;
    // The open attribute: its stored name, whether a value is substituted
    // in it, its " name='" op and where that starts in s_.text.
    Name attrName_;
    bool attrSlot_ = false;
    std::size_t attrOp_ = 0, attrAt_ = 0;
};

}  // namespace

namespace {

using Scratch = XmlProgramBuilder::Scratch;

// A literal op for `t`, its text appended to s.text.
XmlOp Lit(Scratch& s, const char16_t* t, bool real) {
    XmlOp op;
    op.kind = XmlOp::Literal;
    op.real = real;
    op.begin = static_cast<std::uint32_t>(s.text.size());
    op.length = static_cast<std::uint32_t>(std::char_traits<char16_t>::length(t));
    s.text += t;
    return op;
}

// s.ops -> s.a: attributes made only of text become plain text (their
// start and the closing quote literals).
void InlineTextAttributes(Scratch& s) {
    const std::vector<XmlOp>& ops = s.ops;
    std::vector<XmlOp>& a = s.a;
    a.clear();
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind != XmlOp::AttributeStart) {
            a.push_back(ops[i]);
            continue;
        }
        std::size_t j = i + 1;
        bool sub = false;
        while (j < ops.size() && ops[j].kind != XmlOp::AttributeEnd) sub |= ops[j++].kind == XmlOp::Substitution;
        if (sub || j == ops.size()) {
            a.push_back(ops[i]);
            continue;
        }
        for (std::size_t k = i + 1; k < j; ++k) {
            XmlOp op = ops[k];
            op.real = false;  // attribute text is not element content
            a.push_back(op);
        }
        a.push_back(Lit(s, u"'", false));
        i = j;
    }
}

// s.framed: which elements of s.a hold a substitution of their own.
void MarkFramedElements(Scratch& s) {
    const std::vector<XmlOp>& a = s.a;
    std::vector<bool>& framed = s.framed;
    framed.assign(a.size(), false);
    std::vector<std::size_t>& open = s.openAt;
    open.clear();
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

// s.a -> s.b: elements without a substitution of their own lose their
// frame (they can be neither left out nor repeated): their ops become text.
void DropUnframedElements(Scratch& s) {
    const std::vector<XmlOp>& a = s.a;
    const std::vector<bool>& framed = s.framed;
    std::vector<XmlOp>& b = s.b;
    b.clear();
    std::vector<bool>& open = s.open;  // framed flag of each open element
    open.clear();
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
                if (!open.empty() && !open.back()) b.push_back(Lit(s, u">", false));
                else b.push_back(op);
                break;
            case XmlOp::CloseEmpty:
            case XmlOp::ElementEnd: {
                const bool f = open.empty() || open.back();
                if (!open.empty()) open.pop_back();
                if (f) {
                    b.push_back(op);
                } else if (op.kind == XmlOp::CloseEmpty) {
                    b.push_back(Lit(s, u"/>", false));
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

// s.b -> s.ops and s.text: neighbouring text joined into a fresh buffer,
// and each framed element's start tag carried by its ElementStart.
void JoinText(Scratch& s) {
    const std::vector<XmlOp>& b = s.b;
    const std::u16string& text = s.text;
    std::u16string& joined = s.joined;
    joined.clear();
    std::vector<XmlOp>& c = s.c;
    c.clear();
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
    s.text.swap(joined);
    s.ops.swap(c);
}

// An element that holds one substitution and nothing else, and an
// attribute whose value is one substitution, become one op each: most of a
// record's ops.
void FuseSubstitutions(Scratch& s) {
    const std::vector<XmlOp>& c = s.ops;
    std::vector<XmlOp>& fused = s.a;
    fused.clear();
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (i + 2 < c.size() && c[i].kind == XmlOp::ElementStart && c[i].closes &&
            c[i + 1].kind == XmlOp::Substitution && !c[i + 1].inAttribute && c[i + 2].kind == XmlOp::ElementEnd) {
            XmlOp op = c[i + 1];
            op.kind = XmlOp::SubstitutionElement;
            op.begin = c[i].begin;
            op.length = c[i].length;
            op.endBegin = c[i + 2].begin;
            op.endLength = c[i + 2].length;
            fused.push_back(op);
            i += 2;
            continue;
        }
        if (i + 3 < c.size() && c[i].kind == XmlOp::AttributeStart && c[i + 1].kind == XmlOp::Literal &&
            !c[i + 1].real && c[i + 2].kind == XmlOp::Substitution && c[i + 2].inAttribute &&
            c[i + 3].kind == XmlOp::AttributeEnd) {
            XmlOp op = c[i + 2];
            op.kind = XmlOp::SubstitutionAttribute;
            op.begin = c[i + 1].begin;
            op.length = c[i + 1].length;
            fused.push_back(op);
            i += 3;
            continue;
        }
        fused.push_back(c[i]);
    }
    s.ops.swap(fused);
}

// s.text8: the UTF-8 form of every op's text, for the UTF-8 run.
void EncodeTexts(Scratch& s) {
    s.text8.clear();
    auto utf8 = [&s](std::uint32_t begin, std::uint32_t length, std::uint32_t& begin8, std::uint32_t& length8) {
        begin8 = static_cast<std::uint32_t>(s.text8.size());
        AppendUtf16ToUtf8(std::u16string_view(s.text).substr(begin, length), s.text8);
        length8 = static_cast<std::uint32_t>(s.text8.size() - begin8);
    };
    for (XmlOp& op : s.ops) {
        switch (op.kind) {
            case XmlOp::SubstitutionElement:
                utf8(op.endBegin, op.endLength, op.endBegin8, op.endLength8);
                [[fallthrough]];
            case XmlOp::Literal: case XmlOp::ElementStart: case XmlOp::ElementEnd: case XmlOp::SubstitutionAttribute:
                utf8(op.begin, op.length, op.begin8, op.length8);
                break;
            default: break;
        }
    }
}

// Whether the text holds none of what a one-line rewrite of the output
// would change or read as markup: line breaks, tabs, '"' (a quote to a
// reader of the markup) and processing instructions.
bool PlainText(std::string_view t) {
    for (char c : t)
        if (c == '\n' || c == '\r' || c == '\t' || c == '"') return false;
    return t.find("<?") == std::string_view::npos;
}

// Shrinks a program to the few ops that need work at run time.
void Optimise(Scratch& s) {
    InlineTextAttributes(s);
    MarkFramedElements(s);
    DropUnframedElements(s);
    JoinText(s);
    FuseSubstitutions(s);
    EncodeTexts(s);
}

}  // namespace

const XmlProgram& XmlProgramBuilder::Compile(Bytes chunk, const TemplateDef& def, std::uint32_t& budget) {
    s_.text.clear();
    s_.text8.clear();
    s_.ops.clear();
    s_.nameStack.clear();
    s_.nameStarts.clear();
    s_.topSlots.clear();
    result_ = XmlProgram{};
    ProgramSink sink(s_);
    const bool ok = BudgetedWalk(chunk, sink, budget).WalkTemplateBody(def);
    if (!ok || sink.failed) return result_;
    Optimise(s_);
    result_.usable = true;
    result_.oneElement = sink.OneElement();
    result_.topSlots = s_.topSlots;
    result_.text = s_.text;
    result_.text8 = s_.text8;
    result_.ops = s_.ops;
    result_.plainText = PlainText(s_.text8);
    return result_;
}

}  // namespace evtx::detail
