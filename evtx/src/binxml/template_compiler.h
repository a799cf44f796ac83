// Compiling the templates of a file while it is opened.  A log defines the
// same few templates again in every chunk (each chunk holds its own copy,
// whose bytes differ: names are chunk offsets).  Each copy is keyed by its
// content (template_key.h); each distinct template is compiled once, into
// the arena of the file's TemplateCache, and shared by every chunk that
// defines it, so the memory kept for templates grows with the number of
// distinct templates, not with the file.
//
// One TemplateStore per TemplateCache holds the compiled templates: a File
// opened without a cache makes its own, and Files opened with the same cache
// (the runs of one log) share its store.  Each thread that reads chunks has
// its own TemplateCompiler (its buffers, and the templates it has met,
// looked up without the store's lock).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "binxml/arena.h"
#include "binxml/binxml.h"
#include "binxml/template_key.h"
#include "binxml/template_shape.h"
#include "values/data_program.h"
#include "values/system_values.h"
#include "binxml/walk_program.h"
#include "xml/xml_program.h"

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

class TemplateCompiler {
public:
    explicit TemplateCompiler(TemplateStore& store) : store_(store) {}

    // The compiled form of the template at `def` in `chunk`; never null.  A
    // template whose body cannot be walked (or that met the limits) gets one
    // that is neither simple nor renderable: its records are walked token by
    // token.  The walks' tokens are taken from `budget`.
    const CompiledTemplate* Compile(Bytes chunk, const TemplateDef& def, std::uint32_t& budget);

private:
    // Builds the template's forms and, unless a walk ran out of `budget`,
    // keeps them in the store's arena.  Called with the store locked.
    const CompiledTemplate* Build(Bytes chunk, const TemplateDef& def, std::uint32_t& budget);

    TemplateStore& store_;
    std::string key_;
    KeyNames names_;
    KeyTable seen_;  // the store's entries this thread has looked up
    SystemMapBuilder system_;
    XmlProgramBuilder xml_;
    std::vector<WalkStep> steps_;
    std::vector<std::uint16_t> uses_;
    DataProgramBuilder data_;
};

}  // namespace evtx::detail
