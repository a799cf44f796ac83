#include "values/data_program.h"

#include <algorithm>
#include "binxml/absent.h"
#include "values/data_kind.h"

#include "evtx/render.h"
#include "evtx/utf.h"

namespace evtx::detail {
namespace {

using Kind = DataKind;

bool Is(const WalkStep& s, const char* ascii) {
    Name n{s.chars, static_cast<std::uint16_t>(s.count)};
    return n.Is(ascii);
}

bool IsItem(Kind k) { return k == Kind::EventDataItem || k == Kind::UserDataNode; }

}  // namespace

// The walk's steps read as a state machine over the element stack: which
// elements are Data items (EventData's children, UserData's leaves), the
// Name attribute and the text or slot of each, and the slots whose values
// could change that structure.  Fields go into the builder's buffers.
class DataProgramBuilder::FieldWalk {
public:
    explicit FieldWalk(DataProgramBuilder& b) : b_(b) {}

    // False when the template's items cannot be read by fields.
    bool Step(const WalkStep& s) {
        switch (s.kind) {
            case WalkStep::StartElement: return StartElement(s);
            case WalkStep::StartAttribute: StartAttribute(s); return true;
            case WalkStep::EndAttribute: EndAttribute(); return true;
            case WalkStep::CloseStart:
            case WalkStep::ProcessingInstruction: return true;
            case WalkStep::CloseEmpty:
            case WalkStep::EndElement: return EndElement(s.kind == WalkStep::CloseEmpty);
            case WalkStep::Text:
            case WalkStep::CData:
            case WalkStep::CharRef:
            case WalkStep::EntityRef: return Text(s);
            case WalkStep::Value: return Value();
            case WalkStep::Slot: return Slot(s);
        }
        return true;
    }
    // Every element the walk opened was closed.
    bool Closed() const { return depth_ == 0; }

private:
    struct Frame {
        Kind kind;
        int field;  // index into fields_, or -1
    };

    Field* Current() {
        return depth_ > 0 && stack_[depth_ - 1].field >= 0 ? &b_.fields_[stack_[depth_ - 1].field] : nullptr;
    }
    // In an element that counts for the items (Event, EventData, UserData, an item).
    bool InCountedElement() const { return depth_ > 0 && stack_[depth_ - 1].kind != Kind::Other; }

    // What an element named as `s` is, under the current one; false when it
    // may not stand there (inside a Data item).
    bool KindOf(const WalkStep& s, Kind& kind) {
        kind = Kind::Other;
        if (depth_ == 0) {
            if (Is(s, "Event") && !sawEvent_) {
                kind = Kind::Event;
                sawEvent_ = true;
            }
            return true;
        }
        Frame& parent = stack_[depth_ - 1];
        if (parent.kind == Kind::EventDataItem) return false;  // an element inside a Data item
        if (parent.kind == Kind::UserDataNode) b_.fields_[parent.field].dead = true;
        kind = ChildKind(parent.kind, [&](const char* n) { return Is(s, n); }, sawEventData_, sawUserData_);
        return true;
    }

    // A new field for the item element `s`; its index.
    int NewField(const WalkStep& s, Kind kind) {
        const int index = static_cast<int>(b_.count_);
        if (b_.count_ == b_.fields_.size()) b_.fields_.emplace_back();
        Field& f = b_.fields_[b_.count_++];
        // Reused from an earlier template: its strings keep their buffers.
        f.hasName = f.fromSlot = f.optional = f.closesEmpty = f.dead = false;
        f.slot = 0;
        f.name.clear();
        f.element.clear();
        f.text.clear();
        f.section = kind == Kind::EventDataItem ? DataItem::Section::EventData : DataItem::Section::UserData;
        AppendUtf16Le(s.chars, s.count, f.element);
        return index;
    }

    bool StartElement(const WalkStep& s) {
        Kind kind;
        if (!KindOf(s, kind)) return false;
        const int index = IsItem(kind) ? NewField(s, kind) : -1;
        if (depth_ == std::size(stack_)) return false;
        stack_[depth_++] = Frame{kind, index};
        return true;
    }

    void StartAttribute(const WalkStep& s) {
        inAttribute_ = true;
        capturing_ = Current() && Is(s, "Name");
        b_.attrText_.clear();
    }

    void EndAttribute() {
        if (capturing_) {
            Current()->hasName = true;
            Current()->name = b_.attrText_;
        }
        inAttribute_ = capturing_ = false;
    }

    bool EndElement(bool empty) {
        if (depth_ == 0) return false;
        if (Field* f = Current()) f->closesEmpty = empty;
        --depth_;
        return true;
    }

    // Text, CDATA, a character or entity reference: into the Name being
    // read, or the current item's text.
    bool Text(const WalkStep& s) {
        std::u16string* target = inAttribute_ && capturing_ ? &b_.attrText_ : nullptr;
        if (!inAttribute_ && Current()) {
            if (Current()->fromSlot) return false;  // text beside a value
            target = &Current()->text;
        }
        if (target) AppendStepText(s, *target);
        return true;
    }

    static void AppendStepText(const WalkStep& s, std::u16string& target) {
        if (s.kind == WalkStep::CharRef) {
            target.push_back(char16_t(s.index));
        } else if (s.kind == WalkStep::EntityRef) {
            Name n{s.chars, static_cast<std::uint16_t>(s.count)};
            if (n.Is("amp")) target.push_back(u'&');
            else if (n.Is("lt")) target.push_back(u'<');
            else if (n.Is("gt")) target.push_back(u'>');
            else if (n.Is("quot")) target.push_back(u'"');
            else if (n.Is("apos")) target.push_back(u'\'');
            else {
                target.push_back(u'&');
                n.AppendTo(target);
                target.push_back(u';');
            }
        } else {
            AppendUtf16Le(s.chars, s.count, target);
        }
    }

    // A value the template holds itself, where it counts: left to the replay.
    bool Value() const { return !((inAttribute_ && capturing_) || (!inAttribute_ && InCountedElement())); }

    bool Slot(const WalkStep& s) {
        if (inAttribute_) return !capturing_;  // a name from a value
        if (Field* f = Current()) {
            if (f->fromSlot || !f->text.empty()) return false;
            f->fromSlot = true;
            f->slot = s.index;
            f->optional = s.optional;
            b_.checks_.push_back(s.index);
        } else if (InCountedElement()) {
            b_.checks_.push_back(s.index);  // binary XML here could add items
        }
        return true;
    }

    DataProgramBuilder& b_;
    // Element depth in a walk is capped by the walker's limits.
    Frame stack_[Limits{}.maxElementDepth + 1];
    std::size_t depth_ = 0;
    bool sawEvent_ = false, sawEventData_ = false, sawUserData_ = false;
    bool inAttribute_ = false, capturing_ = false;
};

const DataProgram& DataProgramBuilder::Compile(const WalkProgram& walk) {
    result_ = DataProgram{};
    count_ = 0;
    checks_.clear();
    if (!walk.usable) return result_;
    FieldWalk fields(*this);
    for (const WalkStep& s : walk.steps)
        if (!fields.Step(s)) return result_ = DataProgram{};
    if (!fields.Closed()) return result_ = DataProgram{};
    Flatten();
    return result_;
}

void DataProgramBuilder::Flatten() {
    // The live fields as views, and every slot they and the checks read.
    views_.clear();
    for (std::size_t i = 0; i < count_; ++i) {
        const Field& f = fields_[i];
        if (f.dead) continue;
        views_.push_back(DataField{f.section, f.hasName, f.fromSlot, f.optional, f.closesEmpty, f.slot, f.name,
                                   f.element, f.text});
    }
    slots_.assign(checks_.begin(), checks_.end());
    for (const DataField& f : views_)
        if (f.fromSlot) slots_.push_back(f.slot);
    std::sort(slots_.begin(), slots_.end());
    slots_.erase(std::unique(slots_.begin(), slots_.end()), slots_.end());
    result_.usable = true;
    result_.fields = views_;
    result_.checks = checks_;
    result_.slots = slots_;
}

bool RunDataProgram(const DataProgram& program, const std::vector<Value>& values, DataItemsSink& sink,
                    bool deferValues) {
    for (std::uint16_t slot : program.checks) {
        if (slot >= values.size()) continue;
        const Value& v = values[slot];
        if (v.isArray || (v.type == ValueType::BinXml && v.size > 0)) return false;
    }
    for (const DataField& f : program.fields) {
        Value v;
        if (f.fromSlot) {
            if (f.slot < values.size()) v = values[f.slot];
            if (v.type == ValueType::BinXml) v = Value{};  // empty binary XML: no value
            // An element whose only content is an absent value is left out.
            if (IsAbsent(v, f.optional) && !f.closesEmpty) continue;
        }
        DataItem& item = sink.AddItem(f.section);
        item.hasName = f.hasName;
        if (deferValues) {
            sink.BorrowNames(f.name, f.element);
        } else {
            item.name = f.name;
            item.element = f.element;
        }
        if (f.fromSlot) {
            if (deferValues) {
                sink.DeferValue(v);
            } else {
                item.value.clear();
                AppendValueText(v, item.value);
            }
        } else {
            item.value = f.text;
        }
    }
    return true;
}

}  // namespace evtx::detail
