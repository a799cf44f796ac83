// Compiling the templates of a file while it is opened.  A log defines the
// same few templates again in every chunk; each distinct template is
// compiled into the file's arena once and shared by every chunk that
// defines it, so the memory a file keeps for templates grows with the
// number of distinct templates, not with the file.
//
// Two definitions are the same template when walking them gives the same
// stream of events (names and texts by content, substitution slots, ...):
// compiling depends on nothing else.  Each definition is walked once into
// that stream; only a stream not seen before is compiled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arena.h"
#include "binxml.h"
#include "system_values.h"
#include "xml_program.h"

namespace evtx::detail {

class TemplateCompiler {
public:
    explicit TemplateCompiler(Arena& arena) : arena_(arena) {}

    // The compiled form of the template at `def` in `chunk`.  A template
    // whose body cannot be walked compiles to one that is neither simple
    // nor renderable (its records are walked token by token).  The walks'
    // tokens are taken from `budget`.
    const CompiledTemplate* Compile(Bytes chunk, const TemplateDef& def, std::uint32_t& budget);

    std::size_t distinct() const { return kept_.size(); }

private:
    const CompiledTemplate* Build(Bytes chunk, const TemplateDef& def, std::uint32_t& budget);

    struct Kept {
        std::uint64_t hash = 0;
        std::span<const std::uint8_t> events;
        const CompiledTemplate* compiled = nullptr;
    };

    Arena& arena_;
    SystemMapBuilder system_;
    XmlProgramBuilder xml_;
    std::string error_;
    std::vector<std::uint8_t> events_;  // the stream of the definition at hand
    // Open addressing: index + 1 into kept_, 0 for an empty slot.
    std::vector<std::uint32_t> table_;
    std::vector<Kept> kept_;
};

}  // namespace evtx::detail
