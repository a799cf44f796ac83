// Opening a file: header, chunks, the record index and template compilation.
#include <algorithm>
#include <cstring>
#include <thread>

#include "evtx/chunk_header.h"
#include "evtx/crc32.h"
#include "file/file_impl.h"
#include "file/record_check.h"
#include "binxml/template_compiler.h"

namespace evtx {

using detail::Bytes;
using detail::Le16;
using detail::Le32;
using detail::Le64;

namespace {

constexpr std::uint8_t kFileMagic[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0};
constexpr std::uint32_t kRecordMagic = 0x00002a2a;
constexpr std::uint32_t kChunkHeaderEnd = 512;     // header + string and template tables
constexpr std::uint32_t kMinRecordSize = 24 + 4 + 4;
// A hostile file could hold millions of broken records; the first ones
// tell the story, the rest only cost memory.
constexpr std::size_t kMaxProblems = 10000;

// What the chunk table says of a chunk with this header.
ChunkInfo InfoOf(Bytes c, const ChunkHeader& h) {
    ChunkInfo info;
    info.used = true;
    info.firstRecordId = h.firstRecordId;
    info.lastRecordId = h.lastRecordId;
    info.freeSpaceOffset = h.freeSpaceOffset;
    info.headerCrcOk = h.headerCrcOk;
    info.dataCrcOk = ChunkRecordsCrcHolds(c, h);
    return info;
}

// Eight bytes at a time: unused chunks of a large log are all zeros.
bool AllZero(Bytes b) {
    std::size_t i = 0;
    for (; i + 8 <= b.size(); i += 8)
        if (Le64(b.data() + i)) return false;
    for (; i < b.size(); ++i)
        if (b[i]) return false;
    return true;
}

// Reads chunks into `f` (the file, or one thread's part of it); the
// compiled templates go to the file's store.
struct Opener final : detail::ChunkTemplateLookup {
    Opener(File::Impl& part, detail::TemplateStore& store) : f(part), compiler(store) {}
    File::Impl& f;
    detail::TemplateCompiler compiler;
    detail::RecordCheck check;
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

    void Ready() {
        if (!templateAt.empty()) return;
        templateAt.assign(kChunkSize, 0);
        tableSeen.assign(kChunkSize, false);
        compiled.assign(kChunkSize, false);
    }

    void Problem(std::uint64_t offset, std::int64_t chunk, std::uint64_t record, const char* field,
                 std::string message) {
        if (f.problems.size() >= kMaxProblems) return;
        // A run of a log's chunks names places in the whole file.
        if (chunk >= 0) {
            chunk += std::int64_t(f.firstChunk);
            offset += f.firstChunk * kChunkSize;
        }
        f.problems.push_back(Error{offset, chunk, record, field, std::move(message)});
    }

    static std::string Hex(std::uint64_t v) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
        return buf;
    }

    // Checks the record at `off`; returns its size, or 0 when it is not an
    // intact record (and says why in `why`).  With `copyDiffers`, a record
    // whose trailing size copy alone is wrong is returned too, flagged.
    static std::uint32_t RecordAt(Bytes c, std::uint32_t off, std::uint32_t limit, const char** field,
                                  std::string* why, bool* copyDiffers = nullptr) {
        if (!detail::Fits(c, off, 24) || off + 24 > limit) {
            *field = "record.header";
            *why = "record header runs past the records";
            return 0;
        }
        if (Le32(c.data() + off) != kRecordMagic) {
            *field = "record.magic";
            *why = "bad record signature";
            return 0;
        }
        std::uint32_t size = Le32(c.data() + off + 4);
        if (size < kMinRecordSize || size > limit - off) {
            *field = "record.size";
            *why = "record size " + Hex(size) + " does not fit the chunk";
            return 0;
        }
        if (Le32(c.data() + off + size - 4) != size) {
            *field = "record.sizeCopy";
            *why = "trailing size copy differs from the record size";
            if (!copyDiffers) return 0;
            *copyDiffers = true;
        }
        return size;
    }

    // A record's binary XML starts with a fragment header and an element or
    // a template instance whose definition is either right there or earlier in the
    // chunk, and itself starts with a fragment header and an element.
    // Stale records left in a reused chunk fail this.
    static bool TemplateLooksValid(Bytes c, std::uint32_t off, std::uint32_t size) {
        const std::uint32_t x = off + 24;
        if (size < 24 + 4 + 10 + 4 || c[x] != 0x0f) return false;
        // Forwarded events are stored as plain binary XML, without a template.
        if ((c[x + 4] & 0xbf) == 0x01) return true;
        if (c[x + 4] != 0x0c) return false;
        const std::uint32_t at = x + 4;
        const std::uint32_t defOffset = Le32(c.data() + at + 6);
        if (defOffset != at + 10 && defOffset >= off) return false;
        detail::TemplateDef def;
        if (!detail::ReadTemplateDef(c, defOffset, def)) return false;
        if (def.bodyEnd - def.bodyBegin < 5) return false;
        const std::uint8_t* b = c.data() + def.bodyBegin;
        return b[0] == 0x0f && (b[4] & 0xbf) == 0x01;
    }

    // The chunk header's string and template tables: 64 and 32 buckets of
    // offsets, each the head of a chain linked through the entries' first
    // field.  The reader resolves names by offset and never needs them,
    // but a broken table tells of damage, so each chain is followed, with
    // every entry bounds-checked and loops stopped by a visited set.
    void CheckTables(std::uint32_t index, Bytes c, std::uint64_t base) {
        std::vector<bool>& seen = tableSeen;
        for (std::uint16_t at : tableSeenList) seen[at] = false;
        tableSeenList.clear();
        auto walk = [&](std::uint32_t tableAt, int buckets, bool strings) {
            for (int b = 0; b < buckets; ++b) {
                std::uint32_t off = Le32(c.data() + tableAt + 4 * b);
                while (off != 0) {
                    const char* why = nullptr;
                    if (off < kChunkHeaderEnd || off >= kChunkSize) {
                        why = "entry offset outside the records";
                    } else if (seen[off]) {
                        why = "chain runs into an entry already seen (a loop or a shared tail)";
                    } else if (strings) {
                        detail::Name n;
                        if (!detail::ReadName(c, off, n)) why = "string entry runs past the chunk";
                    } else {
                        detail::TemplateDef d;
                        if (!detail::ReadTemplateDef(c, off, d)) why = "template entry runs past the chunk";
                    }
                    if (why) {
                        Problem(base + tableAt + 4 * b, index, 0, strings ? "chunk.stringTable" : "chunk.templateTable",
                                std::string(why) + " (bucket " + std::to_string(b) + ", entry " + Hex(off) + ")");
                        return;  // one report per table
                    }
                    seen[off] = true;
                    tableSeenList.push_back(static_cast<std::uint16_t>(off));
                    off = Le32(c.data() + off);
                }
            }
        };
        walk(128, 64, true);
        walk(384, 32, false);
    }

    // Work allowed for compiling one chunk's templates.  A chunk of real
    // templates needs a small part of it; past it, templates are left
    // uncompiled and their records are walked token by token when read.
    static constexpr std::uint32_t kChunkCompileBudget = 1u << 21;

    void CompileFor(Bytes c, std::uint32_t off, std::uint32_t size, std::uint32_t& budget) {
        std::uint32_t x = off + 24;
        if (size < 24 + 4 + 10 + 4 || c[x] != 0x0f || c[x + 4] != 0x0c) return;
        std::uint32_t defOffset = Le32(c.data() + x + 4 + 6);
        if (defOffset >= compiled.size()) return;
        if (!compiled[defOffset]) {
            detail::TemplateDef def;
            if (!CompileDef(c, defOffset, budget, def)) return;
        }
        if (templateAt[defOffset] == 0) return;
        // Values that are binary XML holding one template instance (UserData
        // and EventData are often stored so) have their templates compiled
        // too, so that they render by program as well.
        const std::uint32_t end = off + size - 4;
        const std::uint32_t bodyEnd = f.templates[chunkTemplates + templateAt[defOffset] - 1].bodyEnd;
        const std::uint32_t dataPos = defOffset == x + 4 + 10 ? bodyEnd : x + 4 + 10;
        if (dataPos > end || end - dataPos < 4) return;
        const std::uint32_t count = Le32(c.data() + dataPos);
        if (count > (end - dataPos - 4) / 4) return;
        std::uint32_t valuePos = dataPos + 4 + 4 * count;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* d = c.data() + dataPos + 4 + 4 * i;
            const std::uint16_t vsize = Le16(d);
            if (vsize > end - valuePos) return;
            if (d[2] == 0x21)
                if (const std::uint32_t at = detail::NestedInstanceAt(c, valuePos, vsize)) {
                    const std::uint32_t nestedDef = Le32(c.data() + at + 6);
                    detail::TemplateDef nd;
                    if (nestedDef < compiled.size() && !compiled[nestedDef]) CompileDef(c, nestedDef, budget, nd);
                }
            valuePos += vsize;
        }
    }

    // Compiles (or finds compiled) the template defined at `defOffset` of
    // this chunk, once per chunk.  False when there is none to compile.
    bool CompileDef(Bytes c, std::uint32_t defOffset, std::uint32_t& budget, detail::TemplateDef& def) {
        if (!detail::ReadTemplateDef(c, defOffset, def)) return false;
        // templateAt holds 16 bits: a hostile chunk of overlapping
        // definitions gets no more compiled than that.
        if (budget == 0 || f.templates.size() - chunkTemplates >= 0xffff) return false;
        compiled[defOffset] = true;
        // A template that fails to compile is kept too: its records are
        // walked token by token, and fail there.
        f.templates.push_back({defOffset, def.bodyEnd, compiler.Compile(c, def, budget)});
        templateAt[defOffset] = static_cast<std::uint16_t>(f.templates.size() - chunkTemplates);
        return true;
    }

    // The template compiled at `defOffset` of the chunk being read, or null.
    const detail::CompiledTemplate* At(std::uint32_t defOffset) const override {
        if (defOffset >= templateAt.size() || templateAt[defOffset] == 0) return nullptr;
        return f.templates[chunkTemplates + templateAt[defOffset] - 1].compiled;
    }

    const detail::CompiledTemplate* CompiledFor(Bytes c, std::uint32_t off, std::uint32_t size) const {
        const std::uint32_t x = off + 24;
        if (size < 24 + 4 + 10 + 4 || c[x] != 0x0f || c[x + 4] != 0x0c) return nullptr;
        const std::uint32_t defOffset = Le32(c.data() + x + 4 + 6);
        if (defOffset >= templateAt.size() || templateAt[defOffset] == 0) return nullptr;
        return f.templates[chunkTemplates + templateAt[defOffset] - 1].compiled;
    }

    // True when a record that passes RecordAt starts inside [from, to).
    static bool RecordStartsIn(Bytes c, std::uint32_t from, std::uint32_t to, std::uint32_t limit) {
        for (std::uint32_t at = from; at + 24 <= to; ++at) {
            const char* f2;
            std::string w2;
            if (Le32(c.data() + at) == kRecordMagic && RecordAt(c, at, limit, &f2, &w2)) return true;
        }
        return false;
    }

    bool BodyVouchesForSize(Bytes c, std::uint32_t off, std::uint32_t size, std::uint32_t limit,
                            std::uint32_t& compileBudget, std::uint32_t& checkBudget) {
        if (RecordStartsIn(c, off + 8, off + size, limit) || !TemplateLooksValid(c, off, size)) return false;
        CompileFor(c, off, size, compileBudget);
        std::string why;
        std::uint32_t at = 0;
        if (!check.Reads(c, off + 24, off + size - 4, CompiledFor(c, off, size), checkBudget, why, at, this)) return false;
        const std::uint64_t id = Le64(c.data() + off + 8);
        // This walk is taken from the chunk's checking work too; once that
        // is spent, such records are skipped as damaged.
        if (id == 0 || checkBudget == 0) return false;
        std::uint32_t tokens = 0;
        const bool same = detail::EventRecordIdByWalk(c, off + 24, off + size - 4, checkBudget, tokens) == id;
        checkBudget -= tokens < checkBudget ? tokens : checkBudget;
        return same;
    }

    // Walk work allowed for checking one chunk's records whose templates
    // did not compile (a chunk of real records needs a small part of it);
    // past it, such records are listed unchecked.
    static constexpr std::uint32_t kChunkCheckBudget = 1u << 21;

    void ReadChunk(std::uint32_t index) {
        const std::uint64_t base = kFileHeaderBlockSize + std::uint64_t(index) * kChunkSize;
        Bytes c = f.Chunk(index);
        ChunkInfo info;
        ChunkHeader head;
        if (ParseChunkHeader(c, head)) info = InfoOf(c, head);
        if (!info.used) {
            if (!AllZero(c)) Problem(base, index, 0, "chunk.magic", "bad chunk signature; chunk skipped");
            info.fileOffset = base;
            f.chunks.push_back(info);
            f.templateStart.push_back(static_cast<std::uint32_t>(f.templates.size()));
            return;
        }
        info.fileOffset = base;
        std::uint32_t limit = info.freeSpaceOffset;
        if (limit < kChunkHeaderEnd || limit > kChunkSize) {
            Problem(base + 48, index, 0, "chunk.freeSpaceOffset",
                    "free space offset " + Hex(limit) + " outside the chunk; records read up to the chunk end");
            limit = kChunkSize;
        }
        // In a chunk the file cuts short, records end where the file does;
        // the zeros behind it are no part of any record.
        if (index == f.partialIndex) {
            if (limit > f.partialBytes) limit = f.partialBytes;
            info.dataCrcOk = false;
        }
        // Checksums are reported, but records are still read one by one and
        // each is checked on its own, so nothing intact is lost.
        if (!info.headerCrcOk) Problem(base + 124, index, 0, "chunk.headerCrc", "chunk header checksum mismatch");
        if (!info.dataCrcOk && limit != kChunkSize)
            Problem(base + 52, index, 0, "chunk.recordsCrc", "chunk records checksum mismatch");
        info.used = true;
        Ready();
        CheckTables(index, c, base);
        // With a sound header, its record range and last record offset say
        // which records belong to the chunk; records outside them are stale
        // bytes left from before the chunk was reused.
        // A chunk whose records checksum fails was being rewritten when the
        // file was copied: its header may lag behind its records, so then
        // every intact record is read.
        const bool trustHeader = info.headerCrcOk && info.dataCrcOk;
        const std::uint32_t lastOffset = head.lastRecordOffset;

        std::uint32_t compileBudget = kChunkCompileBudget;
        std::uint32_t checkBudget = kChunkCheckBudget;
        const std::size_t firstTemplate = f.templates.size();
        chunkTemplates = firstTemplate;
        std::uint32_t off = kChunkHeaderEnd;
        while (off + 24 <= limit) {
            if (trustHeader && lastOffset >= kChunkHeaderEnd && off > lastOffset) break;
            const char* field = "";
            std::string why;
            bool copyDiffers = false;
            std::uint32_t size = RecordAt(c, off, limit, &field, &why, &copyDiffers);
            // A wrong trailing size copy alone does not make a record
            // unreadable: it is read when its binary XML reads whole up to
            // that size, the event names the record's own id, and no intact
            // record starts inside it (a wrong size would swallow the
            // records after it).  Records whose bytes were zeroed fail the
            // id test.
            if (size && copyDiffers && !BodyVouchesForSize(c, off, size, limit, compileBudget, checkBudget)) size = 0;
            if (size == 0) {
                // Unused space after the last record is zero; anything else
                // is damage.  Look for the next intact record after it.
                if (AllZero(c.subspan(off, limit - off))) break;
                std::uint64_t id = detail::Fits(c, off, 16) && Le32(c.data() + off) == kRecordMagic
                                       ? Le64(c.data() + off + 8) : 0;
                Problem(base + off, index, id, field, why + "; record skipped");
                std::uint32_t next = off + 1;
                while (next + 24 <= limit) {
                    const char* f2;
                    std::string w2;
                    if (Le32(c.data() + next) == kRecordMagic && RecordAt(c, next, limit, &f2, &w2)) break;
                    ++next;
                }
                off = next;
                continue;
            }
            const std::uint64_t id = Le64(c.data() + off + 8);
            if (trustHeader && (id < info.firstRecordId || id > info.lastRecordId)) {
                Problem(base + off, index, id, "record.id",
                        "record id outside the chunk's range " + std::to_string(info.firstRecordId) + ".." +
                            std::to_string(info.lastRecordId) + "; stale record skipped");
                off += size;
                continue;
            }
            if (!TemplateLooksValid(c, off, size)) {
                Problem(base + off, index, id, "record.template",
                        "record's template reference does not lead to a template; record skipped");
                off += size;
                continue;
            }
            CompileFor(c, off, size, compileBudget);
            // Listed only when it reads, so the index and the readers agree.
            std::uint32_t at = 0;
            if (!copyDiffers && !check.Reads(c, off + 24, off + size - 4, CompiledFor(c, off, size), checkBudget, why, at, this)) {
                Problem(base + at, index, id, "record.binxml", "record's binary XML does not read (" + why + "); record skipped");
                off += size;
                continue;
            }
            if (copyDiffers)
                Problem(base + off, index, id, "record.sizeCopy",
                        "trailing size copy differs from the record size; record read, as its binary XML reads whole");
            RecordRef r;
            r.recordId = id;
            r.writtenTime = Le64(c.data() + off + 16);
            r.chunk = index;
            r.offset = off;
            r.size = size;
            f.records.push_back(r);
            ++info.recordCount;
            off += size;
        }
        for (std::size_t i = firstTemplate; i < f.templates.size(); ++i) {
            templateAt[f.templates[i].defOffset] = 0;
            compiled[f.templates[i].defOffset] = false;
        }
        std::sort(f.templates.begin() + firstTemplate, f.templates.end(),
                  [](const auto& a, const auto& b) { return a.defOffset < b.defOffset; });
        f.templateStart.push_back(static_cast<std::uint32_t>(firstTemplate));
        f.chunks.push_back(info);
    }
};

}  // namespace

const File::Impl::ChunkTemplate* File::Impl::FindTemplate(std::uint32_t chunk, std::uint32_t offset) const {
    if (chunk + 1 >= templateStart.size()) return nullptr;
    auto first = templates.begin() + templateStart[chunk], last = templates.begin() + templateStart[chunk + 1];
    auto it = std::lower_bound(first, last, offset, [](const ChunkTemplate& e, std::uint32_t o) { return e.defOffset < o; });
    return it != last && it->defOffset == offset ? &*it : nullptr;
}

File::File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
File::~File() = default;

TemplateCache::TemplateCache() : impl_(std::make_unique<Impl>()) {}
TemplateCache::~TemplateCache() = default;
std::shared_ptr<TemplateCache> TemplateCache::Make() { return std::shared_ptr<TemplateCache>(new TemplateCache()); }
std::size_t TemplateCache::MemoryUsed() const { return impl_->store.HeldWithArena(); }

namespace {

FileHeader ReadFileHeader(const std::uint8_t* p) {
    FileHeader h;
    h.firstChunkNumber = Le64(p + 8);
    h.lastChunkNumber = Le64(p + 16);
    h.nextRecordId = Le64(p + 24);
    h.headerSize = Le32(p + 32);
    h.minorVersion = Le16(p + 36);
    h.majorVersion = Le16(p + 38);
    h.headerBlockSize = Le16(p + 40);
    h.chunkCount = Le16(p + 42);
    h.flags = Le32(p + 120);
    h.storedCrc = Le32(p + 124);
    h.computedCrc = Crc32(p, 120);
    return h;
}

// How many records chunks [from, to) will list at most, for reserving the
// index up front: what their headers declare, each taken at most as the
// records a chunk can hold, and all of it at most one record per 128 bytes
// (smaller records than that are rare; the index then grows as needed).
std::size_t ExpectedRecords(const File::Impl& f, std::size_t from, std::size_t to) {
    constexpr std::uint64_t kMaxRecordsPerChunk = (kChunkSize - kChunkHeaderEnd) / kMinRecordSize;
    std::uint64_t expected = 0;
    for (std::size_t i = from; i < to; ++i) {
        ChunkHeader h;
        if (!ParseChunkHeader(f.Chunk(static_cast<std::uint32_t>(i)), h)) continue;
        const std::uint64_t first = h.firstRecordId, last = h.lastRecordId;
        expected += last >= first && last - first < kMaxRecordsPerChunk ? last - first + 1 : kMaxRecordsPerChunk;
    }
    return std::size_t(std::min<std::uint64_t>(expected, (to - from) * kChunkSize / 128));
}

// Chunks [0, count) read on `threads` threads, each a range of its own into
// a part of its own (sharing the file's compiled templates); the parts are
// joined in file order.
void ReadChunksInParts(File::Impl& f, std::size_t count, std::size_t threads) {
    std::vector<std::unique_ptr<File::Impl>> parts(threads);
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
        parts[t] = std::make_unique<File::Impl>();
        File::Impl& part = *parts[t];
        const std::size_t from = count * t / threads, to = count * (t + 1) / threads;
        part.data = f.data;
        part.firstChunk = f.firstChunk;
        part.records.reserve(ExpectedRecords(f, from, to));
        pool.emplace_back([&f, &part, from, to] {
            Opener o{part, f.templateStore()};
            for (std::size_t i = from; i < to; ++i) o.ReadChunk(static_cast<std::uint32_t>(i));
        });
    }
    for (auto& th : pool) th.join();
    for (auto& pp : parts) {
        File::Impl& part = *pp;
        for (Error& e : part.problems)
            if (f.problems.size() < kMaxProblems) f.problems.push_back(std::move(e));
        f.chunks.insert(f.chunks.end(), part.chunks.begin(), part.chunks.end());
        f.records.insert(f.records.end(), part.records.begin(), part.records.end());
        const auto shift = static_cast<std::uint32_t>(f.templates.size());
        for (std::uint32_t start : part.templateStart) f.templateStart.push_back(start + shift);
        f.templates.insert(f.templates.end(), part.templates.begin(), part.templates.end());
    }
}

// Sorts the index by id (records are nearly always in id order already)
// and lists each id once.  The same id more than once comes from a chunk
// copied twice or a stale copy left in a reused chunk.  When chunks
// declare the id, the copy of the first such chunk whose checksums hold
// (or of the first such chunk) is kept and the others are skipped.  When
// none declares it, copies with the same bytes are one record; copies that
// differ are all kept, as nothing tells which is right.
void ListEachIdOnce(File::Impl& f, Opener& o) {
    auto byId = [](const RecordRef& a, const RecordRef& b) { return a.recordId < b.recordId; };
    auto& recs = f.records;
    if (!std::is_sorted(recs.begin(), recs.end(), byId)) std::stable_sort(recs.begin(), recs.end(), byId);
    const auto& chunks = f.chunks;
    const Bytes data = f.data;
    auto declared = [&](const RecordRef& r) {
        const ChunkInfo& c = chunks[r.chunk];
        return c.headerCrcOk && r.recordId >= c.firstRecordId && r.recordId <= c.lastRecordId;
    };
    auto sound = [&](const RecordRef& r) { return chunks[r.chunk].headerCrcOk && chunks[r.chunk].dataCrcOk; };
    auto sameBytes = [&](const RecordRef& a, const RecordRef& b) {
        return a.size == b.size && std::memcmp(data.data() + a.FileOffset(), data.data() + b.FileOffset(), a.size) == 0;
    };
    auto skip = [&](const RecordRef& r, const RecordRef& keep, const char* why) {
        o.Problem(r.FileOffset(), r.chunk, r.recordId, "record.id",
                  "record id also held by chunk " + std::to_string(keep.chunk + f.firstChunk) + why);
        --f.chunks[r.chunk].recordCount;
    };
    // Compacted in place: kept records are moved to the front.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < recs.size();) {
        std::size_t j = i + 1;
        while (j < recs.size() && recs[j].recordId == recs[i].recordId) ++j;
        if (j - i == 1) {
            recs[kept++] = recs[i];
            i = j;
            continue;
        }
        std::size_t best = j;
        for (std::size_t k = i; k < j; ++k)
            if (declared(recs[k]) && (best == j || (!sound(recs[best]) && sound(recs[k])))) best = k;
        const std::size_t groupStart = kept;
        const RecordRef keep = best != j ? recs[best] : RecordRef{};
        for (std::size_t k = i; k < j; ++k) {
            const RecordRef r = recs[k];
            if (best != j) {
                if (k == best) recs[kept++] = r;
                else skip(r, keep, declared(r) ? ", which declares it too; duplicate copy skipped"
                                               : ", which declares it; stale copy skipped");
                continue;
            }
            std::size_t same = groupStart;
            while (same < kept && !sameBytes(recs[same], r)) ++same;
            if (same < kept) skip(r, recs[same], " with the same bytes; duplicate copy skipped");
            else recs[kept++] = r;
        }
        i = j;
    }
    recs.resize(kept);
}

}  // namespace

std::unique_ptr<File> File::Open(std::span<const std::uint8_t> bytes, Error* why, unsigned threads,
                                 std::shared_ptr<TemplateCache> templates) {
    OpenOptions options;
    options.threads = threads;
    options.templates = std::move(templates);
    return Open(bytes, why, options);
}

std::unique_ptr<File> File::Open(std::span<const std::uint8_t> bytes, Error* why, const OpenOptions& options) {
    if (bytes.size() < 128 || std::memcmp(bytes.data(), kFileMagic, 8) != 0) {
        if (why) *why = Error{0, -1, 0, "file.magic", "not an EVTX file (no ElfFile signature)"};
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->templateCache = options.templates ? options.templates : TemplateCache::Make();
    impl->data = bytes;
    impl->firstChunk = options.firstChunk;
    const FileHeader& h = impl->header = ReadFileHeader(bytes.data());
    Opener o{*impl, impl->templateStore()};
    if (!h.crcOk()) o.Problem(124, -1, 0, "file.headerCrc", "file header checksum mismatch");
    if (h.majorVersion != 3) o.Problem(38, -1, 0, "file.majorVersion", "unexpected format version " + std::to_string(h.majorVersion));

    // Every whole chunk in the file is read, not just the header's count:
    // the count lags behind in files that were not closed cleanly.
    // Chunk indices are 32-bit (a RecordRef's chunk; the last value marks
    // no partial chunk): 2^32 - 2 chunks are 256 TiB, past any real log.
    constexpr std::size_t kMaxChunks = 0xfffffffeu;
    std::size_t available = bytes.size() > kFileHeaderBlockSize ? (bytes.size() - kFileHeaderBlockSize) / kChunkSize : 0;
    if (available > kMaxChunks) available = kMaxChunks;
    // A file cut inside a chunk (a copy taken while it grew, a cut-off
    // copy): the records that lie whole in the part present are read.
    const std::size_t tail = bytes.size() > kFileHeaderBlockSize ? (bytes.size() - kFileHeaderBlockSize) % kChunkSize : 0;
    if (tail) {
        const bool readable = tail >= kChunkHeaderEnd && available < kMaxChunks;
        o.Problem(kFileHeaderBlockSize + available * kChunkSize, std::int64_t(available), 0, "chunk.size",
                  readable ? "file ends inside a chunk; the records that lie whole before the end are read"
                           : "file ends inside a chunk; the partial chunk is skipped");
        if (readable) {
            impl->partial.assign(kChunkSize, 0);
            std::memcpy(impl->partial.data(), bytes.data() + kFileHeaderBlockSize + available * kChunkSize, tail);
            impl->partialIndex = static_cast<std::uint32_t>(available);
            impl->partialBytes = static_cast<std::uint32_t>(tail);
        }
    }
    const std::size_t chunkCount = available + (impl->partial.empty() ? 0 : 1);
    impl->records.reserve(ExpectedRecords(*impl, 0, chunkCount));
    impl->chunks.reserve(chunkCount);
    impl->templateStart.reserve(chunkCount + 1);
    // Chunks are independent: with several threads, each reads a range.
    const std::size_t parts = std::min<std::size_t>(options.threads ? options.threads : 1, available / 16 + 1);
    if (parts <= 1) {
        for (std::uint32_t i = 0; i < available; ++i) o.ReadChunk(i);
    } else {
        ReadChunksInParts(*impl, available, parts);
    }
    if (!impl->partial.empty()) o.ReadChunk(impl->partialIndex);
    impl->templateStart.push_back(static_cast<std::uint32_t>(impl->templates.size()));
    impl->distinctTemplates = impl->templateStore().distinct();
    ListEachIdOnce(*impl, o);
    return std::unique_ptr<File>(new File(std::move(impl)));
}

const FileHeader& File::Header() const { return impl_->header; }
const std::vector<ChunkInfo>& File::Chunks() const { return impl_->chunks; }
const std::vector<RecordRef>& File::Records() const { return impl_->records; }
const std::vector<Error>& File::Problems() const { return impl_->problems; }

std::size_t File::MemoryUsed() const {
    const Impl& f = *impl_;
    std::size_t n = sizeof(Impl) + f.records.capacity() * sizeof(RecordRef) + f.chunks.capacity() * sizeof(ChunkInfo) +
                    f.templates.capacity() * sizeof(Impl::ChunkTemplate) +
                    f.templateStart.capacity() * sizeof(std::uint32_t) + f.templateCache->MemoryUsed() +
                    f.partial.capacity();
    for (const Error& e : f.problems) n += sizeof(Error) + e.field.capacity() + e.message.capacity();
    return n;
}

std::size_t File::LowerBound(std::uint64_t recordId) const {
    const auto& r = impl_->records;
    return std::lower_bound(r.begin(), r.end(), recordId,
                            [](const RecordRef& a, std::uint64_t id) { return a.recordId < id; }) -
           r.begin();
}

const RecordRef* File::Find(std::uint64_t recordId) const {
    std::size_t i = LowerBound(recordId);
    return i < impl_->records.size() && impl_->records[i].recordId == recordId ? &impl_->records[i] : nullptr;
}

}  // namespace evtx
