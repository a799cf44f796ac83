// Checking that a record reads as an event (see record_check.h).
#include "file/record_check.h"

#include <algorithm>

#include "binxml/event_shape.h"

namespace evtx::detail {

namespace {

// Names are not checked here: the shape is all that is looked for.
struct AnyNames {
    bool operator()(const Name&) const { return false; }
};

}  // namespace

bool WalkFindsSystem(Bytes chunk, std::uint32_t begin, std::uint32_t end, Limits limits, std::uint32_t* tokens,
                     std::string& why, std::uint32_t& whereOffset) {
    EventShapeSink<AnyNames> sink{AnyNames{}};
    Walker w(chunk, sink, limits);
    const bool ok = w.WalkRecord(begin, end);
    if (tokens) *tokens = w.tokens();
    if (!ok) {
        why = w.error();
        whereOffset = w.errorOffset();
        return false;
    }
    if (!sink.hasSystem) {
        why = "event has no System element";
        whereOffset = begin;
        return false;
    }
    return true;
}

bool RecordCheck::NestedReads(Bytes c, const Value& v, const ChunkTemplateLookup& nested, int level,
                              NestedCost& cost) {
    if (level >= kMaxNestedDepth || v.data < c.data() || v.size > c.size() ||
        std::size_t(v.data - c.data()) > c.size() - v.size)
        return false;
    const auto off = static_cast<std::uint32_t>(v.data - c.data());
    const std::uint32_t at = NestedInstanceAt(c, off, v.size);
    if (!at) return false;
    // A template compiled with its walk recorded: this chunk's copy of it
    // walked whole (its content key was made by walking it).
    const CompiledTemplate* t = nested.At(Le32(c.data() + at + 6));
    if (!t || !t->walk.usable) return false;
    TemplateDef def;
    std::vector<Value>& values = nestedValues_[level];
    if (!ReadNestedInstance(c, off, v.size, def, values)) return false;
    return ValuesRead(c, *t, values, nested, level + 1, cost);
}

bool RecordCheck::ValuesRead(Bytes c, const CompiledTemplate& t, const std::vector<Value>& values,
                             const ChunkTemplateLookup& nested, int level, NestedCost& cost) {
    // What a walk of the instance takes: the template's own tokens, and each
    // nested value once for every place its slot is used.
    cost.work = t.walk.steps.size();
    cost.depth = t.elementDepth;
    std::uint32_t deepestNested = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Value& x = values[i];
        if (x.type != ValueType::BinXml || x.isArray || x.size == 0) continue;
        const std::uint64_t uses = i < t.contentSlotUses.size() ? t.contentSlotUses[i] : 0;
        if (uses == 0) continue;  // only in attributes, or not at all: not walked
        NestedCost inner;
        if (!NestedReads(c, x, nested, level, inner)) return false;
        cost.work += uses * inner.work;
        if (cost.work > kMaxCheckedWork) return false;
        deepestNested = std::max(deepestNested, inner.depth);
    }
    cost.depth += deepestNested;
    return true;
}

bool RecordCheck::Reads(Bytes c, std::uint32_t begin, std::uint32_t end, const CompiledTemplate* compiled,
                        std::uint32_t& budget, std::string& why, std::uint32_t& whereOffset,
                        const ChunkTemplateLookup* nestedTemplates) {
    // Nearly every record: an instance of a template whose System element
    // and XML compiled.  The template's body walked whole when it was
    // compiled, so the record reads when its values do, unless a value is
    // nested binary XML (walked below like any other record).
    if (compiled && compiled->simple && compiled->xml.usable && end >= begin + 4 + 10 + 4 && c[begin] == 0x0f &&
        c[begin + 4] == 0x0c) {
        TemplateDef def;
        std::uint32_t after = 0;
        bool nested = false;
        if (!CheckTemplateInstance(c, begin + 4, end, def, after, nested, why)) {
            whereOffset = begin + 4;
            return false;
        }
        // Nested values that are compiled template instances read when their
        // values do, as long as the walk of the whole stays inside the
        // walker's limits.
        NestedCost cost;
        if (nested && nestedTemplates && ReadTemplateInstance(c, begin + 4, end, def, values_, after, why) &&
            ValuesRead(c, *compiled, values_, *nestedTemplates, 0, cost) &&
            cost.depth < std::uint32_t(Limits{}.maxElementDepth))
            nested = false;
        if (!nested && (after >= end || c[after] == 0x00)) return true;
    }
    if (budget == 0) return true;
    Limits limits;
    std::uint32_t tokens = 0;
    const bool ok = WalkFindsSystem(c, begin, end, limits, &tokens, why, whereOffset);
    budget -= tokens < budget ? tokens : budget;
    return ok;
}

}  // namespace evtx::detail
