// Reading one chunk into a file's index: its header and tables, its
// records one by one (each checked on its own, the next intact one found
// after damage), and the compiling of the chunk's templates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "evtx/chunk_header.h"
#include "file/file_impl.h"
#include "file/record_check.h"
#include "templates/template_compiler.h"

namespace evtx::detail {

constexpr std::uint32_t kRecordMagic = 0x00002a2a;
constexpr std::uint32_t kChunkHeaderEnd = 512;     // header + string and template tables
constexpr std::uint32_t kMinRecordSize = 24 + 4 + 4;
// A hostile file could hold millions of broken records; the first ones
// tell the story, the rest only cost memory.
constexpr std::size_t kMaxProblems = 10000;

// What the chunk table says of a chunk with this header; the records
// checksum is taken from `checked` when that was found of this header.
ChunkInfo InfoOf(Bytes c, const ChunkHeader& h, const ChunkChecked* checked = nullptr);

// Reads chunks into `f` (the file, or one thread's part of it); the
// compiled templates go to the file's store.
struct Opener final : ChunkTemplateLookup {
    Opener(File::Impl& part, TemplateStore& store) : f(part), compiler(store) {}
    File::Impl& f;
    TemplateCompiler compiler;
    RecordCheck check;
    // This chunk's compiled templates by definition offset: index + 1 into
    // the chunk's part of f.templates (one per record at most, and a chunk
    // holds at most 2032 records), 0 for none.
    // (Allocated when the first chunk is read: an Open that reads none, or a
    // reader opening runs of a few chunks, pays for them only then.)
    std::vector<std::uint16_t> templateAt;
    std::size_t chunkTemplates = 0;  // where this chunk's part of f.templates starts
    // Per-chunk working sets, kept from one chunk to the next.
    // Cleared entry by entry after each chunk (the list says which), not
    // all 64 Ki each time.
    std::vector<bool> tableSeen;
    std::vector<std::uint16_t> tableSeenList;
    std::vector<bool> compiled;

    void Ready();

    void Problem(std::uint64_t offset, std::int64_t chunk, std::uint64_t record, const char* field,
                 std::string message);

    static std::string Hex(std::uint64_t v);

    // Checks the record at `off`; returns its size, or 0 when it is not an
    // intact record (and says why in `why`).  With `copyDiffers`, a record
    // whose trailing size copy alone is wrong is returned too, flagged.
    static std::uint32_t RecordAt(Bytes c, std::uint32_t off, std::uint32_t limit, const char** field,
                                  std::string* why, bool* copyDiffers = nullptr);

    // A record's binary XML starts with a fragment header and an element or
    // a template instance whose definition is either right there or earlier in the
    // chunk, and itself starts with a fragment header and an element.
    // Stale records left in a reused chunk fail this.
    static bool TemplateLooksValid(Bytes c, std::uint32_t off, std::uint32_t size);

    // The chunk header's string and template tables: 64 and 32 buckets of
    // offsets, each the head of a chain linked through the entries' first
    // field.  The reader resolves names by offset and never needs them,
    // but a broken table tells of damage, so each chain is followed, with
    // every entry bounds-checked and loops stopped by a visited set.
    void CheckTables(std::uint32_t index, Bytes c, std::uint64_t base);

    // Work allowed for compiling one chunk's templates.  A chunk of real
    // templates needs a small part of it; past it, templates are left
    // uncompiled and their records are walked token by token when read.
    static constexpr std::uint32_t kChunkCompileBudget = 1u << 21;

    void CompileFor(Bytes c, std::uint32_t off, std::uint32_t size, std::uint32_t& budget);

    // Compiles (or finds compiled) the template defined at `defOffset` of
    // this chunk, once per chunk.  False when there is none to compile.
    bool CompileDef(Bytes c, std::uint32_t defOffset, std::uint32_t& budget, TemplateDef& def);

    // The template compiled at `defOffset` of the chunk being read, or null.
    const CompiledTemplate* At(std::uint32_t defOffset) const override;

    const CompiledTemplate* CompiledFor(Bytes c, std::uint32_t off, std::uint32_t size) const;

    // True when a record that passes RecordAt starts inside [from, to).
    static bool RecordStartsIn(Bytes c, std::uint32_t from, std::uint32_t to, std::uint32_t limit);

    bool BodyVouchesForSize(Bytes c, std::uint32_t off, std::uint32_t size, std::uint32_t limit,
                            std::uint32_t& compileBudget, std::uint32_t& checkBudget);

    // Walk work allowed for checking one chunk's records whose templates
    // did not compile (a chunk of real records needs a small part of it);
    // past it, such records are listed unchecked.
    static constexpr std::uint32_t kChunkCheckBudget = 1u << 21;

    // Reads chunk `index` into the index: its header checked, its records
    // one by one, the damage reported.
    void ReadChunk(std::uint32_t index);

    // What ReadChunk knows of the chunk it reads.
    struct ChunkScan {
        std::uint32_t index = 0;
        Bytes c;
        std::uint64_t base = 0;  // its offset in the bytes
        ChunkInfo info;
        std::uint32_t limit = 0;  // records end before this
        bool trustHeader = false;  // both checksums hold: the header's range and last record tell
        std::uint32_t lastOffset = 0;
        std::uint32_t compileBudget = kChunkCompileBudget;
        std::uint32_t checkBudget = kChunkCheckBudget;
        std::size_t firstTemplate = 0;  // where its part of f.templates starts
    };
    // A chunk with no header: reported unless all zeros, listed as unused.
    void SkipChunk(const ChunkScan& s);
    // The header's checks: where records end, the checksums reported,
    // the tables followed; whether the header tells which records belong.
    void BeginChunk(ChunkScan& s, const ChunkHeader& head);
    // The first offset at or after `from` where an intact record starts
    // (`limit` when none does).
    static std::uint32_t NextIntactRecord(Bytes c, std::uint32_t from, std::uint32_t limit);
    // The per-record checks of an intact record at `off` (its id in the
    // range, its template, its binary XML reading whole; its templates
    // compiled): true when it is listed.
    bool ListRecord(ChunkScan& s, std::uint32_t off, std::uint32_t size, bool copyDiffers);
    // The chunk's template bookkeeping undone for the next chunk, its
    // templates sorted, its entry in the chunk table.
    void EndChunk(const ChunkScan& s);
};

}  // namespace evtx::detail
