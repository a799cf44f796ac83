#include "recover/names_hold.h"

#include "binxml/binxml.h"
#include "binxml/event_shape.h"

namespace evtx::detail {

namespace {

// Checks each name the walk meets against its string table entry: next
// offset (4), hash (2), count (2), the characters, a NUL.  The hash is the
// low 16 bits of h = h * 65599 + c over the UTF-16 units.  Returns true
// (stop the walk) where a name's hash is found wrong.
class NameCheck {
public:
    explicit NameCheck(Bytes chunk) : chunk_(chunk) {}
    bool namesHold = true;

    bool operator()(const Name& n) {
        if (!namesHold) return false;
        const std::uint8_t* base = chunk_.data();
        if (n.chars < base + 8 || n.chars > base + chunk_.size()) {
            namesHold = false;
            return false;
        }
        const std::size_t at = std::size_t(n.chars - base) - 8;
        if (!Fits(chunk_, at, 8 + 2 * std::size_t(n.count) + 2) || Le16(n.chars + 2 * n.count) != 0) {
            namesHold = false;
            return false;
        }
        std::uint32_t h = 0;
        for (std::uint16_t i = 0; i < n.count; ++i) h = h * 65599u + Le16(n.chars + 2 * i);
        if ((h & 0xffff) != Le16(base + at + 4)) namesHold = false;
        return !namesHold;
    }

private:
    Bytes chunk_;
};

}  // namespace

bool NamesHoldUp(Bytes chunk, std::uint32_t begin, std::uint32_t end, std::uint32_t& budget) {
    Limits limits;
    if (budget < limits.maxTokens) limits.maxTokens = budget;
    EventShapeSink<NameCheck> sink{NameCheck(chunk)};
    Walker w(chunk, sink, limits);
    const bool ok = w.WalkRecord(begin, end);
    budget -= w.tokens() < budget ? w.tokens() : budget;
    return ok && sink.names().namesHold && sink.hasSystem;
}

}  // namespace evtx::detail
