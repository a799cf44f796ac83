// Compiling templates once per distinct content (see template_compiler.h).
#include "template_compiler.h"

#include <new>

namespace evtx::detail {

namespace {

// A fast 64-bit hash, eight bytes a step; equal hashes are compared in
// full, so it only has to spread well.
struct Hasher {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    void Number(std::uint64_t v) {
        h ^= v + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9ull;
    }
    void Bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        for (; n >= 8; b += 8, n -= 8) {
            std::uint64_t w;
            std::memcpy(&w, b, 8);
            Number(w);
        }
        std::uint64_t w = n;
        for (std::size_t i = 0; i < n; ++i) w = w << 8 | b[i];
        Number(w);
    }
};

bool SameValue(const Value& a, const Value& b) {
    if (a.type != b.type || a.isArray != b.isArray || a.u != b.u || a.size != b.size) return false;
    if (!a.data || !b.data) return a.data == b.data;
    return std::memcmp(a.data, b.data, a.size) == 0;
}

}  // namespace

std::uint64_t TemplateCompiler::HashOfBuilt() const {
    const SystemMapBuilder::Map& m = system_.map();
    Hasher h;
    h.Number(m.hasSystem | m.simple << 1 | program_.usable << 2);
    for (const Value& v : m.base) {
        h.Number(std::uint64_t(v.type) | std::uint64_t(v.isArray) << 8 | std::uint64_t(v.size) << 16);
        h.Number(v.u);
        if (v.data) h.Bytes(v.data, v.size);
    }
    for (const auto& s : m.slots) h.Number(s.slot | std::uint32_t(s.property) << 16);
    h.Bytes(program_.text.data(), program_.text.size() * sizeof(char16_t));
    for (const XmlOp& op : program_.ops) {
        h.Number(std::uint64_t(op.kind) | std::uint64_t(op.real) << 8 | std::uint64_t(op.optional) << 9 |
                 std::uint64_t(op.inAttribute) << 10 | std::uint64_t(op.closes) << 11 | std::uint64_t(op.index) << 16 |
                 std::uint64_t(op.begin) << 32);
        h.Number(op.length);
    }
    return h.h;
}

bool TemplateCompiler::SameAsBuilt(const CompiledTemplate& t) const {
    const SystemMapBuilder::Map& m = system_.map();
    if (t.hasSystem != m.hasSystem || t.simple != m.simple || t.slots.size() != m.slots.size()) return false;
    for (std::size_t i = 0; i < t.slots.size(); ++i)
        if (t.slots[i] != m.slots[i]) return false;
    for (int i = 0; i < kSystemPropertyCount; ++i)
        if (!SameValue(t.base[i], m.base[i])) return false;
    return SameProgram(t.xml, program_);
}

const CompiledTemplate* TemplateCompiler::Keep(std::uint64_t hash) {
    const SystemMapBuilder::Map& m = system_.map();
    auto* t = new (arena_.Allocate(sizeof(CompiledTemplate), alignof(CompiledTemplate))) CompiledTemplate;
    t->hasSystem = m.hasSystem;
    t->simple = m.simple;
    t->base = m.base;
    // Constants move into the arena with the rest.
    for (Value& v : t->base)
        if (v.data) v.data = arena_.Copy(std::span<const std::uint8_t>(v.data, v.size)).data();
    t->slots = arena_.Copy(std::span<const SlotProperty>(m.slots));
    t->xml.usable = program_.usable;
    t->xml.text = arena_.Copy(program_.text);
    t->xml.text8 = arena_.Copy(program_.text8);
    t->xml.ops = arena_.Copy(program_.ops);
    kept_.push_back(t);
    hashes_.push_back(hash);
    return t;
}

const CompiledTemplate* TemplateCompiler::Compile(Bytes chunk, const TemplateDef& def, std::uint32_t& budget) {
    // A template that cannot be walked gets no XML program either.
    program_ = system_.Compile(chunk, def, error_, budget) ? xml_.Compile(chunk, def, budget) : XmlProgram{};
    const std::uint64_t hash = HashOfBuilt();
    if (table_.empty()) table_.assign(64, 0);
    const std::size_t mask = table_.size() - 1;
    std::size_t i = hash & mask;
    for (; table_[i]; i = (i + 1) & mask) {
        const std::uint32_t k = table_[i] - 1;
        if (hashes_[k] == hash && SameAsBuilt(*kept_[k])) return kept_[k];
    }
    const CompiledTemplate* t = Keep(hash);
    table_[i] = static_cast<std::uint32_t>(kept_.size());
    if (kept_.size() * 2 > table_.size()) {
        table_.assign(table_.size() * 2, 0);
        const std::size_t m2 = table_.size() - 1;
        for (std::size_t k = 0; k < kept_.size(); ++k) {
            std::size_t j = hashes_[k] & m2;
            while (table_[j]) j = (j + 1) & m2;
            table_[j] = static_cast<std::uint32_t>(k + 1);
        }
    }
    return t;
}

}  // namespace evtx::detail
