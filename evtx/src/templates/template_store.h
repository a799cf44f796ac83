// The compiled templates one TemplateCache keeps: by their content (the
// key of template_key.h) and by the bytes of the copies met (template_shape.h),
// in the cache's arena.  Filled by TemplateCompilers, under the store's lock;
// its shapes are looked up by any thread without it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "templates/arena.h"
#include "templates/compiled_template.h"
#include "templates/template_shape.h"

namespace evtx::detail {

// Open addressing over entries kept elsewhere: index + 1, 0 for empty.
class KeyTable {
public:
    struct Entry {
        std::uint64_t hash = 0;
        std::string_view key;                    // in the store's arena
        const CompiledTemplate* compiled = nullptr;
    };
    const Entry* Find(std::uint64_t hash, std::string_view key) const;
    void Add(const Entry& e);
    std::size_t size() const { return entries_.size(); }
    std::size_t Held() const {
        return slots_.capacity() * sizeof(std::uint32_t) + entries_.capacity() * sizeof(Entry);
    }

private:
    std::vector<std::uint32_t> slots_;
    std::vector<Entry> entries_;
};

class TemplateStore {
public:
    explicit TemplateStore(Arena& arena) : arena_(arena) {}
    // Taken under the lock: other Files sharing the store may be compiling
    // into it on other threads.
    std::size_t distinct() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return table_.size();
    }
    // The arena's and the table's bytes.
    std::size_t HeldWithArena() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return arena_.Held() + table_.Held();
    }

private:
    friend class TemplateCompiler;
    // The keys kept, and the arena, are capped in total, for files whose
    // templates never repeat (a template's programs can be a few MB when it
    // walks the walker's whole token limit); templates past either cap are
    // not compiled (their records are walked).  Real logs keep a few MB.
    static constexpr std::size_t kMaxKeyBytes = 32u << 20;
    static constexpr std::size_t kMaxArenaBytes = 256u << 20;
    mutable std::mutex mutex_;
    Arena& arena_;
    KeyTable table_;
    // The copies met, by their bytes: most are found there, without a walk.
    ShapeTable shapes_;
    std::size_t keyBytes_ = 0;
};

}  // namespace evtx::detail
