// A record seen through its compiled template: for a writer that compiles
// its own form of each template once (evtx-dump's JSON lines) and then
// fills it with each record's values, instead of asking for the record's
// Data items one by one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "evtx/file.h"
#include "evtx/record.h"
#include "evtx/values.h"

namespace evtx {

// One Data item of a template, in document order: an EventData child or a
// UserData leaf, its text one substitution value or fixed text.
struct TemplateDataField {
    DataItem::Section section = DataItem::Section::EventData;
    bool hasName = false;
    bool fromSlot = false;     // the text is the value of `slot`, else `text`
    // Left out of an event whose value is absent (Null), as the XML leaves
    // the element out.
    bool leftOutWhenNull = false;
    std::uint16_t slot = 0;
    std::u16string_view name, element, text;
};

// Reads records as instances of their compiled templates.  One per thread
// at a time; it keeps its buffers from one record to the next.
class TemplateRecordReader {
public:
    // True when record `r` of `f` is exactly one instance of a template
    // whose Data items are compiled and none of its values changes them
    // (no array, no nested binary XML where it counts): EventDataReader
    // then reads exactly the template's fields in document order, less
    // those left out for a Null value, an item from a value taking its
    // text from that value (an empty binary XML value reading as Null).
    // False for any other record (read it by EventDataReader).  `f` stays
    // open while the fields and values are used.
    bool Read(const File& f, const RecordRef& r);

    // The record's System values as File::ReadSystem gives them, from the
    // values Read decoded: true when each is the template's constant or a
    // substitution value of its property's own type at its natural size
    // (a string up to its first NUL), as nearly every event's are.  False
    // for any other record (`out` is then unspecified: ask ReadSystem).
    bool System(SystemValues& out) const;

    // The template, for the life of the process: two templates never
    // share a number, even after one's cache is gone.
    std::uint64_t TemplateSerial() const;
    // The template's fields (copied here: ask once per template).  Valid
    // until the next Read; their texts point into the template's cache.
    std::span<const TemplateDataField> Fields();
    // The value a field of slot `slot` takes its text from: Null past the
    // instance's values, and for binary XML (empty, after Read's checks),
    // as EventDataReader reads it.
    Value ValueOf(std::uint16_t slot) const {
        if (slot >= values_.size() || values_[slot].type == ValueType::BinXml) return Value{};
        return values_[slot];
    }

private:
    const void* compiled_ = nullptr;
    std::vector<Value> values_;
    std::vector<TemplateDataField> fields_;
};

}  // namespace evtx
