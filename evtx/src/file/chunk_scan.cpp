// Reading one chunk into a file's index.
#include "file/chunk_scan.h"

#include <algorithm>
#include <cstdio>

#include "evtx/crc32.h"

namespace evtx::detail {

namespace {

// Eight bytes at a time: unused chunks of a large log are all zeros.
bool AllZero(Bytes b) {
    std::size_t i = 0;
    for (; i + 8 <= b.size(); i += 8)
        if (Le64(b.data() + i)) return false;
    for (; i < b.size(); ++i)
        if (b[i]) return false;
    return true;
}

// Whether the value list at `dataPos` (as ForEachBinXmlValue reads it)
// declares any binary XML value: most records have none, and this looks at
// one byte per value instead of walking the values.
bool DeclaresBinXml(Bytes c, std::uint32_t dataPos, std::uint32_t end) {
    if (dataPos > end || end - dataPos < 4) return false;
    const std::uint32_t count = Le32(c.data() + dataPos);
    if (count > (end - dataPos - 4) / 4) return false;
    const std::uint8_t* type = c.data() + dataPos + 4 + 2;
    for (std::uint32_t i = 0; i < count; ++i)
        if (type[4 * i] == 0x21) return true;
    return false;
}

}  // namespace

ChunkInfo InfoOf(Bytes c, const ChunkHeader& h, const ChunkChecked* checked) {
    ChunkInfo info;
    info.used = true;
    info.firstRecordId = h.firstRecordId;
    info.lastRecordId = h.lastRecordId;
    info.freeSpaceOffset = h.freeSpaceOffset;
    info.headerCrcOk = h.headerCrcOk;
    info.dataCrcOk = checked && checked->Fits(h) ? checked->recordsCrcOk : ChunkRecordsCrcHolds(c, h);
    return info;
}

void Opener::Ready() {
    if (!templateAt.empty()) return;
    templateAt.assign(kChunkSize, 0);
    tableSeen.assign(kChunkSize, false);
    compiled.assign(kChunkSize, false);
}

void Opener::Problem(std::uint64_t offset, std::int64_t chunk, std::uint64_t record, const char* field,
                     std::string message) {
    if (f.problems.size() >= kMaxProblems) return;
    // A run of a log's chunks names places in the whole file.
    if (chunk >= 0) {
        const std::uint64_t fileChunk = f.FileChunk(std::uint64_t(chunk));
        offset += (fileChunk - std::uint64_t(chunk)) * kChunkSize;
        chunk = std::int64_t(fileChunk);
    }
    f.problems.push_back(Error{offset, chunk, record, field, std::move(message)});
}

std::string Opener::Hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

std::uint32_t Opener::RecordAt(Bytes c, std::uint32_t off, std::uint32_t limit, const char** field,
                               std::string* why, bool* copyDiffers) {
    if (!Fits(c, off, 24) || off + 24 > limit) {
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

bool Opener::TemplateLooksValid(Bytes c, std::uint32_t off, std::uint32_t size) {
    const std::uint32_t x = off + 24;
    if (size < 24 + 4 + 10 + 4 || c[x] != 0x0f) return false;
    // Forwarded events are stored as plain binary XML, without a template.
    if ((c[x + 4] & 0xbf) == 0x01) return true;
    if (c[x + 4] != 0x0c) return false;
    const std::uint32_t at = x + 4;
    const std::uint32_t defOffset = Le32(c.data() + at + 6);
    if (defOffset != at + 10 && defOffset >= off) return false;
    TemplateDef def;
    if (!ReadTemplateDef(c, defOffset, def)) return false;
    if (def.bodyEnd - def.bodyBegin < 5) return false;
    const std::uint8_t* b = c.data() + def.bodyBegin;
    return b[0] == 0x0f && (b[4] & 0xbf) == 0x01;
}

void Opener::CheckTables(std::uint32_t index, Bytes c, std::uint64_t base) {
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
                    Name n;
                    if (!ReadName(c, off, n)) why = "string entry runs past the chunk";
                } else {
                    TemplateDef d;
                    if (!ReadTemplateDef(c, off, d)) why = "template entry runs past the chunk";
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

void Opener::CompileFor(Bytes c, std::uint32_t off, std::uint32_t size, std::uint32_t& budget) {
    std::uint32_t x = off + 24;
    if (size < 24 + 4 + 10 + 4 || c[x] != 0x0f || c[x + 4] != 0x0c) return;
    std::uint32_t defOffset = Le32(c.data() + x + 4 + 6);
    if (defOffset >= compiled.size()) return;
    if (!compiled[defOffset]) {
        TemplateDef def;
        if (!CompileDef(c, defOffset, budget, def)) return;
    }
    if (templateAt[defOffset] == 0) return;
    // Values that are binary XML holding one template instance (UserData
    // and EventData are often stored so) have their templates compiled
    // too, so that they render by program as well.
    const std::uint32_t end = off + size - 4;
    const std::uint32_t bodyEnd = f.templates[chunkTemplates + templateAt[defOffset] - 1].bodyEnd;
    const std::uint32_t dataPos = defOffset == x + 4 + 10 ? bodyEnd : x + 4 + 10;
    if (!DeclaresBinXml(c, dataPos, end)) return;
    ForEachBinXmlValue(c, dataPos, end, [&](std::uint32_t valuePos, std::uint16_t vsize) {
        if (const std::uint32_t at = NestedInstanceAt(c, valuePos, vsize)) {
            const std::uint32_t nestedDef = Le32(c.data() + at + 6);
            TemplateDef nd;
            if (nestedDef < compiled.size() && !compiled[nestedDef]) CompileDef(c, nestedDef, budget, nd);
        }
    });
}

bool Opener::CompileDef(Bytes c, std::uint32_t defOffset, std::uint32_t& budget, TemplateDef& def) {
    if (!ReadTemplateDef(c, defOffset, def)) return false;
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

const CompiledTemplate* Opener::At(std::uint32_t defOffset) const {
    if (defOffset >= templateAt.size() || templateAt[defOffset] == 0) return nullptr;
    return f.templates[chunkTemplates + templateAt[defOffset] - 1].compiled;
}

const CompiledTemplate* Opener::CompiledFor(Bytes c, std::uint32_t off, std::uint32_t size) const {
    const std::uint32_t x = off + 24;
    if (size < 24 + 4 + 10 + 4 || c[x] != 0x0f || c[x + 4] != 0x0c) return nullptr;
    const std::uint32_t defOffset = Le32(c.data() + x + 4 + 6);
    if (defOffset >= templateAt.size() || templateAt[defOffset] == 0) return nullptr;
    return f.templates[chunkTemplates + templateAt[defOffset] - 1].compiled;
}

bool Opener::RecordStartsIn(Bytes c, std::uint32_t from, std::uint32_t to, std::uint32_t limit) {
    for (std::uint32_t at = from; at + 24 <= to; ++at) {
        const char* f2;
        std::string w2;
        if (Le32(c.data() + at) == kRecordMagic && RecordAt(c, at, limit, &f2, &w2)) return true;
    }
    return false;
}

bool Opener::BodyVouchesForSize(Bytes c, std::uint32_t off, std::uint32_t size, std::uint32_t limit,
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
    const bool same = EventRecordIdByWalk(c, off + 24, off + size - 4, checkBudget, tokens) == id;
    checkBudget -= tokens < checkBudget ? tokens : checkBudget;
    return same;
}

void Opener::SkipChunk(const ChunkScan& s) {
    if (!AllZero(s.c)) Problem(s.base, s.index, 0, "chunk.magic", "bad chunk signature; chunk skipped");
    ChunkInfo info = s.info;
    info.fileOffset = s.base;
    f.chunks.push_back(info);
    f.templateStart.push_back(static_cast<std::uint32_t>(f.templates.size()));
}

void Opener::BeginChunk(ChunkScan& s, const ChunkHeader& head) {
    s.info.fileOffset = s.base;
    s.limit = s.info.freeSpaceOffset;
    if (s.limit < kChunkHeaderEnd || s.limit > kChunkSize) {
        Problem(s.base + 48, s.index, 0, "chunk.freeSpaceOffset",
                "free space offset " + Hex(s.limit) + " outside the chunk; records read up to the chunk end");
        s.limit = kChunkSize;
    }
    // In a chunk the file cuts short, records end where the file does;
    // the zeros behind it are no part of any record.
    if (s.index == f.partialIndex) {
        if (s.limit > f.partialBytes) s.limit = f.partialBytes;
        s.info.dataCrcOk = false;
    }
    // Checksums are reported, but records are still read one by one and
    // each is checked on its own, so nothing intact is lost.
    if (!s.info.headerCrcOk) Problem(s.base + 124, s.index, 0, "chunk.headerCrc", "chunk header checksum mismatch");
    if (!s.info.dataCrcOk && s.limit != kChunkSize)
        Problem(s.base + 52, s.index, 0, "chunk.recordsCrc", "chunk records checksum mismatch");
    s.info.used = true;
    Ready();
    CheckTables(s.index, s.c, s.base);
    // With a sound header, its record range and last record offset say
    // which records belong to the chunk; records outside them are stale
    // bytes left from before the chunk was reused.
    // A chunk whose records checksum fails was being rewritten when the
    // file was copied: its header may lag behind its records, so then
    // every intact record is read.
    s.trustHeader = s.info.headerCrcOk && s.info.dataCrcOk;
    s.lastOffset = head.lastRecordOffset;
    s.firstTemplate = f.templates.size();
    chunkTemplates = s.firstTemplate;
}

std::uint32_t Opener::NextIntactRecord(Bytes c, std::uint32_t from, std::uint32_t limit) {
    std::uint32_t next = from;
    while (next + 24 <= limit) {
        const char* f2;
        std::string w2;
        if (Le32(c.data() + next) == kRecordMagic && RecordAt(c, next, limit, &f2, &w2)) break;
        ++next;
    }
    return next;
}

bool Opener::ListRecord(ChunkScan& s, std::uint32_t off, std::uint32_t size, bool copyDiffers) {
    Bytes c = s.c;
    const std::uint64_t id = Le64(c.data() + off + 8);
    if (s.trustHeader && (id < s.info.firstRecordId || id > s.info.lastRecordId)) {
        Problem(s.base + off, s.index, id, "record.id",
                "record id outside the chunk's range " + std::to_string(s.info.firstRecordId) + ".." +
                    std::to_string(s.info.lastRecordId) + "; stale record skipped");
        return false;
    }
    if (!TemplateLooksValid(c, off, size)) {
        Problem(s.base + off, s.index, id, "record.template",
                "record's template reference does not lead to a template; record skipped");
        return false;
    }
    CompileFor(c, off, size, s.compileBudget);
    // Listed only when it reads, so the index and the readers agree.
    std::string why;
    std::uint32_t at = 0;
    if (!copyDiffers && !check.Reads(c, off + 24, off + size - 4, CompiledFor(c, off, size), s.checkBudget, why, at, this)) {
        Problem(s.base + at, s.index, id, "record.binxml", "record's binary XML does not read (" + why + "); record skipped");
        return false;
    }
    if (copyDiffers)
        Problem(s.base + off, s.index, id, "record.sizeCopy",
                "trailing size copy differs from the record size; record read, as its binary XML reads whole");
    RecordRef r;
    r.recordId = id;
    r.writtenTime = Le64(c.data() + off + 16);
    r.chunk = s.index;
    r.offset = off;
    r.size = size;
    f.records.push_back(r);
    ++s.info.recordCount;
    return true;
}

void Opener::EndChunk(const ChunkScan& s) {
    for (std::size_t i = s.firstTemplate; i < f.templates.size(); ++i) {
        templateAt[f.templates[i].defOffset] = 0;
        compiled[f.templates[i].defOffset] = false;
    }
    std::sort(f.templates.begin() + std::ptrdiff_t(s.firstTemplate), f.templates.end(),
              [](const auto& a, const auto& b) { return a.defOffset < b.defOffset; });
    f.templateStart.push_back(static_cast<std::uint32_t>(s.firstTemplate));
    f.chunks.push_back(s.info);
}

void Opener::ReadChunk(std::uint32_t index) {
    ChunkScan s;
    s.index = index;
    s.base = kFileHeaderBlockSize + std::uint64_t(index) * kChunkSize;
    s.c = f.Chunk(index);
    ChunkHeader head;
    if (ParseChunkHeader(s.c, head)) s.info = InfoOf(s.c, head, index < f.checked.size() ? &f.checked[index] : nullptr);
    if (!s.info.used) return SkipChunk(s);
    BeginChunk(s, head);
    Bytes c = s.c;
    std::uint32_t off = kChunkHeaderEnd;
    while (off + 24 <= s.limit) {
        if (s.trustHeader && s.lastOffset >= kChunkHeaderEnd && off > s.lastOffset) break;
        const char* field = "";
        std::string why;
        bool copyDiffers = false;
        std::uint32_t size = RecordAt(c, off, s.limit, &field, &why, &copyDiffers);
        // A wrong trailing size copy alone does not make a record
        // unreadable: it is read when its binary XML reads whole up to
        // that size, the event names the record's own id, and no intact
        // record starts inside it (a wrong size would swallow the
        // records after it).  Records whose bytes were zeroed fail the
        // id test.
        if (size && copyDiffers && !BodyVouchesForSize(c, off, size, s.limit, s.compileBudget, s.checkBudget)) size = 0;
        if (size == 0) {
            // Unused space after the last record is zero; anything else
            // is damage.  Look for the next intact record after it.
            if (AllZero(c.subspan(off, s.limit - off))) break;
            const std::uint64_t id = Fits(c, off, 16) && Le32(c.data() + off) == kRecordMagic ? Le64(c.data() + off + 8) : 0;
            Problem(s.base + off, index, id, field, why + "; record skipped");
            off = NextIntactRecord(c, off + 1, s.limit);
            continue;
        }
        ListRecord(s, off, size, copyDiffers);
        off += size;
    }
    EndChunk(s);
}

}  // namespace evtx::detail
