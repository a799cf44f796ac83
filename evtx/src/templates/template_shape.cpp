// Template definitions recognised by their bytes (see template_shape.h).
#include "templates/template_shape.h"

#include <cstring>
#include <new>
#include <vector>

namespace evtx::detail {

namespace {

// Where the definition's GUID starts: after the link to the next
// definition of its chunk's table, which the walk never reads.
constexpr std::uint32_t kFrom = 4;
// GUID and body size.
constexpr std::uint32_t kHeadBytes = 20;

std::size_t Bucket(Bytes chunk, const TemplateDef& def, std::size_t buckets) {
    std::uint64_t a, b;
    std::uint32_t c;
    std::memcpy(&a, chunk.data() + def.offset + kFrom, 8);
    std::memcpy(&b, chunk.data() + def.offset + kFrom + 8, 8);
    std::memcpy(&c, chunk.data() + def.offset + kFrom + 16, 4);
    std::uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t(c) << 17)) * 0xBF58476D1CE4E5B9ull;
    return std::size_t(h >> 40) & (buckets - 1);
}

bool Matches(Bytes chunk, const TemplateDef& def, const TemplateShape& s) {
    const std::uint32_t base = def.offset;
    if (def.bodyEnd - base - kFrom != s.bytes.size()) return false;
    const std::uint8_t* d = chunk.data() + base;
    std::uint32_t at = kFrom;
    for (const ShapeName& n : s.names) {
        if (std::memcmp(d + at, s.bytes.data() + (at - kFrom), n.at - at) != 0) return false;
        const std::uint32_t off = Le32(d + n.at);
        // The walker takes no name from the chunk header.
        if (off < 512 || (n.inside ? off != base + n.inside - 1 : off >= base)) return false;
        Name name;
        if (!ReadName(chunk, off, name) || name.count != n.count ||
            std::memcmp(name.chars, s.nameChars.data() + n.chars, 2 * std::size_t(n.count)) != 0)
            return false;
        if (!n.inside && off + 8 + 2 * std::uint32_t(n.count) > base) return false;
        at = n.at + 4;
    }
    const std::uint32_t end = def.bodyEnd - base;
    return std::memcmp(d + at, s.bytes.data() + (at - kFrom), end - at) == 0;
}

}  // namespace

const CompiledTemplate* ShapeTable::Find(Bytes chunk, const TemplateDef& def, std::uint32_t& budget) const {
    if (def.bodyEnd < def.offset + kFrom + kHeadBytes) return nullptr;
    const std::uint32_t cost = 1 + (def.bodyEnd - def.offset) / 64;
    int tried = 0;
    for (const TemplateShape* s = buckets_[Bucket(chunk, def, kBuckets)].load(std::memory_order_acquire);
         s && tried < kMaxTried; s = s->next, ++tried) {
        if (s->bytes.size() != def.bodyEnd - def.offset - kFrom) continue;
        if (budget < cost) return nullptr;
        budget -= cost;
        if (Matches(chunk, def, *s)) return s->compiled;
    }
    return nullptr;
}

void ShapeTable::Add(Arena& arena, Bytes chunk, const TemplateDef& def, const KeyNames& names,
                     const CompiledTemplate* compiled, std::size_t& held) {
    if (!names.alone || def.bodyEnd < def.offset + kFrom + kHeadBytes) return;
    const std::uint32_t base = def.offset, end = def.bodyEnd - base;
    std::atomic<const TemplateShape*>& head = buckets_[Bucket(chunk, def, kBuckets)];
    int inBucket = 0;
    for (const TemplateShape* s = head.load(std::memory_order_acquire); s; s = s->next, ++inBucket)
        if (Matches(chunk, def, *s)) return;
    if (inBucket >= kMaxTried) return;
    // Each name: its field after the one before (the walk reads forward),
    // the name inside the definition or wholly before it.
    std::vector<ShapeName> shapeNames;
    shapeNames.reserve(names.fields.size());
    std::size_t chars = 0;
    std::uint32_t at = kFrom;
    for (const NameField& f : names.fields) {
        if (f.field < base + at || f.field + 4 > def.bodyEnd) return;
        Name name;
        if (!ReadName(chunk, f.offset, name)) return;
        const std::uint32_t nameEnd = f.offset + 8 + 2 * std::uint32_t(name.count);
        ShapeName n;
        n.at = f.field - base;
        if (f.offset >= base && nameEnd <= def.bodyEnd) n.inside = f.offset - base + 1;
        else if (nameEnd > base) return;
        n.count = name.count;
        n.chars = static_cast<std::uint32_t>(chars);
        chars += 2 * std::size_t(name.count);
        shapeNames.push_back(n);
        at = n.at + 4;
    }
    auto* s = new (arena.Allocate(sizeof(TemplateShape), alignof(TemplateShape))) TemplateShape;
    s->bytes = arena.Copy(std::span<const std::uint8_t>(chunk.data() + base + kFrom, end - kFrom));
    s->names = arena.Copy(std::span<const ShapeName>(shapeNames));
    if (chars) {
        auto* out = static_cast<std::uint8_t*>(arena.Allocate(chars, 2));
        for (std::size_t i = 0; i < shapeNames.size(); ++i) {
            const NameField& f = names.fields[i];
            std::memcpy(out + shapeNames[i].chars, chunk.data() + f.offset + 8, 2 * std::size_t(shapeNames[i].count));
        }
        s->nameChars = {out, chars};
    }
    s->compiled = compiled;
    s->next = head.load(std::memory_order_relaxed);
    held += sizeof(TemplateShape) + s->bytes.size() + s->names.size_bytes() + chars;
    head.store(s, std::memory_order_release);
}

}  // namespace evtx::detail
