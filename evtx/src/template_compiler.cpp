// Compiling templates once per distinct content (see template_compiler.h).
#include "template_compiler.h"

#include <cstring>
#include <new>

namespace evtx::detail {

namespace {

// A fast 64-bit hash, eight bytes a step; equal hashes are compared in
// full, so it only has to spread well.
std::uint64_t Hash(std::span<const std::uint8_t> b) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ b.size();
    auto mix = [&](std::uint64_t v) {
        h ^= v + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9ull;
    };
    std::size_t i = 0;
    for (; i + 8 <= b.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, b.data() + i, 8);
        mix(w);
    }
    std::uint64_t w = 0;
    for (; i < b.size(); ++i) w = w << 8 | b[i];
    mix(w);
    return h;
}

// Writes the events of a walk as bytes: a tag per event, then its
// names, texts and numbers.
class StreamSink final : public Sink {
public:
    explicit StreamSink(std::vector<std::uint8_t>& out) : out_(out) {}

    void StartElement(const Name& name) override { Tag(1), Named(name); }
    void StartAttribute(const Name& name) override { Tag(2), Named(name); }
    void EndAttribute() override { Tag(3); }
    void CloseStart() override { Tag(4); }
    void CloseEmpty() override { Tag(5); }
    void EndElement() override { Tag(6); }
    void Text(const std::uint8_t* utf16, std::size_t chars) override { Tag(7), Chars(utf16, chars); }
    void Substitution(const Value& v, bool optional) override {
        Tag(8);
        Number(std::uint64_t(v.type) | std::uint64_t(v.isArray) << 8 | std::uint64_t(optional) << 9 |
               std::uint64_t(v.size) << 16);
        Number(v.u);
        if (v.data) Raw(v.data, v.size);
    }
    void Slot(std::uint16_t index, std::uint8_t type, bool optional) override {
        Tag(9);
        Number(index | std::uint32_t(type) << 16 | std::uint32_t(optional) << 24);
    }
    void CData(const std::uint8_t* utf16, std::size_t chars) override { Tag(10), Chars(utf16, chars); }
    void CharRef(std::uint16_t c) override { Tag(11), Number(c); }
    void EntityRef(const Name& name) override { Tag(12), Named(name); }
    void ProcessingInstruction(const Name& target, const std::uint8_t* utf16, std::size_t chars) override {
        Tag(13), Named(target), Chars(utf16, chars);
    }

private:
    void Tag(std::uint8_t t) { out_.push_back(t); }
    void Number(std::uint64_t v) { Raw(&v, sizeof v); }
    void Raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    void Chars(const std::uint8_t* utf16, std::size_t chars) {
        Number(chars);
        Raw(utf16, 2 * chars);
    }
    void Named(const Name& n) { Chars(n.chars, n.count); }
    std::vector<std::uint8_t>& out_;
};

}  // namespace

const CompiledTemplate* TemplateCompiler::Build(Bytes chunk, const TemplateDef& def, std::uint32_t& budget) {
    // A template that cannot be walked gets no XML program either.
    XmlProgram program;
    if (system_.Compile(chunk, def, error_, budget)) program = xml_.Compile(chunk, def, budget);
    const SystemMapBuilder::Map& m = system_.map();
    auto* t = new (arena_.Allocate(sizeof(CompiledTemplate), alignof(CompiledTemplate))) CompiledTemplate;
    t->hasSystem = m.hasSystem;
    t->simple = m.simple;
    t->base = m.base;
    // Constants move into the arena with the rest.
    for (Value& v : t->base)
        if (v.data) v.data = arena_.Copy(std::span<const std::uint8_t>(v.data, v.size)).data();
    t->slots = arena_.Copy(std::span<const SlotProperty>(m.slots));
    t->xml.usable = program.usable;
    t->xml.text = arena_.Copy(program.text);
    t->xml.text8 = arena_.Copy(program.text8);
    t->xml.ops = arena_.Copy(program.ops);
    return t;
}

const CompiledTemplate* TemplateCompiler::Compile(Bytes chunk, const TemplateDef& def, std::uint32_t& budget) {
    events_.clear();
    StreamSink sink(events_);
    Limits limits;
    if (budget < limits.maxTokens) limits.maxTokens = budget;
    Walker w(chunk, sink, limits);
    // Definitions that do not walk all compile alike (to nothing usable).
    if (!w.WalkTemplateBody(def)) {
        events_.clear();
        events_.push_back(0xff);
    }
    const std::uint64_t hash = Hash(events_);
    if (table_.empty()) table_.assign(64, 0);
    std::size_t mask = table_.size() - 1;
    std::size_t i = hash & mask;
    for (; table_[i]; i = (i + 1) & mask) {
        const Kept& k = kept_[table_[i] - 1];
        if (k.hash == hash && k.events.size() == events_.size() &&
            std::memcmp(k.events.data(), events_.data(), events_.size()) == 0) {
            budget -= w.tokens() < budget ? w.tokens() : budget;
            return k.compiled;
        }
    }
    Kept k;
    k.hash = hash;
    k.events = arena_.Copy(std::span<const std::uint8_t>(events_));
    k.compiled = Build(chunk, def, budget);
    kept_.push_back(k);
    table_[i] = static_cast<std::uint32_t>(kept_.size());
    if (kept_.size() * 2 > table_.size()) {
        table_.assign(table_.size() * 2, 0);
        mask = table_.size() - 1;
        for (std::size_t n = 0; n < kept_.size(); ++n) {
            std::size_t j = kept_[n].hash & mask;
            while (table_[j]) j = (j + 1) & mask;
            table_[j] = static_cast<std::uint32_t>(n + 1);
        }
    }
    return k.compiled;
}

}  // namespace evtx::detail
