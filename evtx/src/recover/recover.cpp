// Records in a file's unused space (File::OpenRecovered): every byte range
// of every chunk that no listed record covers is searched for records that
// still hold up, and those are listed by a File of their own.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

#include "templates/template_compiler.h"
#include "file/file_impl.h"
#include "recover/candidate.h"
#include "recover/names_hold.h"

namespace evtx {

using detail::Bytes;
using detail::Le16;
using detail::Le32;
using detail::Le64;

namespace {

constexpr std::uint32_t kChunkHeaderEnd = 512;

// A listed record's place in its chunk.
struct Extent {
    std::uint32_t chunk, offset, size;
    bool operator<(const Extent& o) const { return chunk != o.chunk ? chunk < o.chunk : offset < o.offset; }
};

// Searches one chunk after another; the templates the records found refer
// to are compiled into the File's store, one table per chunk as Open keeps.
class Carver {
public:
    Carver(File::Impl& out) : f_(out), compiler_(out.templateStore()) {
        templateAt_.assign(kChunkSize, 0);
    }

    // Searches chunk `index` outside the `live` extents (sorted by offset).
    void Chunk(std::uint32_t index, std::span<const Extent> live) {
        const Bytes c = f_.Chunk(index);
        const std::uint32_t end = index == f_.partialIndex ? f_.partialBytes : static_cast<std::uint32_t>(kChunkSize);
        firstTemplate_ = f_.templates.size();
        work_ = detail::CandidateWork{};
        std::uint32_t from = kChunkHeaderEnd;
        for (const Extent& e : live) {
            if (e.offset > from) Gap(c, index, from, std::min(e.offset, end));
            from = std::max(from, e.offset + e.size);
        }
        if (from < end) Gap(c, index, from, end);
        for (std::size_t i = firstTemplate_; i < f_.templates.size(); ++i) templateAt_[f_.templates[i].defOffset] = 0;
        std::sort(f_.templates.begin() + std::ptrdiff_t(firstTemplate_), f_.templates.end(),
                  [](const auto& a, const auto& b) { return a.defOffset < b.defOffset; });
        f_.templateStart.push_back(static_cast<std::uint32_t>(firstTemplate_));
    }

private:
    // [from, to) of the chunk holds no listed record.
    void Gap(Bytes c, std::uint32_t index, std::uint32_t from, std::uint32_t to) {
        std::uint32_t p = from;
        while (p + detail::kMinCandidateSize <= to && !work_.Spent()) {
            const void* hit = std::memchr(c.data() + p, '*', to - p);
            if (!hit) return;
            p = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) - c.data());
            if (p + detail::kMinCandidateSize > to) return;
            if (const std::uint32_t size = Candidate(c, p, to)) {
                RecordRef r;
                r.recordId = Le64(c.data() + p + 8);
                r.writtenTime = Le64(c.data() + p + 16);
                r.chunk = index;
                r.offset = p;
                r.size = size;
                f_.records.push_back(r);
                f_.chunks[index].used = true;
                ++f_.chunks[index].recordCount;
                p += size;
                continue;
            }
            ++p;
        }
    }

    // The size of the record at `p` when it holds up, else 0.  Its
    // templates are compiled once it does, so that it renders as a listed
    // record does.
    std::uint32_t Candidate(Bytes c, std::uint32_t p, std::uint32_t to) {
        const std::uint32_t size = detail::RecordHeaderHoldsUp(c, p, to);
        if (!size || !detail::InstanceLooksValid(c, p, size) || !work_.Take(size)) return 0;
        bool match = true;
        ForEachInstance(c, p, size, [&](std::uint32_t at) { match &= detail::InstanceNamesItsTemplate(c, at); });
        if (!match || !detail::NamesHoldUp(c, p + 24, p + size - 4, work_.checkBudget)) return 0;
        ForEachInstance(c, p, size, [&](std::uint32_t at) { CompileDef(c, Le32(c.data() + at + 6)); });
        return size;
    }

    // Calls `fn` with the position of the record's template instance (when
    // it has one) and of each value's that is binary XML holding one.
    template <class F>
    static void ForEachInstance(Bytes c, std::uint32_t p, std::uint32_t size, F&& fn) {
        const std::uint32_t x = p + 24;
        if (size < 24 + 4 + 10 + 4 || c[x + 4] != 0x0c) return;
        const std::uint32_t at = x + 4;
        fn(at);
        const std::uint32_t defOffset = Le32(c.data() + at + 6);
        detail::TemplateDef def;
        if (!detail::ReadTemplateDef(c, defOffset, def)) return;
        const std::uint32_t end = p + size - 4;
        const std::uint32_t dataPos = defOffset == at + 10 ? def.bodyEnd : at + 10;
        detail::ForEachBinXmlValue(c, dataPos, end, [&](std::uint32_t valuePos, std::uint16_t vsize) {
            if (const std::uint32_t nested = detail::NestedInstanceAt(c, valuePos, vsize)) fn(nested);
        });
    }

    // Compiles the template defined at `defOffset`, once per chunk, so that
    // the records found render by program as listed ones do.
    void CompileDef(Bytes c, std::uint32_t defOffset) {
        if (defOffset >= templateAt_.size() || templateAt_[defOffset]) return;
        detail::TemplateDef def;
        if (!detail::ReadTemplateDef(c, defOffset, def)) return;
        if (work_.compileBudget == 0 || f_.templates.size() - firstTemplate_ >= 0xffff) return;
        f_.templates.push_back({defOffset, def.bodyEnd, compiler_.Compile(c, def, work_.compileBudget)});
        templateAt_[defOffset] = static_cast<std::uint16_t>(f_.templates.size() - firstTemplate_);
    }

    File::Impl& f_;
    detail::TemplateCompiler compiler_;
    std::vector<std::uint16_t> templateAt_;  // index + 1 into this chunk's templates
    std::size_t firstTemplate_ = 0;
    detail::CandidateWork work_;
};

// Whether two records hold the same event: the same bytes, or the same XML.
bool SameEvent(const File& a, const File::Impl& ia, const RecordRef& ra, const File& b, const File::Impl& ib,
               const RecordRef& rb, std::string& xa, std::string& xb) {
    if (ra.recordId != rb.recordId) return false;
    if (ra.size == rb.size &&
        std::memcmp(ia.Chunk(ra.chunk).data() + ra.offset + 8, ib.Chunk(rb.chunk).data() + rb.offset + 8, ra.size - 8) == 0)
        return true;
    xa.clear();
    xb.clear();
    const bool okA = a.RenderXmlUtf8(ra, xa, nullptr), okB = b.RenderXmlUtf8(rb, xb, nullptr);
    return okA && okB && xa == xb;
}

}  // namespace

std::unique_ptr<File> File::OpenRecovered(const File& live) {
    const Impl& l = *live.impl_;
    auto impl = std::make_unique<Impl>();
    Impl& f = *impl;
    f.data = l.data;
    f.firstChunk = l.firstChunk;
    f.chunkNumbers = l.chunkNumbers;
    f.header = l.header;
    f.partial = l.partial;
    f.partialIndex = l.partialIndex;
    f.partialBytes = l.partialBytes;
    f.templateCache = l.templateCache;
    f.fileOrder = true;
    f.chunks = l.chunks;
    for (ChunkInfo& c : f.chunks) c.recordCount = 0;
    f.templateStart.reserve(f.chunks.size() + 1);

    std::vector<Extent> taken;
    taken.reserve(l.records.size());
    for (const RecordRef& r : l.records) taken.push_back({r.chunk, r.offset, r.size});
    if (!std::is_sorted(taken.begin(), taken.end())) std::sort(taken.begin(), taken.end());
    {
        Carver carver(f);
        std::size_t k = 0;
        for (std::uint32_t i = 0; i < f.chunks.size(); ++i) {
            const std::size_t first = k;
            while (k < taken.size() && taken[k].chunk == i) ++k;
            carver.Chunk(i, std::span<const Extent>(taken.data() + first, k - first));
        }
    }
    f.templateStart.push_back(static_cast<std::uint32_t>(f.templates.size()));
    f.distinctTemplates = f.templateStore().distinct();
    auto out = std::unique_ptr<File>(new File(std::move(impl)));

    // No copy of a listed record, and each event once.  Records of one id
    // are told apart by a hash of their XML, so that many of one id (a
    // hostile file) cost one rendering each.
    Impl& o = *out->impl_;
    std::vector<std::uint32_t> byId(o.records.size());
    for (std::uint32_t i = 0; i < byId.size(); ++i) byId[i] = i;
    std::stable_sort(byId.begin(), byId.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return o.records[a].recordId < o.records[b].recordId; });
    std::vector<bool> drop(o.records.size(), false);
    std::string xa, xb;
    std::unordered_multimap<std::uint64_t, std::uint32_t> seen;  // the id's records kept, by their XML's hash
    for (std::size_t i = 0; i < byId.size();) {
        std::size_t j = i + 1;
        while (j < byId.size() && o.records[byId[j]].recordId == o.records[byId[i]].recordId) ++j;
        seen.clear();
        for (std::size_t k = i; k < j; ++k) {
            const RecordRef& r = o.records[byId[k]];
            if (const RecordRef* l2 = live.Find(r.recordId); l2 && SameEvent(*out, o, r, live, l, *l2, xa, xb)) {
                drop[byId[k]] = true;
                continue;
            }
            if (j - i == 1) break;
            xa.clear();
            out->RenderXmlUtf8(r, xa, nullptr);
            const std::uint64_t h = std::hash<std::string>{}(xa);
            const auto [first, last] = seen.equal_range(h);
            for (auto it = first; it != last && !drop[byId[k]]; ++it)
                if (SameEvent(*out, o, r, *out, o, o.records[it->second], xa, xb)) drop[byId[k]] = true;
            if (!drop[byId[k]]) seen.emplace(h, byId[k]);
        }
        i = j;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < o.records.size(); ++i) {
        if (drop[i]) {
            --o.chunks[o.records[i].chunk].recordCount;
            continue;
        }
        o.records[kept++] = o.records[i];
    }
    o.records.resize(kept);
    return out;
}

}  // namespace evtx
