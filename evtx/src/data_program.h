// The Data items of a template, worked out once from its recorded walk:
// for templates whose EventData children and UserData leaves each hold one
// substitution or fixed text (nearly all), reading an event's items is then
// a loop over those fields and the event's values, without replaying the
// walk.  A value that could change the element structure (binary XML in
// element content) or repeat an element (an array) sends the event back to
// the replay, so the items are always those DataItemsSink finds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data_items.h"
#include "walk_program.h"

namespace evtx::detail {

struct DataField {
    DataItem::Section section = DataItem::Section::EventData;
    bool hasName = false;
    bool fromSlot = false;     // the text is value `slot`, else `text`
    bool optional = false;
    bool closesEmpty = false;  // written <X .../>: present even when its value is absent
    std::uint16_t slot = 0;
    std::u16string name, element, text;
};

struct DataProgram {
    bool usable = false;
    std::vector<DataField> fields;     // in document order
    std::vector<std::uint16_t> checks;  // slots whose value may send the event to the replay
};

void CompileDataProgram(const WalkProgram& walk, DataProgram& out);

// Adds the event's items to `sink` (after Reset).  False, with the sink
// untouched, when a value needs the replay.
bool RunDataProgram(const DataProgram& program, const std::vector<Value>& values, DataItemsSink& sink);

}  // namespace evtx::detail
