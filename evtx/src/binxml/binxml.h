// The binary XML walker.  It reads tokens from one chunk, expands template
// instances (defined in place or referenced by offset) and substitutions
// (including nested binary XML values), and reports what it finds to a Sink
// as a flat stream of events.  Renderers and extractors are Sinks.
//
// Hostile input: every offset is checked against the chunk, element depth
// and template/nested-value nesting are capped, and each walk has a token
// budget, so a template that substitutes itself many times over cannot make
// the work or the output grow without bound.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "evtx/errors.h"
#include "evtx/values.h"

namespace evtx::detail {

// An element, attribute or entity name: UTF-16LE characters in the chunk.
struct Name {
    const std::uint8_t* chars = nullptr;
    std::uint16_t count = 0;
    bool Is(const char* ascii) const;  // exact, case-sensitive comparison
    void AppendTo(std::u16string& out) const;
};

// Reads the name stored at chunk offset `offset`; false when it does not fit.
bool ReadName(Bytes chunk, std::uint32_t offset, Name& out);

class Sink {
public:
    virtual ~Sink() = default;
    virtual void StartElement(const Name& name) = 0;
    virtual void StartAttribute(const Name& name) = 0;
    virtual void EndAttribute() = 0;
    virtual void CloseStart() = 0;   // '>' of a start tag; content follows
    virtual void CloseEmpty() = 0;   // '/>' ; the element ends here
    virtual void EndElement() = 0;
    virtual void Text(const std::uint8_t* utf16, std::size_t chars) = 0;
    // A substitution with its value (never BinXml: nested binary XML is
    // walked and reported as events).  `optional` marks optional
    // substitutions, whose Null value means "leave the item out".
    virtual void Substitution(const Value& v, bool optional) = 0;
    // A substitution inside a template walked without values (Compile).
    virtual void Slot(std::uint16_t index, std::uint8_t type, bool optional) {
        (void)index; (void)type; (void)optional;
    }
    virtual void CData(const std::uint8_t* utf16, std::size_t chars) = 0;
    virtual void CharRef(std::uint16_t c) = 0;
    virtual void EntityRef(const Name& name) = 0;
    virtual void ProcessingInstruction(const Name& target, const std::uint8_t* utf16, std::size_t chars) = 0;
    // Set by a sink to stop the walk early (it has what it wanted).
    bool stop = false;
};

struct Limits {
    int maxElementDepth = 64;
    int maxNesting = 8;            // template instances and nested values
    // Records seen in real logs walk under a thousand tokens; this leaves
    // a wide margin while keeping a hostile record's cost to a fraction of
    // a millisecond.
    std::uint32_t maxTokens = 1u << 16;
};

// Where a template definition lives in its chunk.
struct TemplateDef {
    std::uint32_t offset = 0;      // of the definition header
    std::uint32_t bodyBegin = 0;   // binary XML of the template
    std::uint32_t bodyEnd = 0;     // end of the definition
};

// Reads the definition header at `offset` (next, GUID, size) and checks the body fits.
bool ReadTemplateDef(Bytes chunk, std::uint32_t offset, TemplateDef& out);

// Calls `fn(valuePos, size)` for each value of a template instance's value
// list at `dataPos` (a count, then a 4-byte descriptor each, then the
// values) that is binary XML, the list ending by `end`.  Stops at the first
// value that does not fit.
template <class F>
void ForEachBinXmlValue(Bytes c, std::uint32_t dataPos, std::uint32_t end, F&& fn) {
    if (dataPos > end || end - dataPos < 4) return;
    const std::uint32_t count = Le32(c.data() + dataPos);
    if (count > (end - dataPos - 4) / 4) return;
    std::uint32_t valuePos = dataPos + 4 + 4 * count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* d = c.data() + dataPos + 4 + 4 * i;
        const std::uint16_t vsize = Le16(d);
        if (vsize > end - valuePos) return;
        if (d[2] == 0x21) fn(valuePos, vsize);
        valuePos += vsize;
    }
}

// A name reference the walker read: where its 4-byte offset field lies in
// the chunk, and the offset it holds.
struct NameField {
    std::uint32_t field = 0;
    std::uint32_t offset = 0;
};

class Walker {
public:
    Walker(Bytes chunk, Sink& sink, Limits limits = {}) : chunk_(chunk), sink_(sink), limits_(limits) {}

    // Walks the binary XML of a record (fragment header, template instance,
    // EOF) in [begin, end) of the chunk.
    bool WalkRecord(std::uint32_t begin, std::uint32_t end);
    // Walks a template body without substitution values: substitutions are
    // reported through Sink::Slot.
    bool WalkTemplateBody(const TemplateDef& def);
    // Walks a nested binary XML value (elements without dependency ids)
    // in [begin, end) of the chunk.
    bool WalkNested(std::uint32_t begin, std::uint32_t end);

    const std::string& error() const { return error_; }
    std::uint32_t tokens() const { return tokens_; }  // tokens walked so far
    std::uint32_t errorOffset() const { return errorOffset_; }
    // Every name reference read from now on is added to `out` (null: none),
    // in the order read.
    void RecordNameFields(std::vector<NameField>* out) { nameFields_ = out; }
    // Template instances expanded so far (each reads a definition of its own).
    std::uint32_t instances() const { return instances_; }

private:
    friend struct WalkerImpl;
    Bytes chunk_;
    Sink& sink_;
    Limits limits_;
    std::vector<NameField>* nameFields_ = nullptr;
    std::uint32_t instances_ = 0;
    std::uint32_t tokens_ = 0;
    std::string error_;
    std::uint32_t errorOffset_ = 0;
};

// A walk that spends tokens from a budget it shares with other walks: a
// chunk's compile budget (each template's walks), or the work limit of one
// record (its nested values, each walked on its own).  It may walk what is
// left of `budget`, never more than a walk's own limit, and each walk takes
// the tokens it walked from `budget`, whether it succeeded or not.
class BudgetedWalk {
public:
    BudgetedWalk(Bytes chunk, Sink& sink, std::uint32_t& budget)
        : walker_(chunk, sink, Within(budget)), budget_(budget) {}

    bool WalkTemplateBody(const TemplateDef& def) { return Spend(walker_.WalkTemplateBody(def)); }
    bool WalkNested(std::uint32_t begin, std::uint32_t end) { return Spend(walker_.WalkNested(begin, end)); }

    const std::string& error() const { return walker_.error(); }
    std::uint32_t errorOffset() const { return walker_.errorOffset(); }
    Walker& walker() { return walker_; }

private:
    static Limits Within(std::uint32_t budget) {
        Limits limits;
        if (budget < limits.maxTokens) limits.maxTokens = budget;
        return limits;
    }
    bool Spend(bool ok) {
        const std::uint32_t walked = walker_.tokens() - spent_;
        spent_ = walker_.tokens();
        budget_ -= walked < budget_ ? walked : budget_;
        return ok;
    }

    Walker walker_;
    std::uint32_t& budget_;
    std::uint32_t spent_ = 0;
};

// The substitution values of the template instance at `pos` (pointing at
// the 0x0c token).  Fills `def` with the template it uses and `values`
// with its values; `end` receives the position after the instance.
bool ReadTemplateInstance(Bytes chunk, std::uint32_t pos, std::uint32_t limit, TemplateDef& def,
                          std::vector<Value>& values, std::uint32_t& end, std::string& error);
// The values of one template instance, held on the stack when they are a
// few (as nearly every record's are), so that reading a record allocates
// nothing.
class InstanceValues {
public:
    InstanceValues() = default;
    InstanceValues(const InstanceValues&) = delete;
    InstanceValues& operator=(const InstanceValues&) = delete;
    // Room for `n` values (their contents are left to the caller).
    Value* Resize(std::size_t n) {
        size_ = n;
        if (n <= kInline) return reinterpret_cast<Value*>(inline_);
        heap_.resize(n);
        return heap_.data();
    }
    std::span<const Value> view() const {
        return {size_ <= kInline ? reinterpret_cast<const Value*>(inline_) : heap_.data(), size_};
    }

private:
    static constexpr std::size_t kInline = 96;
    alignas(Value) unsigned char inline_[kInline * sizeof(Value)];
    std::vector<Value> heap_;
    std::size_t size_ = 0;
};
bool ReadTemplateInstance(Bytes chunk, std::uint32_t pos, std::uint32_t limit, TemplateDef& def,
                          InstanceValues& values, std::uint32_t& end, std::string& error);
// As ReadTemplateInstance, decoding only the values of `slots` (sorted):
// the others keep whatever `values` held.
bool ReadTemplateInstanceSlots(Bytes chunk, std::uint32_t pos, std::uint32_t limit, TemplateDef& def,
                               std::span<const std::uint16_t> slots, std::vector<Value>& values, std::uint32_t& end,
                               std::string& error);
// The same checks without decoding the values: `nested` tells whether a
// value is non-empty binary XML (type 0x21, not an array).
bool CheckTemplateInstance(Bytes chunk, std::uint32_t pos, std::uint32_t limit, TemplateDef& def,
                           std::uint32_t& end, bool& nested, std::string& error);

}  // namespace evtx::detail
