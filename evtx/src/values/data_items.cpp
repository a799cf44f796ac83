#include "values/data_items.h"

#include <utility>

#include "binxml/absent.h"

#include "evtx/render.h"
#include "evtx/utf.h"
#include "values/value_decode.h"

namespace evtx::detail {

std::vector<DataItem> DataItemsSink::Take() {
    std::vector<DataItem> out;
    out.reserve(eventDataCount_ + userDataCount_);
    for (std::size_t i = 0; i < eventDataCount_; ++i) out.push_back(std::move(eventData_[i]));
    for (std::size_t i = 0; i < userDataCount_; ++i) out.push_back(std::move(userData_[i]));
    Reset();
    return out;
}

void DataItemsSink::Reset() {
    depth_ = 0;
    eventDataCount_ = userDataCount_ = 0;
    sawEvent_ = sawEventData_ = sawUserData_ = false;
    inAttribute_ = capturing_ = attrReal_ = attrAbsent_ = false;
    attrText_.clear();
    stop = false;
}

DataItem& DataItemsSink::AddItem(DataItem::Section section) {
    const bool eventData = section == DataItem::Section::EventData;
    auto& list = eventData ? eventData_ : userData_;
    auto& deferred = eventData ? eventDataDeferred_ : userDataDeferred_;
    std::size_t& count = eventData ? eventDataCount_ : userDataCount_;
    if (count == list.size()) list.emplace_back();
    if (count < deferred.size()) deferred[count].pending = deferred[count].borrowed = false;
    lastSection_ = section;
    DataItem& item = list[count++];
    item.section = section;
    return item;
}

std::pair<DataItem&, DataItemsSink::Deferred&> DataItemsSink::LastAdded() {
    const bool eventData = lastSection_ == DataItem::Section::EventData;
    auto& list = eventData ? eventData_ : userData_;
    auto& deferred = eventData ? eventDataDeferred_ : userDataDeferred_;
    const std::size_t i = (eventData ? eventDataCount_ : userDataCount_) - 1;
    if (deferred.size() < list.size()) deferred.resize(list.size());
    return {list[i], deferred[i]};
}

void DataItemsSink::DeferValue(const Value& v) {
    auto [item, deferred] = LastAdded();
    deferred.pending = true;
    deferred.value = v;
    item.value.clear();
}

void DataItemsSink::BorrowNames(std::u16string_view name, std::u16string_view element) {
    auto [item, deferred] = LastAdded();
    deferred.borrowed = true;
    deferred.name = name;
    deferred.element = element;
    item.name.clear();
    item.element.clear();
}

std::u16string_view DataItemsSink::NameOf(DataItem::Section section, std::size_t i) const {
    const bool eventData = section == DataItem::Section::EventData;
    const auto& deferred = eventData ? eventDataDeferred_ : userDataDeferred_;
    if (i < deferred.size() && deferred[i].borrowed) return deferred[i].name;
    return (eventData ? eventData_ : userData_)[i].name;
}

std::u16string_view DataItemsSink::ElementOf(DataItem::Section section, std::size_t i) const {
    const bool eventData = section == DataItem::Section::EventData;
    const auto& deferred = eventData ? eventDataDeferred_ : userDataDeferred_;
    if (i < deferred.size() && deferred[i].borrowed) return deferred[i].element;
    return (eventData ? eventData_ : userData_)[i].element;
}

const std::u16string& DataItemsSink::ValueOf(DataItem::Section section, std::size_t i) {
    const bool eventData = section == DataItem::Section::EventData;
    DataItem& item = (eventData ? eventData_ : userData_)[i];
    auto& deferred = eventData ? eventDataDeferred_ : userDataDeferred_;
    if (i < deferred.size() && deferred[i].pending) {
        deferred[i].pending = false;
        AppendValueText(deferred[i].value, item.value);
    }
    return item.value;
}

const Value* DataItemsSink::PendingValue(DataItem::Section section, std::size_t i) const {
    const auto& deferred = section == DataItem::Section::EventData ? eventDataDeferred_ : userDataDeferred_;
    return i < deferred.size() && deferred[i].pending ? &deferred[i].value : nullptr;
}

bool DataItemsSink::Item() const {
    return depth_ > 0 && (Top().kind == Kind::EventDataItem || Top().kind == Kind::UserDataNode);
}

std::u16string* DataItemsSink::Target() {
    if (inAttribute_) return capturing_ ? &attrText_ : nullptr;
    return Item() ? &Top().text : nullptr;
}

void DataItemsSink::StartElement(const Name& name) {
    Kind kind = Kind::Other;
    if (depth_ == 0) {
        if (name.Is("Event") && !sawEvent_) {
            kind = Kind::Event;
            sawEvent_ = true;
        }
    } else {
        Frame& parent = Top();
        parent.real = true;
        parent.hasChild = true;
        kind = ChildKind(parent.kind, [&](const char* n) { return name.Is(n); }, sawEventData_, sawUserData_);
    }
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.kind = kind;
    f.real = f.absent = f.hasChild = f.hasArray = f.hasName = false;
    f.element.clear();
    f.name.clear();
    f.text.clear();
    f.arrayItems.clear();
    if (kind == Kind::EventDataItem || kind == Kind::UserDataNode) name.AppendTo(f.element);
}

void DataItemsSink::StartAttribute(const Name& name) {
    inAttribute_ = true;
    capturing_ = Item() && name.Is("Name");
    attrReal_ = attrAbsent_ = false;
    attrText_.clear();
}

void DataItemsSink::EndAttribute() {
    if (capturing_ && !LeftOut(attrAbsent_, attrReal_)) {
        Top().hasName = true;
        Top().name = attrText_;
    }
    inAttribute_ = capturing_ = false;
}

void DataItemsSink::Text(const std::uint8_t* utf16, std::size_t chars) {
    if (std::u16string* t = Target()) {
        AppendUtf16Le(utf16, chars, *t);
        if (inAttribute_) attrReal_ = true;
        else Top().real = true;
    } else if (!inAttribute_ && depth_ > 0) {
        Top().real = true;
    }
}

void DataItemsSink::Substitution(const Value& v, bool optional) {
    const bool absent = IsAbsent(v, optional);
    if (inAttribute_) {
        if (!capturing_) return;
        if (absent) {
            attrAbsent_ = true;
            return;
        }
        attrReal_ = true;
        AppendValueText(v, attrText_);
        return;
    }
    if (depth_ == 0) return;
    Frame& f = Top();
    if (absent) {
        f.absent = true;
        return;
    }
    f.real = true;
    if (!Item()) return;
    if (!v.isArray) {
        AppendValueText(v, f.text);
        return;
    }
    f.hasArray = true;
    ForEachArrayItem(v, [&](const Value& item) {
        if (f.arrayItems.size() >= 4096) return;
        std::u16string s;
        AppendValueText(item, s);
        f.arrayItems.push_back(std::move(s));
    });
    if (!f.arrayItems.empty()) f.text.append(f.arrayItems[0]);
}

void DataItemsSink::CharRef(std::uint16_t c) {
    if (std::u16string* t = Target()) t->push_back(char16_t(c));
    if (inAttribute_) attrReal_ = true;
    else if (depth_ > 0) Top().real = true;
}

void DataItemsSink::EntityRef(const Name& name) {
    if (std::u16string* t = Target()) {
        if (name.Is("amp")) t->push_back(u'&');
        else if (name.Is("lt")) t->push_back(u'<');
        else if (name.Is("gt")) t->push_back(u'>');
        else if (name.Is("quot")) t->push_back(u'"');
        else if (name.Is("apos")) t->push_back(u'\'');
        else {
            t->push_back(u'&');
            name.AppendTo(*t);
            t->push_back(u';');
        }
    }
    if (inAttribute_) attrReal_ = true;
    else if (depth_ > 0) Top().real = true;
}

void DataItemsSink::Finish(bool ended) {
    if (depth_ == 0) return;
    // The frame stays in place (past depth_) until the next element reuses it.
    Frame& f = frames_[--depth_];
    const bool eventData = f.kind == Kind::EventDataItem;
    if (!eventData && f.kind != Kind::UserDataNode) return;
    if (!eventData && f.hasChild) return;  // UserData: only elements that hold no elements
    if (ended && LeftOut(f.absent, f.real)) return;
    auto& list = eventData ? eventData_ : userData_;
    std::size_t& count = eventData ? eventDataCount_ : userDataCount_;
    if (count >= 100000) {
        stop = true;
        return;
    }
    auto& deferred = eventData ? eventDataDeferred_ : userDataDeferred_;
    auto next = [&]() -> DataItem& {
        if (count == list.size()) list.emplace_back();
        if (count < deferred.size()) deferred[count].pending = deferred[count].borrowed = false;
        return list[count++];
    };
    const std::size_t items = f.hasArray && f.arrayItems.size() > 1 ? f.arrayItems.size() : 1;
    // An array's items repeat the element, each with the text before it.
    const std::size_t prefix = items > 1 ? f.text.size() - f.arrayItems[0].size() : 0;
    for (std::size_t i = 0; i < items; ++i) {
        DataItem& item = next();
        item.section = eventData ? DataItem::Section::EventData : DataItem::Section::UserData;
        item.hasName = f.hasName;
        item.name = f.name;
        item.element = f.element;
        if (i == 0) {
            item.value = f.text;
        } else {
            item.value.assign(f.text, 0, prefix);
            item.value += f.arrayItems[i];
        }
    }
}

}  // namespace evtx::detail
