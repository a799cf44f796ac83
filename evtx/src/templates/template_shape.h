// A template definition recognised again by its bytes, without walking it.
//
// Every chunk of a log holds its own copies of the templates its records
// use.  Two copies differ only in their name references: a name is a chunk
// offset, stored inline right after its reference or shared with an earlier
// definition of the chunk.  A shape is what one copy's walk read: its bytes,
// and for each name reference where the name lay (inside the definition, at
// the same distance from its start; or before it) and the name itself.
// Another copy with the same bytes between its name references, each name
// in the same place relative to it and holding the same characters, walks
// the same way token by token (the walker's choices depend on those bytes
// and on the offsets' relation to the definition only), so it has the same
// key and compiled template.  A definition that holds a template instance
// (its walk reads another definition) has no shape.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "templates/arena.h"
#include "binxml/binxml.h"
#include "templates/template_key.h"

namespace evtx::detail {

struct CompiledTemplate;

// One name reference of a shape, offsets from the definition's start.
struct ShapeName {
    std::uint32_t at = 0;      // the reference's 4-byte field
    std::uint32_t inside = 0;  // the name's offset + 1 when it lies inside the definition; 0: it lies before it
    std::uint32_t chars = 0;   // its characters in the shape's nameChars
    std::uint16_t count = 0;
};

struct TemplateShape {
    std::span<const std::uint8_t> bytes;      // the definition from its GUID to the body's end
    std::span<const ShapeName> names;         // by position
    std::span<const std::uint8_t> nameChars;  // UTF-16LE
    const CompiledTemplate* compiled = nullptr;
    const TemplateShape* next = nullptr;      // of the same bucket, fixed once published
};

// Shapes by their definitions' GUID and size.  Find may run on any number of
// threads while one thread at a time (holding the store's lock) adds: a
// shape is filled before it is published, and never changed or freed
// before the table.
class ShapeTable {
public:
    // The compiled template of a shape `def` of `chunk` has, or null.  The
    // bytes compared are taken from `budget` (one token per 64 bytes, at
    // least one per shape tried), so a hostile chunk cannot make the
    // look-ups cost more than walking.
    const CompiledTemplate* Find(Bytes chunk, const TemplateDef& def, std::uint32_t& budget) const;
    // Keeps the shape of `def` (as its key's walk read it: `names`) for
    // `compiled`, in `arena`; the bytes kept are added to `held`.  Nothing
    // is kept when the definition has no shape, or has one already.
    void Add(Arena& arena, Bytes chunk, const TemplateDef& def, const KeyNames& names,
             const CompiledTemplate* compiled, std::size_t& held);

private:
    static constexpr std::size_t kBuckets = 512;
    // Shapes tried per look-up: a GUID and size many differing copies share
    // (only a hostile file makes them) are walked instead.
    static constexpr int kMaxTried = 8;
    std::array<std::atomic<const TemplateShape*>, kBuckets> buckets_{};
};

}  // namespace evtx::detail
