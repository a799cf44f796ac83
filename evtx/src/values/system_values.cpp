// Compiling a template's System element into a map from system property
// to substitution slot or constant (see system_values.h).
#include "values/system_values.h"

#include <algorithm>

#include "evtx/render.h"

namespace evtx::detail {

namespace {

// Walks a template body and notes, for each system property, where its
// value comes from.
using Source = SystemMapBuilder::Source;

class CompileSink final : public Sink {
public:
    CompileSink(SystemMapBuilder::Map& t, SystemMapBuilder::Scratch& s) : t_(t), names_(s.names), attribute_(s.attribute), text_(s.text) {}

    void StartElement(const Name& name) override {
        Piece();  // an element inside a property's text makes it complex
        ++depth_;
        // Only the first three levels matter: Event, System, a property.
        if (depth_ <= names_.size()) {
            names_[depth_ - 1].clear();
            name.AppendTo(names_[depth_ - 1]);
        }
        if (depth_ == 2 && names_[0] == u"Event" && names_[1] == u"System") {
            if (!t_.hasSystem) inSystem_ = true;
            t_.hasSystem = true;
        }
        BeginElementText();
    }
    void StartAttribute(const Name& name) override {
        EndElementText(false);
        attribute_.clear();
        name.AppendTo(attribute_);
        current_ = inSystem_ && depth_ == 3 ? PropertyOfAttribute(names_[2], attribute_) : -1;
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
        current_ = inSystem_ && depth_ == 3 ? PropertyOfElement(names_[2]) : -1;
        elementProp_ = current_;
        Begin();
    }
    void EndElementText(bool commit) {
        if (commit && elementProp_ >= 0 && current_ == elementProp_) Commit();
        current_ = -1;
    }
    void Commit() {
        if (current_ < 0) return;
        SystemMapBuilder::Prop& p = t_.props[current_];
        if (p.source != Source::Absent) {  // first occurrence wins
            current_ = -1;
            return;
        }
        if (complex_) {
            p.source = Source::Complex;
        } else if (hasSlot_) {
            p.source = Source::Slot;
            p.slot = slot_;
        } else if (hasText_) {
            Value v = ConvertTextToProperty(SystemProperty(current_), text_, t_.constants);
            if (!v.IsNull()) {
                p.source = Source::Constant;
                p.constant = v;
            }
        }
        current_ = -1;
    }
    void Pop() {
        if (elementProp_ >= 0 && current_ == elementProp_) Commit();
        current_ = -1;
        elementProp_ = -1;
        if (depth_ == 2 && inSystem_) inSystem_ = false;
        if (depth_) --depth_;
        // Text after a child element continues the parent's content; it
        // never maps to a property (System's children hold no elements).
    }

    SystemMapBuilder::Map& t_;
    std::array<std::u16string, 3>& names_;
    std::u16string& attribute_;
    std::u16string& text_;
    std::size_t depth_ = 0;
    bool inSystem_ = false;
    int current_ = -1;
    int elementProp_ = -1;
    bool hasText_ = false, hasSlot_ = false, complex_ = false;
    std::uint16_t slot_ = 0;
};

}  // namespace

bool SystemMapBuilder::Compile(Bytes chunk, const TemplateDef& def, std::string& error, std::uint32_t& budget) {
    map_.hasSystem = map_.simple = false;
    map_.props = {};
    map_.slots.clear();
    map_.constants = OwnedBytes{};
    CompileSink sink(map_, scratch_);
    BudgetedWalk walker(chunk, sink, budget);
    const bool ok = walker.WalkTemplateBody(def);
    if (!ok) {
        error = walker.error();
        map_.props = {};
        map_.base = {};
        map_.hasSystem = false;
        return false;
    }
    map_.simple = map_.hasSystem;
    for (int i = 0; i < kSystemPropertyCount; ++i) {
        const auto& p = map_.props[i];
        if (p.source == Source::Complex) map_.simple = false;
        if (p.source == Source::Slot) map_.slots.push_back({p.slot, std::uint8_t(i)});
        map_.base[i] = p.source == Source::Constant ? p.constant : Value{};
    }
    std::sort(map_.slots.begin(), map_.slots.end());
    return true;
}

}  // namespace evtx::detail
