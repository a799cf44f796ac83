// Whether a record's binary XML reads as an event: it walks whole within
// the walker's limits and holds an Event element with a System element.
// Open lists only records that pass, so every listed record reads; the
// readers (ReadSystem, RenderXml, ...) fail on the same faults for a
// record a caller locates by itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binxml/binxml.h"
#include "templates/compiled_template.h"

namespace evtx::detail {

// The templates compiled for the chunk at hand, by definition offset.
class ChunkTemplateLookup {
public:
    virtual ~ChunkTemplateLookup() = default;
    virtual const CompiledTemplate* At(std::uint32_t defOffset) const = 0;
};

class RecordCheck {
public:
    // The record's binary XML is [begin, end) of `chunk`; `compiled` is the
    // template its instance refers to as compiled for this chunk (or null).
    // Records whose template compiled into a program are checked by reading
    // their values; the others are walked, taking the walk's tokens from
    // `budget`; once it is spent they are taken as they are.  Values that
    // are nested binary XML holding one instance of a template compiled for
    // the chunk (found through `nested`, may be null) are checked the same
    // way, a few levels deep; other nested values send the record to the
    // walk.  False with the reason and its chunk offset when the record
    // does not read.
    bool Reads(Bytes chunk, std::uint32_t begin, std::uint32_t end, const CompiledTemplate* compiled,
               std::uint32_t& budget, std::string& why, std::uint32_t& whereOffset,
               const ChunkTemplateLookup* nested = nullptr);

private:
    static constexpr int kMaxNestedDepth = 3;
    // Work the walk of a record may take for its values to be checked
    // without walking: well inside the walker's own token limit, as the
    // count here is close to, not exactly, the walker's.
    static constexpr std::uint64_t kMaxCheckedWork = Limits{}.maxTokens / 4;
    struct NestedCost {
        std::uint64_t work = 0;     // tokens a walk would take, about
        std::uint32_t depth = 0;    // element depth, at most
    };
    bool NestedReads(Bytes chunk, const Value& v, const ChunkTemplateLookup& nested, int level, NestedCost& cost);
    bool ValuesRead(Bytes chunk, const CompiledTemplate& t, const std::vector<Value>& values,
                    const ChunkTemplateLookup& nested, int level, NestedCost& cost);

    std::vector<Value> values_;
    std::vector<Value> nestedValues_[kMaxNestedDepth];
};

// True when the walk of [begin, end) finds an Event element holding a
// System element (false too when the walk fails).
bool WalkFindsSystem(Bytes chunk, std::uint32_t begin, std::uint32_t end, Limits limits, std::uint32_t* tokens,
                     std::string& why, std::uint32_t& whereOffset);

}  // namespace evtx::detail
