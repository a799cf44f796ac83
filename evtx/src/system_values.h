// The 18 system properties of an event without building its XML.
//
// Each template is compiled once per chunk into a map from system property
// to the substitution slot that fills it, or to a constant taken from the
// template's own text.  Listing an event then costs reading the few
// substitution values the map names.  Templates whose System element does
// not map that simply (a property built from several pieces, or System
// coming from a nested value) fall back to walking the whole event.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binxml.h"
#include "evtx/values.h"
#include "data_program.h"
#include "walk_program.h"
#include "xml_program.h"

namespace evtx::detail {

// Bytes owned on behalf of values that had to be converted.
class OwnedBytes {
public:
    const std::uint8_t* Keep(const void* data, std::size_t size);
    const std::uint8_t* Keep(const std::u16string& s);  // as UTF-16LE
    std::shared_ptr<const void> Share() const { return pieces_; }
    bool empty() const { return !pieces_; }

private:
    std::shared_ptr<std::vector<std::vector<std::uint8_t>>> pieces_;
};

struct CompiledTemplate {
    enum class Source : std::uint8_t { Absent, Slot, Constant, Complex };
    struct Prop {
        Source source = Source::Absent;
        std::uint16_t slot = 0;
        Value constant;
    };
    TemplateDef def;
    std::array<Prop, kSystemPropertyCount> props{};
    bool hasSystem = false;
    bool simple = false;     // every property is Absent, Slot or Constant
    // The values before any substitution: constants, the rest Null.
    std::array<Value, kSystemPropertyCount> base{};
    // (slot, property) pairs sorted by slot, for one pass over the values.
    std::vector<std::pair<std::uint16_t, std::uint8_t>> slots;
    OwnedBytes constants;
    // The template compiled for rendering, and its walk recorded for the
    // other Sinks; shared by the copies of the template in later chunks.
    std::shared_ptr<const XmlProgram> xml;
    std::shared_ptr<const WalkProgram> walk;
    bool HasXml() const { return xml && xml->usable; }
    bool HasWalk() const { return walk && walk->usable; }
    std::shared_ptr<const DataProgram> data;  // its Data items, from the walk
    bool HasData() const { return data && data->usable; }
};

// Compiles the template at `def`; false when its body cannot be walked.
// The walk's tokens are taken from `budget` (shared by a chunk's templates).
bool CompileTemplate(Bytes chunk, const TemplateDef& def, CompiledTemplate& out, std::string& error,
                     std::uint32_t& budget);

// Converts a value of any type to the type of property `p` (Windows'
// EvtRender type); Null when it cannot be converted.
Value ConvertToProperty(SystemProperty p, const Value& v, OwnedBytes& owned);
// Converts rendered text (from the template or the event tree) likewise.
Value ConvertTextToProperty(SystemProperty p, const std::u16string& text, OwnedBytes& owned);

// Which property an element (child of System) or attribute names; -1 none.
int PropertyOfElement(std::u16string_view element);
int PropertyOfAttribute(std::u16string_view element, std::u16string_view attribute);

}  // namespace evtx::detail
