#include "data_program.h"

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

void CompileDataProgram(const WalkProgram& walk, DataProgram& out) {
    out = DataProgram{};
    if (!walk.usable) return;
    struct Frame {
        Kind kind;
        int field;  // index into fields, or -1
    };
    std::vector<Frame> stack;
    std::vector<bool> dead;  // a UserData node that turned out to hold elements
    bool sawEvent = false, sawEventData = false, sawUserData = false;
    bool inAttribute = false, capturing = false;
    std::u16string attrText;
    auto fail = [&] { out = DataProgram{}; };
    auto field = [&]() -> DataField* {
        return !stack.empty() && stack.back().field >= 0 ? &out.fields[stack.back().field] : nullptr;
    };
    for (const WalkStep& s : walk.steps) {
        switch (s.kind) {
            case WalkStep::StartElement: {
                Kind kind = Kind::Other;
                if (stack.empty()) {
                    if (Is(s, "Event") && !sawEvent) {
                        kind = Kind::Event;
                        sawEvent = true;
                    }
                } else {
                    Frame& parent = stack.back();
                    if (parent.kind == Kind::EventDataItem) return fail();  // an element inside a Data item
                    if (parent.kind == Kind::UserDataNode) dead[parent.field] = true;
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
                    index = static_cast<int>(out.fields.size());
                    out.fields.emplace_back();
                    dead.push_back(false);
                    DataField& f = out.fields.back();
                    f.section = kind == Kind::EventDataItem ? DataItem::Section::EventData : DataItem::Section::UserData;
                    AppendUtf16Le(s.chars, s.count, f.element);
                }
                stack.push_back(Frame{kind, index});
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
                if (stack.empty()) return fail();
                if (DataField* f = field()) f->closesEmpty = s.kind == WalkStep::CloseEmpty;
                stack.pop_back();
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
                if ((inAttribute && capturing) || (!inAttribute && !stack.empty() && stack.back().kind != Kind::Other))
                    return fail();
                break;
            case WalkStep::Slot:
                if (inAttribute) {
                    if (capturing) return fail();  // a name from a value
                    break;
                }
                if (DataField* f = field()) {
                    if (f->fromSlot || !f->text.empty()) return fail();
                    f->fromSlot = true;
                    f->slot = s.index;
                    f->optional = s.optional;
                    out.checks.push_back(s.index);
                } else if (!stack.empty() && stack.back().kind != Kind::Other) {
                    out.checks.push_back(s.index);  // binary XML here could add items
                }
                break;
        }
    }
    if (!stack.empty()) return fail();
    std::vector<DataField> live;
    for (std::size_t i = 0; i < out.fields.size(); ++i)
        if (!dead[i]) live.push_back(std::move(out.fields[i]));
    out.fields.swap(live);
    out.usable = true;
}

bool RunDataProgram(const DataProgram& program, const std::vector<Value>& values, DataItemsSink& sink) {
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
            if (v.IsNull() && f.optional && !f.closesEmpty) continue;
        }
        DataItem& item = sink.AddItem(f.section);
        item.hasName = f.hasName;
        item.name = f.name;
        item.element = f.element;
        if (f.fromSlot) {
            item.value.clear();
            AppendValueText(v, item.value);
        } else {
            item.value = f.text;
        }
    }
    return true;
}

}  // namespace evtx::detail
