// Compiling templates once per distinct content (see template_compiler.h).
#include "templates/template_compiler.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "templates/template_key.h"

namespace evtx::detail {

namespace {

// A fast 64-bit hash, eight bytes a step; equal hashes are compared in
// full, so it only has to spread well.
std::uint64_t HashKey(std::string_view key) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    auto mix = [&h](std::uint64_t v) {
        h ^= v + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9ull;
    };
    const char* b = key.data();
    std::size_t n = key.size();
    for (; n >= 8; b += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, b, 8);
        mix(w);
    }
    std::uint64_t w = n;
    for (std::size_t i = 0; i < n; ++i) w = w << 8 | static_cast<std::uint8_t>(b[i]);
    mix(w);
    return h;
}

// For templates that cannot be compiled: neither simple nor renderable.
const CompiledTemplate kUncompiled{};

// The recorded steps, with the names, texts and values they point to in
// the chunk copied too: a compiled template serves every File that shares
// its cache, and outlives the bytes of the File that compiled it.
std::span<const WalkStep> CopySteps(Arena& arena, const std::vector<WalkStep>& steps) {
    if (steps.empty()) return {};
    auto* out = static_cast<WalkStep*>(arena.Allocate(sizeof(WalkStep) * steps.size(), alignof(WalkStep)));
    auto bytes = [&arena](const std::uint8_t* p, std::size_t n) {
        return p && n ? arena.Copy(std::span<const std::uint8_t>(p, n)).data() : nullptr;
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        WalkStep s = steps[i];
        s.chars = bytes(s.chars, 2 * std::size_t(s.count));
        s.chars2 = bytes(s.chars2, 2 * std::size_t(s.count2));
        s.value.data = bytes(s.value.data, s.value.size);
        new (out + i) WalkStep(s);
    }
    return {out, steps.size()};
}

}  // namespace

const CompiledTemplate* TemplateCompiler::Build(Bytes chunk, const TemplateDef& def, std::uint32_t& budget) {
    Arena& arena = store_.arena_;
    std::string error;
    const bool walks = system_.Compile(chunk, def, error, budget);
    const XmlProgram& program = walks ? xml_.Compile(chunk, def, budget) : XmlProgram{};
    const bool recorded = walks && RecordWalk(chunk, def, steps_, budget);
    // The key's walk went through, so these fail only when the budget ran
    // out: what they made is not the template's and is not kept.
    if (!walks || !recorded || budget == 0) return nullptr;

    const SystemMapBuilder::Map& m = system_.map();
    auto* t = new (arena.Allocate(sizeof(CompiledTemplate), alignof(CompiledTemplate))) CompiledTemplate;
    static std::atomic<std::uint64_t> serials{0};
    t->serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
    t->hasSystem = m.hasSystem;
    t->simple = m.simple;
    t->base = m.base;
    // Constants move into the arena with the rest.
    for (Value& v : t->base)
        if (v.data) v.data = arena.Copy(std::span<const std::uint8_t>(v.data, v.size)).data();
    t->slots = arena.Copy(std::span<const SlotProperty>(m.slots));
    t->xml.usable = program.usable;
    t->xml.oneElement = program.oneElement;
    t->xml.topSlots = arena.Copy(program.topSlots);
    t->xml.text = arena.Copy(program.text);
    t->xml.text8 = arena.Copy(program.text8);
    t->xml.ops = arena.Copy(program.ops);
    t->xml.plainText = program.plainText;
    t->walk.usable = true;
    t->walk.steps = CopySteps(arena, steps_);
    {
        uses_.clear();
        int depth = 0, deepest = 0;
        bool inAttribute = false;
        for (const WalkStep& st : steps_) {
            switch (st.kind) {
                case WalkStep::StartElement: deepest = std::max(deepest, ++depth); break;
                case WalkStep::CloseEmpty: case WalkStep::EndElement: --depth; break;
                case WalkStep::StartAttribute: inAttribute = true; break;
                case WalkStep::EndAttribute: inAttribute = false; break;
                case WalkStep::Slot:
                    if (inAttribute) break;
                    if (st.index >= uses_.size()) uses_.resize(std::size_t(st.index) + 1, 0);
                    if (uses_[st.index] < 0xffff) ++uses_[st.index];
                    break;
                default: break;
            }
        }
        t->contentSlotUses = arena.Copy(std::span<const std::uint16_t>(uses_));
        t->elementDepth = static_cast<std::uint16_t>(deepest);
    }
    const DataProgram& data = data_.Compile(t->walk);
    if (data.usable) {
        auto* fields = static_cast<DataField*>(arena.Allocate(sizeof(DataField) * data.fields.size() + 1,
                                                              alignof(DataField)));
        for (std::size_t i = 0; i < data.fields.size(); ++i) {
            DataField f = data.fields[i];
            f.name = arena.Copy(f.name);
            f.element = arena.Copy(f.element);
            f.text = arena.Copy(f.text);
            new (fields + i) DataField(f);
        }
        t->data.usable = true;
        t->data.fields = {fields, data.fields.size()};
        t->data.checks = arena.Copy(data.checks);
        t->data.slots = arena.Copy(data.slots);
    }
    return t;
}

const CompiledTemplate* TemplateCompiler::Compile(Bytes chunk, const TemplateDef& def, std::uint32_t& budget) {
    // A copy of a template met before, in this chunk's file or another
    // sharing the store: recognised by its bytes, without a walk.
    if (const CompiledTemplate* t = store_.shapes_.Find(chunk, def, budget)) return t;
    if (!TemplateKey(chunk, def, key_, budget, &names_)) return &kUncompiled;
    const std::uint64_t hash = HashKey(key_);
    // Compiled under the lock: threads that meet a new template at the same
    // time wait for one compile instead of each making their own.
    std::lock_guard<std::mutex> lock(store_.mutex_);
    const CompiledTemplate* t = nullptr;
    if (const KeyTable::Entry* e = seen_.Find(hash, key_)) {
        t = e->compiled;
    } else if (const KeyTable::Entry* found = store_.table_.Find(hash, key_)) {
        seen_.Add(*found);
        t = found->compiled;
    } else {
        if (store_.keyBytes_ + key_.size() > TemplateStore::kMaxKeyBytes ||
            store_.arena_.Held() > TemplateStore::kMaxArenaBytes)
            return &kUncompiled;
        t = Build(chunk, def, budget);
        if (!t) return &kUncompiled;
        const KeyTable::Entry e{hash, store_.arena_.Copy(std::string_view(key_)), t};
        store_.keyBytes_ += key_.size();
        store_.table_.Add(e);
        seen_.Add(e);
    }
    // This copy's bytes, so that the next copy like it is found by them.
    if (store_.keyBytes_ + (def.bodyEnd - def.offset) <= TemplateStore::kMaxKeyBytes)
        store_.shapes_.Add(store_.arena_, chunk, def, names_, t, store_.keyBytes_);
    return t;
}

}  // namespace evtx::detail
