// Collects the Data items of one event (the children of EventData, the
// leaf elements of UserData) in one walk, without building the event's
// element tree.  Same rules as the XML renderer: an element whose only
// content is an absent optional value is left out, arrays repeat their
// element, entity and character references are decoded.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "binxml/binxml.h"
#include "evtx/record.h"
#include "values/data_kind.h"

namespace evtx::detail {

class DataItemsSink final : public Sink {
public:
    DataItemsSink() = default;
    // EventData items, then UserData items.
    std::vector<DataItem> Take();
    // The items found so far, valid until Reset; Reset makes the sink ready
    // for the next event and keeps its buffers, so that reading many
    // events allocates once.
    std::span<const DataItem> EventDataItems() const { return {eventData_.data(), eventDataCount_}; }
    std::span<const DataItem> UserDataItems() const { return {userData_.data(), userDataCount_}; }
    void Reset();
    // A new item of `section`, after the others (its strings keep their
    // buffers from an earlier event).
    DataItem& AddItem(DataItem::Section section);
    // The item just added takes its text from `v` when it is first asked
    // for (ValueOf); until then its `value` is empty.
    void DeferValue(const Value& v);
    // The item just added has these name and element (text a compiled
    // template keeps), seen through NameOf and ElementOf, not copied: its
    // own `name` and `element` stay empty.
    void BorrowNames(std::u16string_view name, std::u16string_view element);
    // Item `i` of its section's list with its text worked out.
    const std::u16string& ValueOf(DataItem::Section section, std::size_t i);
    // The value item `i`'s text is still to come from, or null when its
    // text is worked out already (or is no one value).
    const Value* PendingValue(DataItem::Section section, std::size_t i) const;
    std::u16string_view NameOf(DataItem::Section section, std::size_t i) const;
    std::u16string_view ElementOf(DataItem::Section section, std::size_t i) const;

    void StartElement(const Name& name) override;
    void StartAttribute(const Name& name) override;
    void EndAttribute() override;
    void CloseStart() override {}
    void CloseEmpty() override { Finish(false); }
    void EndElement() override { Finish(true); }
    void Text(const std::uint8_t* utf16, std::size_t chars) override;
    void Substitution(const Value& v, bool optional) override;
    void CData(const std::uint8_t* utf16, std::size_t chars) override { Text(utf16, chars); }
    void CharRef(std::uint16_t c) override;
    void EntityRef(const Name& name) override;
    void ProcessingInstruction(const Name&, const std::uint8_t*, std::size_t) override {}

private:
    using Kind = DataKind;
    struct Frame {
        Kind kind = Kind::Other;
        bool real = false, absent = false, hasChild = false, hasArray = false;
        bool hasName = false;
        std::u16string element, name, text;
        std::vector<std::u16string> arrayItems;
    };
    bool Item() const;
    std::u16string* Target();
    void Finish(bool ended);
    Frame& Top() { return frames_[depth_ - 1]; }
    const Frame& Top() const { return frames_[depth_ - 1]; }

    // The open elements are frames_[0, depth_); frames past it keep their
    // buffers for reuse, as do items past the counts.
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    std::vector<DataItem> eventData_, userData_;
    // Per item of each list: the value its text is still to come from.
    struct Deferred {
        bool pending = false;
        bool borrowed = false;  // name and element are the views below
        Value value;
        std::u16string_view name, element;
    };
    // The item added last and its deferred slot.
    std::pair<DataItem&, Deferred&> LastAdded();
    std::vector<Deferred> eventDataDeferred_, userDataDeferred_;
    DataItem::Section lastSection_ = DataItem::Section::EventData;
    std::size_t eventDataCount_ = 0, userDataCount_ = 0;
    bool sawEvent_ = false, sawEventData_ = false, sawUserData_ = false;
    bool inAttribute_ = false, capturing_ = false, attrReal_ = false, attrAbsent_ = false;
    std::u16string attrText_;
};

}  // namespace evtx::detail
