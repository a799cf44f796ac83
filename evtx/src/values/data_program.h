// The Data items of a template, worked out once from its recorded walk:
// for templates whose EventData children and UserData leaves each hold one
// substitution or fixed text (nearly all), reading an event's items is then
// a loop over those fields and the event's values, without replaying the
// walk.  A value that could change the element structure (binary XML in
// element content) or repeat an element (an array) sends the event back to
// the replay, so the items are always those DataItemsSink finds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "values/data_items.h"
#include "binxml/walk_program.h"

namespace evtx::detail {

// The compiled form: views into the builder that made it, or into the
// arena of the file that keeps the compiled template.
struct DataField {
    DataItem::Section section = DataItem::Section::EventData;
    bool hasName = false;
    bool fromSlot = false;     // the text is value `slot`, else `text`
    bool optional = false;
    bool closesEmpty = false;  // written <X .../>: present even when its value is absent
    std::uint16_t slot = 0;
    std::u16string_view name, element, text;
};

struct DataProgram {
    bool usable = false;
    std::span<const DataField> fields;        // in document order
    std::span<const std::uint16_t> checks;    // slots whose value may send the event to the replay
    std::span<const std::uint16_t> slots;     // every slot the fields and checks read, sorted, once each
};

// Works out the Data items of templates from their walks.  Its buffers are
// kept from one template to the next.
class DataProgramBuilder {
public:
    // The result points into the builder and is valid until the next Compile.
    const DataProgram& Compile(const WalkProgram& walk);

private:
    class FieldWalk;
    // The fields walked as the program's views and slots, into result_.
    void Flatten();

    struct Field {
        DataItem::Section section = DataItem::Section::EventData;
        bool hasName = false, fromSlot = false, optional = false, closesEmpty = false, dead = false;
        std::uint16_t slot = 0;
        std::u16string name, element, text;
    };
    std::vector<Field> fields_;
    std::size_t count_ = 0;
    std::vector<DataField> views_;
    std::vector<std::uint16_t> checks_;
    std::vector<std::uint16_t> slots_;
    std::u16string attrText_;
    DataProgram result_;
};

// Adds the event's items to `sink` (after Reset).  False, with the sink
// untouched, when a value needs the replay.  With `deferValues`, an item
// whose text is a value gets it only when asked (DataItemsSink::ValueOf),
// and names and elements are the program's own (DataItemsSink::NameOf).
bool RunDataProgram(const DataProgram& program, const std::vector<Value>& values, DataItemsSink& sink,
                    bool deferValues = false);

}  // namespace evtx::detail
