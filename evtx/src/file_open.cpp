// Opening a file: header, chunks, the record index and template compilation.
#include <algorithm>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "evtx/crc32.h"
#include "file_impl.h"
#include "template_key.h"

namespace evtx {

using detail::Bytes;
using detail::Le16;
using detail::Le32;
using detail::Le64;

namespace {

constexpr std::uint8_t kFileMagic[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0};
constexpr std::uint8_t kChunkMagic[8] = {'E', 'l', 'f', 'C', 'h', 'n', 'k', 0};
constexpr std::uint32_t kRecordMagic = 0x00002a2a;
constexpr std::uint32_t kChunkHeaderEnd = 512;     // header + string and template tables
constexpr std::uint32_t kMinRecordSize = 24 + 4 + 4;

bool AllZero(Bytes b) {
    for (auto x : b)
        if (x) return false;
    return true;
}

struct Opener {
    explicit Opener(File::Impl& impl) : f(impl) {}
    File::Impl& f;

    void Problem(std::uint64_t offset, std::int64_t chunk, std::uint64_t record, const char* field,
                 std::string message) {
        // A hostile file could hold millions of broken records; the first
        // ones tell the story, the rest only cost memory.
        if (f.problems.size() >= 10000) return;
        f.problems.push_back(Error{offset, chunk, record, field, std::move(message)});
    }

    static std::string Hex(std::uint64_t v) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
        return buf;
    }

    // Checks the record at `off`; returns its size, or 0 when it is not an
    // intact record (and says why in `why`).
    static std::uint32_t RecordAt(Bytes c, std::uint32_t off, std::uint32_t limit, const char** field,
                                  std::string* why) {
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
            return 0;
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
        std::vector<bool> seen(kChunkSize, false);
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

    using Found = std::vector<std::pair<std::uint32_t, std::unique_ptr<detail::CompiledTemplate>>>;

    void CompileFor(std::uint32_t chunk, Bytes c, std::uint32_t off, std::uint32_t size, Found& found,
                    std::uint32_t& budget, std::vector<bool>& seen) {
        std::uint32_t x = off + 24;
        if (size < 24 + 4 + 10 + 4 || c[x] != 0x0f || c[x + 4] != 0x0c) return;
        std::uint32_t defOffset = Le32(c.data() + x + 4 + 6);
        CompileDef(chunk, c, defOffset, found, budget, seen);
        // Values that are binary XML holding one template instance (UserData
        // and EventData are often stored so) have their templates compiled
        // too, so that they render by program as well.
        detail::TemplateDef def;
        if (!detail::ReadTemplateDef(c, defOffset, def)) return;
        const std::uint32_t end = off + size - 4;
        const std::uint32_t dataPos = defOffset == x + 4 + 10 ? def.bodyEnd : x + 4 + 10;
        if (dataPos > end || end - dataPos < 4) return;
        const std::uint32_t count = Le32(c.data() + dataPos);
        if (count > (end - dataPos - 4) / 4) return;
        std::uint32_t valuePos = dataPos + 4 + 4 * count;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* d = c.data() + dataPos + 4 + 4 * i;
            const std::uint16_t vsize = Le16(d);
            if (vsize > end - valuePos) return;
            if (d[2] == 0x21)
                if (const std::uint32_t at = detail::NestedInstanceAt(c, valuePos, vsize))
                    CompileDef(chunk, c, Le32(c.data() + at + 6), found, budget, seen);
            valuePos += vsize;
        }
    }

    void CompileDef(std::uint32_t chunk, Bytes c, std::uint32_t defOffset, Found& found, std::uint32_t& budget,
                    std::vector<bool>& seen) {
        if (defOffset >= seen.size() || seen[defOffset]) return;
        detail::TemplateDef def;
        if (!detail::ReadTemplateDef(c, defOffset, def)) return;
        if (budget == 0) return;
        seen[defOffset] = true;
        auto t = std::make_unique<detail::CompiledTemplate>();
        // Each chunk holds its own copy of the templates it uses: a copy
        // met before in this file is taken from the cache, not compiled.
        std::string key;
        const bool keyed = detail::TemplateKey(c, def, key, budget);
        if (keyed) {
            auto hit = compiledByKey.find(key);
            if (hit != compiledByKey.end()) {
                *t = *hit->second;
                t->def = def;
                found.emplace_back(defOffset, std::move(t));
                return;
            }
        }
        std::string err;
        if (!detail::CompileTemplate(c, def, *t, err, budget)) {
            // The record will report the same fault when it is read.
            t->simple = false;
        } else {
            auto xml = std::make_shared<detail::XmlProgram>();
            detail::CompileXmlProgram(c, def, *xml, budget);
            t->xml = std::move(xml);
            auto walk = std::make_shared<detail::WalkProgram>();
            detail::RecordWalk(c, def, *walk, budget);
            auto data = std::make_shared<detail::DataProgram>();
            detail::CompileDataProgram(*walk, *data);
            t->data = std::move(data);
            t->walk = std::move(walk);
            if (keyed && compiledByKey.size() < kMaxCachedTemplates && cachedKeyBytes + key.size() <= kMaxCachedKeyBytes) {
                cachedKeyBytes += key.size();
                compiledByKey.emplace(std::move(key), std::make_unique<detail::CompiledTemplate>(*t));
            }
        }
        found.emplace_back(defOffset, std::move(t));
        (void)chunk;
    }

    // Compiled templates by content (template_key.h), for the chunks after
    // the first that use them; bounded for files with endless templates.
    static constexpr std::size_t kMaxCachedTemplates = 4096;
    static constexpr std::size_t kMaxCachedKeyBytes = 32u << 20;
    std::unordered_map<std::string, std::unique_ptr<detail::CompiledTemplate>> compiledByKey;
    std::size_t cachedKeyBytes = 0;

    void ReadChunk(std::uint32_t index) {
        const std::uint64_t base = kFileHeaderBlockSize + std::uint64_t(index) * kChunkSize;
        Bytes c = f.Chunk(index);
        ChunkInfo info;
        info.fileOffset = base;
        if (std::memcmp(c.data(), kChunkMagic, 8) != 0) {
            if (!AllZero(c)) Problem(base, index, 0, "chunk.magic", "bad chunk signature; chunk skipped");
            f.chunks.push_back(info);
            f.templates.emplace_back();
            return;
        }
        info.firstRecordId = Le64(c.data() + 24);
        info.lastRecordId = Le64(c.data() + 32);
        info.freeSpaceOffset = Le32(c.data() + 48);
        std::uint32_t headerCrc = Crc32(c.data(), 120);
        headerCrc = Crc32(c.data() + 128, kChunkHeaderEnd - 128, headerCrc);
        info.headerCrcOk = headerCrc == Le32(c.data() + 124);
        std::uint32_t limit = info.freeSpaceOffset;
        if (limit < kChunkHeaderEnd || limit > kChunkSize) {
            Problem(base + 48, index, 0, "chunk.freeSpaceOffset",
                    "free space offset " + Hex(limit) + " outside the chunk; records read up to the chunk end");
            limit = kChunkSize;
            info.dataCrcOk = false;
        } else {
            info.dataCrcOk = Crc32(c.data() + kChunkHeaderEnd, limit - kChunkHeaderEnd) == Le32(c.data() + 52);
        }
        // Checksums are reported, but records are still read one by one and
        // each is checked on its own, so nothing intact is lost.
        if (!info.headerCrcOk) Problem(base + 124, index, 0, "chunk.headerCrc", "chunk header checksum mismatch");
        if (!info.dataCrcOk && limit != kChunkSize)
            Problem(base + 52, index, 0, "chunk.recordsCrc", "chunk records checksum mismatch");
        info.used = true;
        CheckTables(index, c, base);
        // With a sound header, its record range and last record offset say
        // which records belong to the chunk; records outside them are stale
        // bytes left from before the chunk was reused.
        // A chunk whose records checksum fails was being rewritten when the
        // file was copied: its header may lag behind its records, so then
        // every intact record is read.
        const bool trustHeader = info.headerCrcOk && info.dataCrcOk;
        const std::uint32_t lastOffset = Le32(c.data() + 44);

        std::vector<std::pair<std::uint32_t, std::unique_ptr<detail::CompiledTemplate>>> found;
        std::uint32_t compileBudget = kChunkCompileBudget;
        std::vector<bool> compiled(kChunkSize, false);
        std::uint32_t off = kChunkHeaderEnd;
        while (off + 24 <= limit) {
            if (trustHeader && lastOffset >= kChunkHeaderEnd && off > lastOffset) break;
            const char* field = "";
            std::string why;
            std::uint32_t size = RecordAt(c, off, limit, &field, &why);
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
            RecordRef r;
            r.recordId = id;
            r.writtenTime = Le64(c.data() + off + 16);
            r.chunk = index;
            r.offset = off;
            r.size = size;
            f.records.push_back(r);
            ++info.recordCount;
            CompileFor(index, c, off, size, found, compileBudget, compiled);
            off += size;
        }
        File::Impl::ChunkTemplates t;
        for (auto& e : found) {
            t.index.emplace_back(e.first, e.second.get());
            t.owned.push_back(std::move(e.second));
        }
        std::sort(t.index.begin(), t.index.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        f.templates.push_back(std::move(t));
        f.chunks.push_back(info);
    }
};

}  // namespace

const detail::CompiledTemplate* File::Impl::ChunkTemplates::Find(std::uint32_t offset) const {
    auto it = std::lower_bound(index.begin(), index.end(), offset,
                               [](const auto& e, std::uint32_t o) { return e.first < o; });
    return it != index.end() && it->first == offset ? it->second : nullptr;
}

File::File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
File::~File() = default;

std::unique_ptr<File> File::Open(std::span<const std::uint8_t> bytes, Error* why, unsigned threads) {
    if (bytes.size() < 128 || std::memcmp(bytes.data(), kFileMagic, 8) != 0) {
        if (why) *why = Error{0, -1, 0, "file.magic", "not an EVTX file (no ElfFile signature)"};
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->data = bytes;
    FileHeader& h = impl->header;
    const std::uint8_t* p = bytes.data();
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
    Opener o{*impl};
    if (!h.crcOk()) o.Problem(124, -1, 0, "file.headerCrc", "file header checksum mismatch");
    if (h.majorVersion != 3) o.Problem(38, -1, 0, "file.majorVersion", "unexpected format version " + std::to_string(h.majorVersion));

    // Every whole chunk in the file is read, not just the header's count:
    // the count lags behind in files that were not closed cleanly.
    std::size_t available = bytes.size() > kFileHeaderBlockSize ? (bytes.size() - kFileHeaderBlockSize) / kChunkSize : 0;
    if (available > 0xffff) available = 0xffff;
    if (bytes.size() > kFileHeaderBlockSize && (bytes.size() - kFileHeaderBlockSize) % kChunkSize)
        o.Problem(kFileHeaderBlockSize + available * kChunkSize, std::int64_t(available), 0, "chunk.size",
                  "file ends inside a chunk; the partial chunk is skipped");
    // Chunks are independent: with several threads each reads its own
    // range into a part of its own, and the parts are joined in file order.
    const std::size_t parts = std::min<std::size_t>(threads ? threads : 1, available / 16 + 1);
    if (parts <= 1) {
        for (std::uint32_t i = 0; i < available; ++i) o.ReadChunk(i);
    } else {
        std::vector<Impl> part(parts);
        std::vector<std::thread> pool;
        for (std::size_t t = 0; t < parts; ++t) {
            part[t].data = bytes;
            pool.emplace_back([&, t] {
                Opener po{part[t]};
                for (std::size_t i = available * t / parts; i < available * (t + 1) / parts; ++i)
                    po.ReadChunk(static_cast<std::uint32_t>(i));
            });
        }
        for (auto& th : pool) th.join();
        for (Impl& p : part) {
            for (Error& e : p.problems)
                if (impl->problems.size() < 10000) impl->problems.push_back(std::move(e));
            impl->chunks.insert(impl->chunks.end(), p.chunks.begin(), p.chunks.end());
            impl->records.insert(impl->records.end(), p.records.begin(), p.records.end());
            for (auto& t : p.templates) impl->templates.push_back(std::move(t));
        }
    }

    std::stable_sort(impl->records.begin(), impl->records.end(),
                     [](const RecordRef& a, const RecordRef& b) { return a.recordId < b.recordId; });
    // The same id in two chunks: keep the copy whose chunk declares that id,
    // drop the other as stale.  Copies that both (or neither) belong stay.
    {
        auto& recs = impl->records;
        const auto& chunks = impl->chunks;
        auto declared = [&](const RecordRef& r) {
            const ChunkInfo& c = chunks[r.chunk];
            return c.headerCrcOk && r.recordId >= c.firstRecordId && r.recordId <= c.lastRecordId;
        };
        std::vector<RecordRef> kept;
        kept.reserve(recs.size());
        for (std::size_t i = 0; i < recs.size();) {
            std::size_t j = i;
            while (j < recs.size() && recs[j].recordId == recs[i].recordId) ++j;
            bool anyDeclared = false;
            for (std::size_t k = i; k < j; ++k) anyDeclared |= declared(recs[k]);
            for (std::size_t k = i; k < j; ++k) {
                if (j - i > 1 && anyDeclared && !declared(recs[k])) {
                    o.Problem(recs[k].FileOffset(), recs[k].chunk, recs[k].recordId, "record.id",
                              "record id also held by the chunk that declares it; stale copy skipped");
                    --impl->chunks[recs[k].chunk].recordCount;
                    continue;
                }
                kept.push_back(recs[k]);
            }
            i = j;
        }
        recs.swap(kept);
    }
    return std::unique_ptr<File>(new File(std::move(impl)));
}

const FileHeader& File::Header() const { return impl_->header; }
const std::vector<ChunkInfo>& File::Chunks() const { return impl_->chunks; }
const std::vector<RecordRef>& File::Records() const { return impl_->records; }
const std::vector<Error>& File::Problems() const { return impl_->problems; }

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
