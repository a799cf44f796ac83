// Compiling a template's System element into a map from system property
// to substitution slot or constant (see system_values.h).
#include "system_values.h"

#include <algorithm>

#include "evtx/render.h"

namespace evtx::detail {

namespace {

// Walks a template body and notes, for each system property, where its
// value comes from.
class CompileSink final : public Sink {
public:
    explicit CompileSink(CompiledTemplate& t) : t_(t) {}

    void StartElement(const Name& name) override {
        Piece();  // an element inside a property's text makes it complex
        std::u16string n;
        name.AppendTo(n);
        path_.push_back(std::move(n));
        if (path_.size() == 2 && path_[0] == u"Event" && path_[1] == u"System") {
            if (!t_.hasSystem) inSystem_ = true;
            t_.hasSystem = true;
        }
        BeginElementText();
    }
    void StartAttribute(const Name& name) override {
        EndElementText(false);
        std::u16string a;
        name.AppendTo(a);
        current_ = inSystem_ && path_.size() == 3 ? PropertyOfAttribute(path_[2], a) : -1;
        Begin();
    }
    void EndAttribute() override { Commit(); }
    void CloseStart() override { BeginElementText(); }
    void CloseEmpty() override { Pop(); }
    void EndElement() override { Pop(); }
    void Text(const std::uint8_t* utf16, std::size_t chars) override {
        if (current_ < 0) return;
        for (std::size_t i = 0; i < chars; ++i) text_.push_back(char16_t(utf16[2 * i] | (utf16[2 * i + 1] << 8)));
        hasText_ = true;
    }
    void Substitution(const Value& v, bool) override {
        // A substitution with a value inside a template body belongs to a
        // template nested in it: its value is fixed, like text.
        if (current_ < 0) return;
        v.isArray ? Piece() : AppendValueText(v, text_);
        hasText_ = true;
    }
    void Slot(std::uint16_t index, std::uint8_t type, bool) override {
        if (current_ < 0) return;
        if (hasSlot_ || hasText_ || (type & 0x7f) == 0x21) complex_ = true;
        hasSlot_ = true;
        slot_ = index;
    }
    void CData(const std::uint8_t* utf16, std::size_t chars) override { Text(utf16, chars); }
    void CharRef(std::uint16_t c) override {
        if (current_ < 0) return;
        text_.push_back(char16_t(c));
        hasText_ = true;
    }
    void EntityRef(const Name& name) override {
        if (current_ < 0) return;
        if (name.Is("amp")) text_.push_back(u'&');
        else if (name.Is("lt")) text_.push_back(u'<');
        else if (name.Is("gt")) text_.push_back(u'>');
        else if (name.Is("quot")) text_.push_back(u'"');
        else if (name.Is("apos")) text_.push_back(u'\'');
        else complex_ = true;
        hasText_ = true;
    }
    void ProcessingInstruction(const Name&, const std::uint8_t*, std::size_t) override { Piece(); }

private:
    void Piece() {
        if (current_ >= 0) complex_ = true;
    }
    void Begin() {
        text_.clear();
        hasText_ = hasSlot_ = complex_ = false;
    }
    void BeginElementText() {
        current_ = inSystem_ && path_.size() == 3 ? PropertyOfElement(path_[2]) : -1;
        elementProp_ = current_;
        Begin();
    }
    void EndElementText(bool commit) {
        if (commit && elementProp_ >= 0 && current_ == elementProp_) Commit();
        current_ = -1;
    }
    void Commit() {
        if (current_ < 0) return;
        CompiledTemplate::Prop& p = t_.props[current_];
        if (p.source != CompiledTemplate::Source::Absent) {  // first occurrence wins
            current_ = -1;
            return;
        }
        if (complex_) {
            p.source = CompiledTemplate::Source::Complex;
        } else if (hasSlot_) {
            p.source = CompiledTemplate::Source::Slot;
            p.slot = slot_;
        } else if (hasText_) {
            Value v = ConvertTextToProperty(SystemProperty(current_), text_, t_.constants);
            if (!v.IsNull()) {
                p.source = CompiledTemplate::Source::Constant;
                p.constant = v;
            }
        }
        current_ = -1;
    }
    void Pop() {
        if (elementProp_ >= 0 && current_ == elementProp_) Commit();
        current_ = -1;
        elementProp_ = -1;
        if (path_.size() == 2 && inSystem_) inSystem_ = false;
        if (!path_.empty()) path_.pop_back();
        // Text after a child element continues the parent's content; it
        // never maps to a property (System's children hold no elements).
    }

    CompiledTemplate& t_;
    std::vector<std::u16string> path_;
    bool inSystem_ = false;
    int current_ = -1;
    int elementProp_ = -1;
    std::u16string text_;
    bool hasText_ = false, hasSlot_ = false, complex_ = false;
    std::uint16_t slot_ = 0;
};

}  // namespace

bool CompileTemplate(Bytes chunk, const TemplateDef& def, CompiledTemplate& out, std::string& error,
                     std::uint32_t& budget) {
    out.def = def;
    CompileSink sink(out);
    Limits limits;
    if (budget < limits.maxTokens) limits.maxTokens = budget;
    Walker walker(chunk, sink, limits);
    const bool ok = walker.WalkTemplateBody(def);
    budget -= walker.tokens() < budget ? walker.tokens() : budget;
    if (!ok) {
        error = walker.error();
        return false;
    }
    out.simple = out.hasSystem;
    out.slots.clear();
    for (int i = 0; i < kSystemPropertyCount; ++i) {
        const auto& p = out.props[i];
        if (p.source == CompiledTemplate::Source::Complex) out.simple = false;
        if (p.source == CompiledTemplate::Source::Slot) out.slots.emplace_back(p.slot, std::uint8_t(i));
        out.base[i] = p.source == CompiledTemplate::Source::Constant ? p.constant : Value{};
    }
    std::sort(out.slots.begin(), out.slots.end());
    return true;
}

}  // namespace evtx::detail
