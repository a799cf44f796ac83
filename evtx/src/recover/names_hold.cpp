#include "recover/names_hold.h"

#include "binxml/binxml.h"

namespace evtx::detail {

namespace {

// Checks each name the walk meets, and the event's shape.
class NameCheckSink final : public Sink {
public:
    explicit NameCheckSink(Bytes chunk) : chunk_(chunk) {}
    bool namesHold = true;
    bool hasSystem = false;

    void StartElement(const Name& name) override {
        Check(name);
        ++depth_;
        if (depth_ == 1) inEvent_ = name.Is("Event");
        else if (depth_ == 2 && inEvent_ && name.Is("System")) hasSystem = true;
    }
    void StartAttribute(const Name& name) override { Check(name); }
    void EndAttribute() override {}
    void CloseStart() override {}
    void CloseEmpty() override { Pop(); }
    void EndElement() override { Pop(); }
    void Text(const std::uint8_t*, std::size_t) override {}
    void Substitution(const Value&, bool) override {}
    void CData(const std::uint8_t*, std::size_t) override {}
    void CharRef(std::uint16_t) override {}
    void EntityRef(const Name& name) override { Check(name); }
    void ProcessingInstruction(const Name& target, const std::uint8_t*, std::size_t) override { Check(target); }

private:
    // A string table entry: next offset (4), hash (2), count (2), the
    // characters, a NUL.  The hash is the low 16 bits of h = h * 65599 + c
    // over the UTF-16 units.
    void Check(const Name& n) {
        if (!namesHold) return;
        const std::uint8_t* base = chunk_.data();
        if (n.chars < base + 8 || n.chars > base + chunk_.size()) {
            namesHold = false;
            return;
        }
        const std::size_t at = std::size_t(n.chars - base) - 8;
        if (!Fits(chunk_, at, 8 + 2 * std::size_t(n.count) + 2) || Le16(n.chars + 2 * n.count) != 0) {
            namesHold = false;
            return;
        }
        std::uint32_t h = 0;
        for (std::uint16_t i = 0; i < n.count; ++i) h = h * 65599u + Le16(n.chars + 2 * i);
        if ((h & 0xffff) != Le16(base + at + 4)) namesHold = false;
        if (!namesHold) stop = true;
    }
    void Pop() {
        if (depth_) --depth_;
        if (depth_ == 0) inEvent_ = false;
    }
    Bytes chunk_;
    std::size_t depth_ = 0;
    bool inEvent_ = false;
};

}  // namespace

bool NamesHoldUp(Bytes chunk, std::uint32_t begin, std::uint32_t end, std::uint32_t& budget) {
    Limits limits;
    if (budget < limits.maxTokens) limits.maxTokens = budget;
    NameCheckSink sink(chunk);
    Walker w(chunk, sink, limits);
    const bool ok = w.WalkRecord(begin, end);
    budget -= w.tokens() < budget ? w.tokens() : budget;
    return ok && sink.namesHold && sink.hasSystem;
}

}  // namespace evtx::detail
