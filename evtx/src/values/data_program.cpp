#include "values/data_program.h"

#include <algorithm>
#include "binxml/absent.h"

#include "evtx/render.h"
#include "evtx/utf.h"

namespace evtx::detail {
namespace {

enum class Kind : unsigned char { Other, Event, EventData, UserData, EventDataItem, UserDataNode };

bool Is(const WalkStep& s, const char* ascii) {
    Name n{s.chars, static_cast<std::uint16_t>(s.count)};
    return n.Is(ascii);
}

bool IsItem(Kind k) { return k == Kind::EventDataItem || k == Kind::UserDataNode; }

}  // namespace

const DataProgram& DataProgramBuilder::Compile(const WalkProgram& walk) {
    result_ = DataProgram{};
    count_ = 0;
    checks_.clear();
    if (!walk.usable) return result_;
    struct Frame {
        Kind kind;
        int field;  // index into fields_, or -1
    };
    // Element depth in a walk is capped by the walker's limits.
    Frame stackBuf[Limits{}.maxElementDepth + 1];
    std::size_t depth = 0;
    bool sawEvent = false, sawEventData = false, sawUserData = false;
    bool inAttribute = false, capturing = false;
    std::u16string& attrText = attrText_;
    auto fail = [&]() -> const DataProgram& { return result_ = DataProgram{}; };
    auto field = [&]() -> Field* {
        return depth > 0 && stackBuf[depth - 1].field >= 0 ? &fields_[stackBuf[depth - 1].field] : nullptr;
    };
    for (const WalkStep& s : walk.steps) {
        switch (s.kind) {
            case WalkStep::StartElement: {
                Kind kind = Kind::Other;
                if (depth == 0) {
                    if (Is(s, "Event") && !sawEvent) {
                        kind = Kind::Event;
                        sawEvent = true;
                    }
                } else {
                    Frame& parent = stackBuf[depth - 1];
                    if (parent.kind == Kind::EventDataItem) return fail();  // an element inside a Data item
                    if (parent.kind == Kind::UserDataNode) fields_[parent.field].dead = true;
                    switch (parent.kind) {
                        case Kind::Event:
                            if (Is(s, "EventData") && !sawEventData) {
                                kind = Kind::EventData;
                                sawEventData = true;
                            } else if (Is(s, "UserData") && !sawUserData) {
                                kind = Kind::UserData;
                                sawUserData = true;
                            }
                            break;
                        case Kind::EventData: kind = Kind::EventDataItem; break;
                        case Kind::UserData:
                        case Kind::UserDataNode: kind = Kind::UserDataNode; break;
                        default: break;
                    }
                }
                int index = -1;
                if (IsItem(kind)) {
                    index = static_cast<int>(count_);
                    if (count_ == fields_.size()) fields_.emplace_back();
                    Field& f = fields_[count_++];
                    // Reused from an earlier template: its strings keep their buffers.
                    f.hasName = f.fromSlot = f.optional = f.closesEmpty = f.dead = false;
                    f.slot = 0;
                    f.name.clear();
                    f.element.clear();
                    f.text.clear();
                    f.section = kind == Kind::EventDataItem ? DataItem::Section::EventData : DataItem::Section::UserData;
                    AppendUtf16Le(s.chars, s.count, f.element);
                }
                if (depth == std::size(stackBuf)) return fail();
                stackBuf[depth++] = Frame{kind, index};
                break;
            }
            case WalkStep::StartAttribute:
                inAttribute = true;
                capturing = field() && Is(s, "Name");
                attrText.clear();
                break;
            case WalkStep::EndAttribute:
                if (capturing) {
                    field()->hasName = true;
                    field()->name = attrText;
                }
                inAttribute = capturing = false;
                break;
            case WalkStep::CloseStart:
                break;
            case WalkStep::CloseEmpty:
            case WalkStep::EndElement:
                if (depth == 0) return fail();
                if (Field* f = field()) f->closesEmpty = s.kind == WalkStep::CloseEmpty;
                --depth;
                break;
            case WalkStep::Text:
            case WalkStep::CData:
            case WalkStep::CharRef:
            case WalkStep::EntityRef: {
                std::u16string* target = inAttribute ? (capturing ? &attrText : nullptr) : nullptr;
                if (!inAttribute && field()) {
                    if (field()->fromSlot) return fail();  // text beside a value
                    target = &field()->text;
                }
                if (!target) break;
                if (s.kind == WalkStep::CharRef) {
                    target->push_back(char16_t(s.index));
                } else if (s.kind == WalkStep::EntityRef) {
                    Name n{s.chars, static_cast<std::uint16_t>(s.count)};
                    if (n.Is("amp")) target->push_back(u'&');
                    else if (n.Is("lt")) target->push_back(u'<');
                    else if (n.Is("gt")) target->push_back(u'>');
                    else if (n.Is("quot")) target->push_back(u'"');
                    else if (n.Is("apos")) target->push_back(u'\'');
                    else {
                        target->push_back(u'&');
                        n.AppendTo(*target);
                        target->push_back(u';');
                    }
                } else {
                    AppendUtf16Le(s.chars, s.count, *target);
                }
                break;
            }
            case WalkStep::ProcessingInstruction:
                break;
            case WalkStep::Value:
                // A value the template holds itself, where it counts: left to the replay.
                if ((inAttribute && capturing) || (!inAttribute && depth > 0 && stackBuf[depth - 1].kind != Kind::Other))
                    return fail();
                break;
            case WalkStep::Slot:
                if (inAttribute) {
                    if (capturing) return fail();  // a name from a value
                    break;
                }
                if (Field* f = field()) {
                    if (f->fromSlot || !f->text.empty()) return fail();
                    f->fromSlot = true;
                    f->slot = s.index;
                    f->optional = s.optional;
                    checks_.push_back(s.index);
                } else if (depth > 0 && stackBuf[depth - 1].kind != Kind::Other) {
                    checks_.push_back(s.index);  // binary XML here could add items
                }
                break;
        }
    }
    if (depth != 0) return fail();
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
    return result_;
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
