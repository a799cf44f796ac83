#include "data_items.h"

#include "evtx/render.h"
#include "evtx/utf.h"
#include "value_decode.h"

namespace evtx::detail {

std::vector<DataItem> DataItemsSink::Take() {
    std::vector<DataItem> out = std::move(eventData_);
    for (auto& d : userData_) out.push_back(std::move(d));
    userData_.clear();
    return out;
}

bool DataItemsSink::Item() const {
    return !stack_.empty() &&
           (stack_.back().kind == Kind::EventDataItem || stack_.back().kind == Kind::UserDataNode);
}

std::u16string* DataItemsSink::Target() {
    if (inAttribute_) return capturing_ ? &attrText_ : nullptr;
    return Item() ? &stack_.back().text : nullptr;
}

void DataItemsSink::StartElement(const Name& name) {
    Kind kind = Kind::Other;
    if (stack_.empty()) {
        if (name.Is("Event") && !sawEvent_) {
            kind = Kind::Event;
            sawEvent_ = true;
        }
    } else {
        Frame& parent = stack_.back();
        parent.real = true;
        parent.hasChild = true;
        switch (parent.kind) {
            case Kind::Event:
                if (name.Is("EventData") && !sawEventData_) {
                    kind = Kind::EventData;
                    sawEventData_ = true;
                } else if (name.Is("UserData") && !sawUserData_) {
                    kind = Kind::UserData;
                    sawUserData_ = true;
                }
                break;
            case Kind::EventData: kind = Kind::EventDataItem; break;
            case Kind::UserData:
            case Kind::UserDataNode: kind = Kind::UserDataNode; break;
            default: break;
        }
    }
    Frame f;
    f.kind = kind;
    if (kind == Kind::EventDataItem || kind == Kind::UserDataNode) name.AppendTo(f.element);
    stack_.push_back(std::move(f));
}

void DataItemsSink::StartAttribute(const Name& name) {
    inAttribute_ = true;
    capturing_ = Item() && name.Is("Name");
    attrReal_ = attrAbsent_ = false;
    attrText_.clear();
}

void DataItemsSink::EndAttribute() {
    if (capturing_ && !(attrAbsent_ && !attrReal_)) {
        stack_.back().hasName = true;
        stack_.back().name = attrText_;
    }
    inAttribute_ = capturing_ = false;
}

void DataItemsSink::Text(const std::uint8_t* utf16, std::size_t chars) {
    if (std::u16string* t = Target()) {
        AppendUtf16Le(utf16, chars, *t);
        if (inAttribute_) attrReal_ = true;
        else stack_.back().real = true;
    } else if (!inAttribute_ && !stack_.empty()) {
        stack_.back().real = true;
    }
}

void DataItemsSink::Substitution(const Value& v, bool optional) {
    const bool absent = v.IsNull() && optional;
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
    if (stack_.empty()) return;
    Frame& f = stack_.back();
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
    else if (!stack_.empty()) stack_.back().real = true;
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
    else if (!stack_.empty()) stack_.back().real = true;
}

void DataItemsSink::Finish(bool ended) {
    if (stack_.empty()) return;
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    const bool eventData = f.kind == Kind::EventDataItem;
    if (!eventData && f.kind != Kind::UserDataNode) return;
    if (!eventData && f.hasChild) return;  // UserData: only elements that hold no elements
    if (ended && f.absent && !f.real) return;
    auto& list = eventData ? eventData_ : userData_;
    if (list.size() >= 100000) {
        stop = true;
        return;
    }
    DataItem item;
    item.section = eventData ? DataItem::Section::EventData : DataItem::Section::UserData;
    item.hasName = f.hasName;
    item.name = f.name;
    item.element = f.element;
    item.value = f.text;
    if (f.hasArray && f.arrayItems.size() > 1) {
        const std::u16string prefix = f.text.substr(0, f.text.size() - f.arrayItems[0].size());
        list.push_back(item);
        for (std::size_t i = 1; i < f.arrayItems.size(); ++i) {
            item.value = prefix + f.arrayItems[i];
            list.push_back(item);
        }
        return;
    }
    list.push_back(std::move(item));
}

}  // namespace evtx::detail
