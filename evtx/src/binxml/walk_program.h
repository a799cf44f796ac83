// A template's walk recorded once: the events its body gives a Sink, with
// the places where substitution values go.  Replaying it with one record's
// values gives a Sink the same events, in the same order, as walking the
// record's binary XML token by token, without decoding the tokens again.
// Extractors that are Sinks (the Data items of an event) use it; the XML
// renderer has its own compiled form (xml_program.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "binxml/binxml.h"

namespace evtx::detail {

struct WalkStep {
    enum Kind : std::uint8_t {
        StartElement, StartAttribute, EndAttribute, CloseStart, CloseEmpty, EndElement,
        Text, CData, CharRef, EntityRef, ProcessingInstruction,
        Slot,   // substitution value `index` of the record; `optional`
        Value,  // a value the template itself holds (a template instance inside it)
    };
    Kind kind = Text;
    bool optional = false;
    std::uint16_t index = 0;               // Slot: value index; CharRef: the character
    const std::uint8_t* chars = nullptr;   // name or text (UTF-16LE in the chunk)
    std::uint32_t count = 0;
    const std::uint8_t* chars2 = nullptr;  // ProcessingInstruction: its data
    std::uint32_t count2 = 0;
    evtx::Value value;                     // Value
};

// The steps are a view: into the recorder's buffer, whose names, texts and
// values point into the chunk the template was recorded from, or into the
// arena of the template cache that keeps the compiled template, which holds
// copies of them (the cache is shared by Files and outlives their bytes).
struct WalkProgram {
    bool usable = false;
    std::span<const WalkStep> steps;
};

// The programs of one chunk's templates that a replay of nested values uses.
class ChunkWalks {
public:
    virtual ~ChunkWalks() = default;
    virtual const WalkProgram* Walk(std::uint32_t defOffset) const = 0;
};

// Records the walk of the template body into `steps` (cleared first);
// false, with `steps` empty, when it cannot be walked.  The walk's tokens
// are taken from `budget`.
bool RecordWalk(Bytes chunk, const TemplateDef& def, std::vector<WalkStep>& steps, std::uint32_t& budget);

// Replays `program` with `values` into `sink`, as Walker::WalkRecord would
// report the record.  Nested binary XML values that are one instance of a
// template with a program in `walks` are replayed too, others walked.
// False with the walker's error (and its offset) on failure.
bool ReplayWalk(Bytes chunk, const WalkProgram& program, const std::vector<Value>& values, Sink& sink,
                const ChunkWalks* walks, std::string& error, std::uint32_t& errorOffset);

}  // namespace evtx::detail
