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
#include <span>
#include <string>
#include <vector>

#include "binxml/binxml.h"
#include "evtx/values.h"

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

// A substitution slot and the system property it fills.
struct SlotProperty {
    std::uint16_t slot = 0;
    std::uint8_t property = 0;
    friend bool operator==(const SlotProperty&, const SlotProperty&) = default;
    friend bool operator<(const SlotProperty& a, const SlotProperty& b) {
        return a.slot != b.slot ? a.slot < b.slot : a.property < b.property;
    }
};

// Compiles templates' System elements into a map from system property to
// the substitution slot that fills it or a constant.  Its buffers are kept
// from one template to the next.
class SystemMapBuilder {
public:
    enum class Source : std::uint8_t { Absent, Slot, Constant, Complex };
    struct Prop {
        Source source = Source::Absent;
        std::uint16_t slot = 0;
        Value constant;
    };
    // The result of the last Compile.  `base` and `slots` point into the
    // builder (constants into `constants`) until the next Compile.
    struct Map {
        bool hasSystem = false;
        bool simple = false;
        std::array<Prop, kSystemPropertyCount> props{};
        std::array<Value, kSystemPropertyCount> base{};
        std::vector<SlotProperty> slots;
        OwnedBytes constants;
    };

    // Compiles the template at `def`; false (and `error`) when its body
    // cannot be walked.  The walk's tokens are taken from `budget` (shared
    // by a chunk's templates).
    bool Compile(Bytes chunk, const TemplateDef& def, std::string& error, std::uint32_t& budget);
    const Map& map() const { return map_; }

    // The walk's own buffers.
    struct Scratch {
        std::array<std::u16string, 3> names;   // Event, System, the property's element
        std::u16string attribute, text;
    };

private:
    Map map_;
    Scratch scratch_;
};

// Converts a value of any type to the type of property `p` (Windows'
// EvtRender type); Null when it cannot be converted.
Value ConvertToProperty(SystemProperty p, const Value& v, OwnedBytes& owned);
// Converts rendered text (from the template or the event tree) likewise.
Value ConvertTextToProperty(SystemProperty p, const std::u16string& text, OwnedBytes& owned);

// Which property an element (child of System) or attribute names; -1 none.
int PropertyOfElement(std::u16string_view element);
int PropertyOfAttribute(std::u16string_view element, std::u16string_view attribute);

}  // namespace evtx::detail
