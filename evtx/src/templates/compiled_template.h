// What a template is compiled into, once per distinct template: the
// programs every reader of a record runs over its substitution values.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "binxml/walk_program.h"
#include "evtx/values.h"
#include "values/data_program.h"
#include "values/system_values.h"
#include "xml/xml_program.h"

namespace evtx::detail {

// A template compiled for listing and rendering.  It depends only on the
// template's content, not on where the template lies in its chunk, so one
// compiled template serves every chunk that defines the same template; its
// pieces live in the arena of the file that keeps it.
struct CompiledTemplate {
    // Numbers the compiled templates of the process, from 1, never reused:
    // a reader that keeps its own form of a template keys it by this.
    std::uint64_t serial = 0;
    bool hasSystem = false;
    bool simple = false;     // every property is Absent, Slot or Constant
    // The values before any substitution: constants, the rest Null.
    std::array<Value, kSystemPropertyCount> base{};
    // Sorted by slot, for one pass over the values.
    std::span<const SlotProperty> slots;
    XmlProgram xml;          // the template compiled for rendering
    WalkProgram walk;        // its walk recorded, for the other Sinks
    DataProgram data;        // its Data items, worked out from the walk
    // From the walk: how often each substitution slot is used in element
    // content (where nested binary XML is walked), and how deep elements
    // nest; what a record's nested values cost a walk follows from them.
    std::span<const std::uint16_t> contentSlotUses;
    std::uint16_t elementDepth = 0;
};

}  // namespace evtx::detail
