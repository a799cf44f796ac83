#include "standin/log/chunked_log.h"

#include <algorithm>
#include <cstring>

#include "evtx/chunk_header.h"
#include "evtx/crc32.h"
#include "standin/base/path_key.h"

namespace standin {
namespace {

constexpr std::uint8_t kFileMagic[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0};
constexpr std::size_t kChunkHeaderEnd = evtx::kChunkHeaderSize;  // header + string and template tables
constexpr std::size_t kHeadBytes = kChunkHeaderEnd + 24;  // and the first record's header
constexpr std::uint64_t kMaxRecordsPerChunk = (evtx::kChunkSize - kChunkHeaderEnd) / 32;
// Places in a slot: ids from the first declared one on take the first
// kNear places (a chunk holds at most kMaxRecordsPerChunk records, so the
// range and what a chunk being written holds beyond it fit), records far
// outside the range the rest.
constexpr std::size_t kNear = 2048;
static_assert(kMaxRecordsPerChunk < kNear && 2 * kNear <= ChunkedLog::kSlotSpan);

std::uint32_t Le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t Le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::uint64_t ChunkOffset(std::uint64_t fileChunk) { return evtx::kFileHeaderBlockSize + fileChunk * evtx::kChunkSize; }

// What a head records of the bytes it was read from.
void Fingerprint(const std::uint8_t* b, ChunkHead& h) {
    h.headSum = evtx::Crc32(b, kHeadBytes);
    h.rawFirst = Le64(b + 24);
    h.rawLast = Le64(b + 32);
    h.firstRecordSum = evtx::Crc32(b + kChunkHeaderEnd, 24);
}

// Whether the head bytes `b` (kHeadBytes) are chunk `h` with records added
// since it was read (a chunk being written): a header that held, the same
// first record, a range at least as long.
bool Grew(const std::uint8_t* b, const ChunkHead& h) {
    evtx::ChunkHeader now;
    return h.declared && evtx::ParseChunkHeader({b, kChunkHeaderEnd}, now) && now.firstRecordId == h.rawFirst &&
           now.lastRecordId >= h.rawLast && evtx::Crc32(b + kChunkHeaderEnd, 24) == h.firstRecordSum;
}

// 64-bit FNV-1a of a record's bytes: copies no chunk declares are one
// record when their bytes are the same.
std::uint64_t BytesHash(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

struct HelperStart {
    std::wstring path;
    std::shared_ptr<HeadsReading> reading;
    HMODULE self = nullptr;
};

DWORD WINAPI HelperMain(void* p) {
    HelperStart* start = static_cast<HelperStart*>(p);
    const HMODULE self = start->self;
    try {
        ChunkedLog::HelpReading(start->path, start->reading);
    } catch (...) {
        // (An allocation that failed: the reading was marked failed, and
        // its walks read the table themselves.)
    }
    delete start;
    FreeLibraryAndExitThread(self, 0);
    return 0;
}

// Starts the helper of a reading: a thread holding a reference to this DLL
// (given back by its FreeLibraryAndExitThread), so the DLL is never
// unloaded under it.  Without one the walks read the table themselves.
void StartHelper(const std::wstring& path, const std::shared_ptr<HeadsReading>& reading) {
    auto start = std::make_unique<HelperStart>();
    start->path = path;
    start->reading = reading;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&HelperMain),
                            &start->self))
        return;
    const HMODULE self = start->self;
    HANDLE t = CreateThread(nullptr, 0, HelperMain, start.get(), 0, nullptr);
    if (!t) {
        FreeLibrary(self);
        return;
    }
    start.release();  // the thread's now
    CloseHandle(t);
}

}  // namespace

ChunkedLog::~ChunkedLog() = default;

void ChunkedLog::HelpReading(const std::wstring& path, const std::shared_ptr<HeadsReading>& reading) {
    std::shared_ptr<ChunkedLog> log;
    if (Open(path, false, log) != ERROR_SUCCESS || !log->file_) return;
    if (!reading->Matches(log->handleState_, log->header_.get(), log->ChunkTotal())) return;
    // The file header's newest chunk (often right; a walk never takes its
    // word for it) is read first, so that the first records a walk lists
    // are at hand once the table is.
    const std::uint64_t current = Le64(log->header_.get() + 16);
    if (current < log->wholeChunks_) {
        const std::uint64_t runStart = current / kRunChunks * kRunChunks;
        const bool endsPartial = log->partialBytes_ && runStart + log->RunLength(runStart) == log->ChunkTotal();
        if (!endsPartial && !CachedRun(log->pathKey_, runStart)) {
            auto run = log->ReadRun(runStart);
            if (run && !reading->Finished()) KeepRun(log->pathKey_, run);
        }
    }
    reading->Help([&](std::uint64_t fc, ChunkHead& h) { return log->ReadHead(fc, h); });
}

std::vector<ChunkHead>& ChunkedLog::OwnSlots() {
    // Other walks of the same file read the table this one took or read
    // (the process's store hands it out): the first change copies it.
    if (!ownSlots_) {
        ownSlots_ = std::make_shared<std::vector<ChunkHead>>(*slots_);
        slots_ = ownSlots_;
    }
    slotsIndexed_.reset();  // the caller changes it: indexed again when asked
    return *ownSlots_;
}

DWORD ChunkedLog::Open(const std::wstring& path, bool reverse, std::shared_ptr<ChunkedLog>& out) {
    std::shared_ptr<ChunkedLog> log(new ChunkedLog());
    log->path_ = path;
    log->pathKey_ = PathKey(path);
    log->reverse_ = reverse;
    log->header_.reset(new std::uint8_t[evtx::kFileHeaderBlockSize]());
    // Opened even when it has no attributes to show: a device (NUL) is no
    // log either.
    auto f = std::make_unique<LogFileHandle>(path);
    if (!f->ok()) {
        DWORD e = f->openError();
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return e;
        // Missing: an empty log.
    } else {
        std::size_t got = f->ReadUpTo(0, log->header_.get(), evtx::kFileHeaderBlockSize);
        if (got < 128 || std::memcmp(log->header_.get(), kFileMagic, 8) != 0) return ERROR_EVENTLOG_FILE_CORRUPT;
        log->handleReadAt_ = FileTimeNow();
        log->handleState_ = f->Query();
        log->seen_ = log->handleState_;
        const std::uint64_t size = log->handleState_.size;
        log->stamp_.exists = true;
        log->stamp_.size = size;
        log->stamp_.writeTime = log->handleState_.writeTime;
        const std::uint64_t body = size > evtx::kFileHeaderBlockSize ? size - evtx::kFileHeaderBlockSize : 0;
        log->wholeChunks_ = body / evtx::kChunkSize;
        // The reader reads a chunk the file ends inside when its header is
        // whole (a copy taken while the log grew).
        const std::uint64_t tail = body % evtx::kChunkSize;
        log->partialBytes_ = tail >= kChunkHeaderEnd ? std::uint32_t(tail) : 0;
        log->file_ = std::move(f);
    }
    out = std::move(log);
    return ERROR_SUCCESS;
}

bool ChunkedLog::ReadHead(std::uint64_t fileChunk, ChunkHead& h) {
    h = ChunkHead{};
    h.fileChunk = std::uint32_t(fileChunk);
    std::uint8_t b[kHeadBytes] = {};
    if (!file_) return false;
    // A chunk the file ends inside is placed once its first record's header
    // is there too (before, it holds no record): what a head records of it
    // is then what it will be when the rest has come.
    if (BytesOf(fileChunk) < kHeadBytes) return false;
    const std::size_t want = fileChunk < wholeChunks_ ? kHeadBytes : std::min<std::size_t>(kHeadBytes, partialBytes_);
    if (file_->ReadUpTo(ChunkOffset(fileChunk), b, want) < std::min(want, kChunkHeaderEnd)) return false;
    evtx::ChunkHeader parsed;
    if (!evtx::ParseChunkHeader({b, kChunkHeaderEnd}, parsed)) return false;
    Fingerprint(b, h);
    h.firstId = h.rawFirst;
    h.lastId = h.rawLast;
    h.declared = parsed.headerCrcOk && h.lastId >= h.firstId && h.lastId - h.firstId < kMaxRecordsPerChunk;
    if (h.declared) {
        h.count = std::uint32_t(h.lastId - h.firstId + 1);
        return true;
    }
    // A header that cannot be trusted: the chunk's intact records tell.
    auto run = ChunkRun::ReadRun(*file_, header_.get(), fileChunk, 1, nullptr,
                                 fileChunk < wholeChunks_ ? evtx::kChunkSize : partialBytes_);
    if (!run || run->records().empty()) return false;
    const auto& recs = run->records();
    h.count = std::uint32_t(std::min<std::size_t>(recs.size(), kSlotSpan - 1));
    h.firstId = recs.front().recordId;
    h.lastId = recs[h.count - 1].recordId;
    return true;
}

bool ChunkedLog::HeadStill(const ChunkHead& h) {
    std::uint8_t b[kHeadBytes] = {};
    const std::size_t want = h.fileChunk < wholeChunks_ ? kHeadBytes : std::min<std::size_t>(kHeadBytes, partialBytes_);
    if (!file_ || file_->ReadUpTo(ChunkOffset(h.fileChunk), b, want) < std::min(want, kChunkHeaderEnd)) return false;
    return evtx::Crc32(b, kHeadBytes) == h.headSum;
}

void ChunkedLog::Scan() {
    if (scanned_) return;
    scanned_ = true;
    // Another walk's table of the very same file, its first and last
    // chunks' heads checked again.
    auto take = [&](const std::shared_ptr<const ChunkHeadTable>& t) {
        if (!t || !(t->slots->empty() || (HeadStill(t->slots->front()) && HeadStill(t->slots->back())))) return false;
        slots_ = t->slots;  // shared, never written (see OwnSlots)
        ownSlots_.reset();
        unused_ = t->unused;
        claimsOverlap_ = t->claimsOverlap;
        settled_ = t->settled;
        pieces_ = t->pieces;
        return true;
    };
    if (file_ && take(SharedHeads(path_, handleState_, header_.get()))) return;
    // The heads are read with the other walks that want the same table
    // now (each through its own handle), or alone.
    auto readHead = [this](std::uint64_t fc, ChunkHead& h) { return ReadHead(fc, h); };
    bool begun = false;
    auto reading = file_ ? HeadsReading::JoinOrBegin(pathKey_, handleState_, header_.get(), ChunkTotal(), &begun)
                         : nullptr;
    if (reading && !begun) {
        // Another walk began it: this one reads its share, then takes the
        // table that walk makes (or, without one, reads its own).
        reading->Help(readHead);
        if (take(reading->Result())) return;
        reading.reset();
    }
    HeadsReading::Handout handout(std::move(reading));
    if (handout.get() && ChunkTotal() >= HeadsReading::kHelpFrom) StartHelper(path_, handout.shared());
    auto read = std::make_shared<std::vector<ChunkHead>>();
    unused_.clear();
    if (handout.get() && handout.get()->Help(readHead)) {
        const auto& heads = handout.get()->heads();
        const auto& holds = handout.get()->holds();
        for (std::uint64_t fc = 0; fc < heads.size(); ++fc) {
            if (holds[fc]) read->push_back(heads[fc]);
            else unused_.push_back(std::uint32_t(fc));
        }
    } else {
        for (std::uint64_t fc = 0; fc < ChunkTotal(); ++fc) {
            ChunkHead h;
            if (ReadHead(fc, h)) read->push_back(h);
            else unused_.push_back(std::uint32_t(fc));
        }
    }
    std::stable_sort(read->begin(), read->end(),
                     [](const ChunkHead& a, const ChunkHead& b) { return a.firstId < b.firstId; });
    slots_ = read;  // from here on shared with the process's store: never written (see OwnSlots)
    ownSlots_.reset();
    // Ranges that meet: some ids are held by more than one chunk.
    claimsOverlap_ = false;
    std::uint64_t reach = 0;
    for (std::size_t k = 0; k < slots_->size(); ++k) {
        if (k > 0 && (*slots_)[k].firstId <= reach) claimsOverlap_ = true;
        reach = k == 0 ? (*slots_)[k].lastId : std::max(reach, (*slots_)[k].lastId);
    }
    if (file_ && !PlacedByHeaders() && !Settle()) {
        broken_ = true;
        return;
    }
    if (file_) {
        auto t = std::make_shared<ChunkHeadTable>();
        t->state = handleState_;
        std::memcpy(t->fileHeader.data(), header_.get(), t->fileHeader.size());
        t->slots = slots_;  // the walk's table, not a copy of it
        t->unused = unused_;
        t->claimsOverlap = claimsOverlap_;
        t->settled = settled_;
        t->pieces = pieces_;
        KeepHeads(path_, t);
        handout.Finish(std::move(t));
    }
}

std::size_t ChunkedLog::End() {
    Scan();
    return slots_->size() * kSlotSpan;
}

std::size_t ChunkedLog::RunLength(std::uint64_t runStart) const {
    return std::size_t(std::min<std::uint64_t>(kRunChunks, ChunkTotal() - runStart));
}

std::shared_ptr<const ChunkRun> ChunkedLog::ReadRun(std::uint64_t runStart) {
    if (!file_) return nullptr;
    const std::size_t length = RunLength(runStart);
    const bool endsPartial = partialBytes_ && runStart + length == ChunkTotal();
    return ChunkRun::ReadRun(*file_, header_.get(), runStart, length, templates_->Current(),
                             endsPartial ? partialBytes_ : evtx::kChunkSize);
}

bool ChunkedLog::Fits(const ChunkRun& run, std::size_t local, const ChunkHead& h, bool exact) const {
    if (!run.Holds(h.fileChunk)) return false;
    // As much of the chunk as the file holds now: a chunk read while the
    // file ended inside it lacks the records that came after (a copy still
    // being written, a writer's partial write), and one read whole holds
    // records a file cut inside it no longer has.  The header cannot tell
    // either: it is the same in both.  Nor does it vouch for the records of
    // a chunk the file ends inside, so such a chunk is served only from the
    // walk's own read.
    const std::size_t bytes = BytesOf(h.fileChunk);
    if (run.bytesOf(local) != bytes || (exact && bytes != evtx::kChunkSize)) return false;
    const std::uint8_t* c = run.chunkBytes(local);
    // The very bytes placed, or (a chunk being written, read by the walk
    // itself) the same chunk with records added: the same first record, a
    // range at least as long.  A run read by someone else is taken only in
    // the very state placed: a log rewritten with the same first record
    // must not be served from before.
    if (evtx::Crc32(c, kHeadBytes) == h.headSum) return true;
    return !exact && Grew(c, h);
}

std::shared_ptr<const ChunkRun> ChunkedLog::Load(std::size_t k, std::size_t* local) {
    const ChunkHead& h = (*slots_)[k];
    const std::uint64_t fc = h.fileChunk;
    const std::uint64_t runStart = fc / kRunChunks * kRunChunks;
    *local = std::size_t(fc - runStart);
    if (lastRun_ && lastRun_->firstChunk() == runStart && Fits(*lastRun_, *local, h, ownRun_ != lastRun_)) return lastRun_;
    // A run read by someone else, or read ahead, is taken only when the
    // chunk is in the state this walk placed.
    auto run = CachedRun(pathKey_, runStart);
    if (run && !Fits(*run, *local, h, true)) run.reset();
    if (!run && ahead_) {
        bool stopped = false;
        run = ahead_->Take(runStart, &stopped);
        if (stopped) {
            interrupted_ = true;
            return nullptr;
        }
        if (run && !Fits(*run, *local, h, true)) run.reset();
        if (run) KeepRun(pathKey_, run);
    }
    if (!run) {
        run = ReadRun(runStart);
        ownRun_ = run;
        if (!run || !Fits(*run, *local, h, false)) {
            broken_ = true;
            return nullptr;
        }
        KeepRun(pathKey_, run);
    }
    lastRun_ = run;
    return run;
}

bool ChunkedLog::ClaimedElsewhere(std::uint64_t id, std::size_t k) const {
    // Slots are sorted by first id and (without overlaps) their ranges are
    // disjoint: the only candidate is the last slot starting at or before id.
    auto it = std::upper_bound(slots_->begin(), slots_->end(), id,
                               [](std::uint64_t v, const ChunkHead& s) { return v < s.firstId; });
    if (it == slots_->begin()) return false;
    --it;
    return std::size_t(it - slots_->begin()) != k && it->lastId >= id;
}

bool ChunkedLog::Owns(std::uint32_t fileChunk, std::uint32_t offset) const {
    auto it = owned_.find(fileChunk);
    return it != owned_.end() && std::binary_search(it->second.begin(), it->second.end(), offset);
}

bool ChunkedLog::GatherCopies(std::vector<Copy>& copies) {
    copies.clear();
    // The slot of each file chunk placed (any of its pieces), -1 for none.
    std::vector<std::int64_t> slotOf(std::size_t(ChunkTotal()), -1);
    for (std::size_t k = 0; k < slots_->size(); ++k)
        if ((*slots_)[k].fileChunk < slotOf.size()) slotOf[(*slots_)[k].fileChunk] = std::int64_t(k);
    std::vector<std::uint64_t> runStarts;
    for (const ChunkHead& h : *slots_) runStarts.push_back(h.fileChunk / kRunChunks * kRunChunks);
    std::sort(runStarts.begin(), runStarts.end());
    runStarts.erase(std::unique(runStarts.begin(), runStarts.end()), runStarts.end());
    for (std::uint64_t runStart : runStarts) {
        // A run is taken when it holds the chunks the file holds there now,
        // each placed one as placed and the others without records (a run
        // read before the file was cut holds chunks it no longer has).
        const std::size_t length = RunLength(runStart);
        auto fits = [&](const ChunkRun& run, bool exact) {
            if (run.firstChunk() != runStart || run.chunkCount() != length) return false;
            for (std::size_t local = 0; local < length; ++local) {
                const std::int64_t k = slotOf[std::size_t(runStart + local)];
                if (k >= 0 ? !Fits(run, local, (*slots_)[std::size_t(k)], exact) : !run.recordsOf(local).empty()) return false;
            }
            return true;
        };
        auto run = CachedRun(pathKey_, runStart);
        if (!run || !fits(*run, true)) {
            run = ReadRun(runStart);
            if (!run || !fits(*run, false)) return false;
            KeepRun(pathKey_, run);
        }
        const auto& chunks = run->file()->Chunks();
        for (const auto& r : run->records()) {
            if (r.chunk >= chunks.size()) continue;
            const evtx::ChunkInfo& c = chunks[r.chunk];
            Copy x;
            x.id = r.recordId;
            x.fileChunk = std::uint32_t(runStart + r.chunk);
            x.offset = r.offset;
            x.size = r.size;
            x.facts.declared = c.headerCrcOk && r.recordId >= c.firstRecordId && r.recordId <= c.lastRecordId;
            x.facts.sound = c.headerCrcOk && c.dataCrcOk;
            x.hash = BytesHash(run->chunkBytes(r.chunk) + r.offset, r.size);
            copies.push_back(x);
        }
    }
    std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
        if (a.id != b.id) return a.id < b.id;
        if (a.fileChunk != b.fileChunk) return a.fileChunk < b.fileChunk;
        return a.offset < b.offset;
    });
    return true;
}

std::vector<ChunkedLog::Copy> ChunkedLog::ListedCopies(std::vector<Copy>&& copies) {
    std::vector<evtx::RecordCopy> facts;
    std::vector<evtx::CopyFate> fate;
    std::vector<std::size_t> keptAs;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < copies.size();) {
        std::size_t j = i + 1;
        while (j < copies.size() && copies[j].id == copies[i].id) ++j;
        if (j - i == 1) {
            copies[kept++] = copies[i];
            i = j;
            continue;
        }
        facts.clear();
        for (std::size_t k = i; k < j; ++k) facts.push_back(copies[k].facts);
        fate.resize(facts.size());
        keptAs.resize(facts.size());
        evtx::SettleCopies(
            facts,
            [&](std::size_t a, std::size_t b) {
                return copies[i + a].hash == copies[i + b].hash && copies[i + a].size == copies[i + b].size;
            },
            fate, keptAs);
        for (std::size_t k = i; k < j; ++k)
            if (fate[k - i] == evtx::CopyFate::Listed) copies[kept++] = copies[k];
        i = j;
    }
    copies.resize(kept);
    return std::move(copies);
}

bool ChunkedLog::BuildOwners() {
    std::vector<Copy> copies;
    if (!GatherCopies(copies)) return false;
    owned_.clear();
    ownedCount_ = 0;
    for (const Copy& c : ListedCopies(std::move(copies))) {
        owned_[c.fileChunk].push_back(c.offset);
        ++ownedCount_;
    }
    for (auto& [fc, offsets] : owned_) std::sort(offsets.begin(), offsets.end());
    ownersBuilt_ = true;
    view_ = View{};
    return true;
}

bool ChunkedLog::PlacedByHeaders() const {
    // (A chunk whose header fails was read for its ids: its range is that of
    // its records.)
    if (claimsOverlap_) return false;
    for (std::size_t k = 1; k < slots_->size(); ++k)
        if ((*slots_)[k].firstId != (*slots_)[k - 1].lastId + 1) return false;
    return true;
}

bool ChunkedLog::Settle() {
    std::vector<Copy> copies;
    if (!GatherCopies(copies)) return false;
    const std::vector<Copy> listed = ListedCopies(std::move(copies));
    std::unordered_map<std::uint32_t, ChunkHead> heads;
    for (const ChunkHead& h : *slots_) heads.emplace(h.fileChunk, h);
    auto pieces = std::make_shared<std::vector<std::uint32_t>>();
    pieces->reserve(listed.size());
    std::vector<ChunkHead> slots;
    for (const Copy& c : listed) {
        if (slots.empty() || slots.back().fileChunk != c.fileChunk || slots.back().count >= kSlotSpan - 1) {
            ChunkHead h = heads[c.fileChunk];
            h.piece = true;
            h.pieceAt = std::uint32_t(pieces->size());
            h.firstId = c.id;
            h.count = 0;
            slots.push_back(h);
        }
        ChunkHead& h = slots.back();
        h.lastId = c.id;
        ++h.count;
        pieces->push_back(c.offset);
    }
    // Records the newest chunk takes later (it is being written) follow its
    // newest piece.
    if (!slots.empty()) slots.back().openEnd = true;
    slots_ = std::make_shared<const std::vector<ChunkHead>>(std::move(slots));
    ownSlots_.reset();
    pieces_ = std::move(pieces);
    settled_ = true;
    claimsOverlap_ = false;
    return true;
}

bool ChunkedLog::BuildView(std::size_t walkSlot, View& v) {
    const std::size_t k = SlotIndex(walkSlot);
    const ChunkHead& h = (*slots_)[k];
    std::size_t local = 0;
    auto run = Load(k, &local);
    if (!run) return false;
    const auto& recs = run->records();
    const auto& mine = run->recordsOf(local);
    if (h.piece) return BuildPieceView(walkSlot, h, run, v);
    if (!claimsOverlap_ && h.declared) {
        // Records a chunk holds outside its range (one being written, or
        // whose records checksum fails) are its own unless another chunk
        // claims their ids.
        for (std::uint32_t i : mine) {
            const std::uint64_t id = recs[i].recordId;
            if ((id < h.firstId || id > h.lastId) && ClaimedElsewhere(id, k)) {
                claimsOverlap_ = true;
                break;
            }
        }
    }
    if (claimsOverlap_ && !ownersBuilt_ && !BuildOwners()) {
        broken_ = true;
        return false;
    }
    v.slot = walkSlot;
    v.run = run;
    v.entries.clear();
    v.entries.reserve(mine.size());
    std::size_t farRank = 0;
    std::uint64_t previousId = 0;
    for (std::size_t rank = 0; rank < mine.size(); ++rank) {
        const std::uint32_t i = mine[rank];
        const std::uint64_t id = recs[i].recordId;
        std::size_t place;
        // (Copies of one id that no chunk declares are all kept when their
        // bytes differ: the second takes a place after the range too.)
        const bool repeated = rank > 0 && id == previousId;
        previousId = id;
        if (!h.declared) place = std::min(rank, kSlotSpan - 1);
        else if (!repeated && id >= h.firstId && id - h.firstId < kNear) place = std::size_t(id - h.firstId);
        else place = std::min(kNear + farRank++, kSlotSpan - 1);
        if (claimsOverlap_ && !Owns(h.fileChunk, recs[i].offset)) continue;
        if (reverse_) place = kSlotSpan - 1 - place;
        v.entries.push_back({std::uint16_t(place), i});
    }
    std::sort(v.entries.begin(), v.entries.end(), [](const ViewEntry& a, const ViewEntry& b) { return a.place < b.place; });
    if (run != view_.run && ++runsTaken_ >= 2) ReadAhead(walkSlot);
    return true;
}

bool ChunkedLog::BuildPieceView(std::size_t walkSlot, const ChunkHead& h, std::shared_ptr<const ChunkRun> run,
                                View& v) {
    std::size_t local = std::size_t(h.fileChunk - run->firstChunk());
    const auto& recs = run->records();
    const auto& mine = run->recordsOf(local);
    // The chunk's records by offset, to find the piece's.
    byOffset_.clear();
    for (std::uint32_t i : mine) byOffset_.emplace_back(recs[i].offset, i);
    std::sort(byOffset_.begin(), byOffset_.end());
    v.slot = walkSlot;
    v.run = run;
    v.entries.clear();
    std::size_t place = 0;
    auto add = [&](std::uint32_t i) {
        const std::size_t p = reverse_ ? kSlotSpan - 1 - place : place;
        v.entries.push_back({std::uint16_t(p), i});
        ++place;
    };
    for (std::uint32_t n = 0; n < h.count && place < kSlotSpan; ++n) {
        const std::uint32_t offset = (*pieces_)[h.pieceAt + n];
        auto it = std::lower_bound(byOffset_.begin(), byOffset_.end(), std::make_pair(offset, std::uint32_t(0)));
        if (it != byOffset_.end() && it->first == offset) add(it->second);
    }
    if (h.openEnd)
        for (std::uint32_t i : mine)
            if (recs[i].recordId > h.lastId && place < kSlotSpan) add(i);
    std::sort(v.entries.begin(), v.entries.end(), [](const ViewEntry& a, const ViewEntry& b) { return a.place < b.place; });
    if (run != view_.run && ++runsTaken_ >= 2) ReadAhead(walkSlot);
    return true;
}

const ChunkedLog::View* ChunkedLog::ViewOf(std::size_t walkSlot) {
    if (view_.slot == walkSlot && view_.run) {
        // Still the state placed (the cached run is what it was).
        return &view_;
    }
    // Built in the spare view, whose entries keep their buffer from an
    // earlier chunk; the view left holds no run.
    if (!BuildView(walkSlot, spare_)) return nullptr;
    std::swap(view_, spare_);
    spare_.run.reset();
    spare_.slot = SIZE_MAX;
    return &view_;
}

void ChunkedLog::ReadAhead(std::size_t walkSlot) {
    if (!file_ || broken_) return;
    // The runs holding the next slots in the walk's direction, up to the
    // walk's end; the run the walk is in and runs already cached are not
    // asked for.  The run a partial last chunk is in is left to the walk.
    const std::uint64_t current = (*slots_)[SlotIndex(walkSlot)].fileChunk / kRunChunks * kRunChunks;
    std::vector<std::pair<std::uint64_t, std::size_t>> want;
    std::vector<std::uint64_t> seen{current};
    for (std::size_t s = walkSlot + 1; s < slots_->size() && want.size() < RunPrefetch::kAhead; ++s) {
        const std::uint64_t first = (*slots_)[SlotIndex(s)].fileChunk / kRunChunks * kRunChunks;
        if (std::find(seen.begin(), seen.end(), first) != seen.end()) continue;
        seen.push_back(first);
        if (seen.size() > 4 * RunPrefetch::kAhead) break;
        if (partialBytes_ && first + RunLength(first) == ChunkTotal()) continue;
        if (CachedRun(pathKey_, first)) continue;
        want.emplace_back(first, RunLength(first));
    }
    if (want.empty() && !ahead_) return;
    if (!ahead_) ahead_ = std::make_unique<RunPrefetch>(path_, header_.get(), templates_);
    ahead_->Want(want);
}

void ChunkedLog::Record(Entry* e, const View& v, const ViewEntry& x) {
    // A walk steps through a run's records with one Entry: the run's count
    // (shared by every walk over it) changes only when the run does.
    if (e->chunk != v.run) e->chunk = v.run;
    e->index = x.index;
}

std::optional<std::size_t> ChunkedLog::NextAt(std::size_t from, Entry* e) {
    Scan();
    std::size_t s = from / kSlotSpan, o = from % kSlotSpan;
    while (s < slots_->size() && !broken_ && !interrupted_) {
        const View* v = ViewOf(s);
        if (!v) return std::nullopt;
        auto it = std::lower_bound(v->entries.begin(), v->entries.end(), o,
                                   [](const ViewEntry& x, std::size_t p) { return x.place < p; });
        if (it != v->entries.end()) {
            Record(e, *v, *it);
            return s * kSlotSpan + it->place;
        }
        ++s;
        o = 0;
    }
    return std::nullopt;
}

std::optional<std::size_t> ChunkedLog::PrevBefore(std::size_t before, Entry* e) {
    before = std::min(before, End());
    if (before == 0) return std::nullopt;
    std::size_t s = (before - 1) / kSlotSpan, o = (before - 1) % kSlotSpan;
    while (!broken_ && !interrupted_) {
        const View* v = ViewOf(s);
        if (!v) return std::nullopt;
        auto it = std::upper_bound(v->entries.begin(), v->entries.end(), o,
                                   [](std::size_t p, const ViewEntry& x) { return p < x.place; });
        if (it != v->entries.begin()) {
            --it;
            Record(e, *v, *it);
            return s * kSlotSpan + it->place;
        }
        if (s == 0) break;
        --s;
        o = kSlotSpan - 1;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ChunkedLog::CountByHeader(std::size_t walkSlot) const {
    const std::size_t k = SlotIndex(walkSlot);
    const ChunkHead& h = (*slots_)[k];
    // The newest chunk may take records past its range (it is being written).
    if (k + 1 == slots_->size()) return std::nullopt;
    // A piece of a settled log: the records settled for it.
    if (h.piece) return h.count;
    if (claimsOverlap_ || !h.declared) return std::nullopt;
    return h.count;
}

void ChunkedLog::IndexRuns() {
    if (slotsIndexed_ == slots_) return;
    slotsIndexed_ = slots_;
    const std::size_t runs = std::size_t(ChunkTotal() / kRunChunks + 1);
    runSums_.assign(runs, 0);
    runSlotsStart_.assign(runs + 1, 0);
    const auto& slots = *slots_;
    for (const ChunkHead& h : slots)
        if (h.fileChunk / kRunChunks < runs) ++runSlotsStart_[h.fileChunk / kRunChunks + 1];
    for (std::size_t r = 0; r < runs; ++r) runSlotsStart_[r + 1] += runSlotsStart_[r];
    runSlots_.assign(runSlotsStart_[runs], 0);
    std::vector<std::uint32_t> next(runSlotsStart_.begin(), runSlotsStart_.end() - 1);
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const std::size_t r = slots[k].fileChunk / kRunChunks;
        if (r >= runs) continue;
        runSlots_[next[r]++] = std::uint32_t(k);
        // Summed, so the order the slots come in does not count; each head
        // mixed (splitmix64) with its place in the file.
        std::uint64_t x = (std::uint64_t(slots[k].fileChunk) << 32 | slots[k].headSum) + 0x9e3779b97f4a7c15ull;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        runSums_[r] += (x ^ (x >> 31)) | 1;
    }
    if (!slots.empty() && slots.back().fileChunk / kRunChunks < runs) runSums_[slots.back().fileChunk / kRunChunks] = 0;
}

bool ChunkedLog::VerdictPlace(std::size_t walkSlot, std::uint64_t* runStart, std::uint64_t* headsSum) {
    Scan();
    if (walkSlot >= slots_->size()) return false;
    IndexRuns();
    const std::uint64_t r = (*slots_)[SlotIndex(walkSlot)].fileChunk / kRunChunks;
    if (r >= runSums_.size() || runSums_[r] == 0) return false;
    *runStart = r * kRunChunks;
    *headsSum = runSums_[r];
    return true;
}

std::shared_ptr<const ChunkRun> ChunkedLog::RunForVerdict(std::size_t walkSlot) {
    Scan();
    if (walkSlot >= slots_->size()) return nullptr;
    IndexRuns();
    const View* v = ViewOf(walkSlot);
    if (!v) return nullptr;
    const std::uint64_t r = (*slots_)[SlotIndex(walkSlot)].fileChunk / kRunChunks;
    if (r >= runSums_.size() || v->run->firstChunk() != r * kRunChunks) return nullptr;
    // Every chunk placed in the run in the very state placed (the view's
    // own chunk was checked as it was read; the others are checked here).
    for (std::uint32_t i = runSlotsStart_[r]; i < runSlotsStart_[r + 1]; ++i) {
        const ChunkHead& h = (*slots_)[runSlots_[i]];
        if (!Fits(*v->run, std::size_t(h.fileChunk - v->run->firstChunk()), h, true)) return nullptr;
    }
    return v->run;
}

std::size_t ChunkedLog::SkipAhead(std::size_t pos, std::uint64_t* left) {
    Scan();
    const std::size_t s = pos / kSlotSpan;
    if (s >= slots_->size()) return pos;
    const View* v = ViewOf(s);
    if (!v) return pos;
    // The records after pos in its own slot are stepped over one by one.
    auto it = std::upper_bound(v->entries.begin(), v->entries.end(), pos % kSlotSpan,
                               [](std::size_t p, const ViewEntry& x) { return p < x.place; });
    const std::uint64_t inSlot = std::uint64_t(v->entries.end() - it);
    if (inSlot >= *left) return pos;
    std::uint64_t rest = *left - inSlot;  // steps past the end of slot s
    std::size_t t = s + 1;
    for (; t < slots_->size(); ++t) {
        const auto n = CountByHeader(t);
        if (!n || *n >= rest) break;
        rest -= *n;
    }
    if (t == s + 1) return pos;
    *left = rest;
    return t * kSlotSpan - 1;
}

std::size_t ChunkedLog::SkipBack(std::size_t pos, std::uint64_t* left) {
    Scan();
    const std::size_t s = pos / kSlotSpan;
    if (s >= slots_->size()) return pos;
    const View* v = ViewOf(s);
    if (!v) return pos;
    auto it = std::lower_bound(v->entries.begin(), v->entries.end(), pos % kSlotSpan,
                               [](const ViewEntry& x, std::size_t p) { return x.place < p; });
    const std::uint64_t inSlot = std::uint64_t(it - v->entries.begin());
    if (inSlot >= *left) return pos;
    std::uint64_t rest = *left - inSlot;  // steps before the start of slot s
    std::size_t t = s;                    // slots [t, s) skipped
    for (; t > 0; --t) {
        const auto n = CountByHeader(t - 1);
        if (!n || *n >= rest) break;
        rest -= *n;
    }
    if (t == s) return pos;
    *left = rest;
    return t * kSlotSpan;
}

std::size_t ChunkedLog::Locate(std::uint64_t id, bool* exact, Entry* e) {
    *exact = false;
    Scan();
    const std::size_t n = slots_->size();
    auto walkSlotOf = [&](std::size_t k) { return reverse_ ? n - 1 - k : k; };
    // Looks for the id among the records slot k lists: true when it is there
    // (`pos` its place) or the slot cannot be read (`pos` 0).
    std::size_t pos = 0;
    auto lookIn = [&](std::size_t k) {
        const std::size_t s = walkSlotOf(k);
        const View* v = ViewOf(s);
        if (!v) {
            pos = 0;
            return true;
        }
        const auto& recs = v->run->records();
        for (const ViewEntry& x : v->entries) {
            if (recs[x.index].recordId == id) {
                *exact = true;
                Record(e, *v, x);
                pos = s * kSlotSpan + x.place;
                return true;
            }
        }
        return false;
    };
    // The slots whose range holds the id (one, unless chunks claim the
    // same ids), the one that lists it wins.
    auto upper = std::upper_bound(slots_->begin(), slots_->end(), id,
                                  [](std::uint64_t v, const ChunkHead& s) { return v < s.firstId; });
    const std::size_t below = std::size_t(upper - slots_->begin());  // slots starting at or before id
    for (std::size_t k = below; k-- > 0;) {
        // The nearest slot is always looked in (a chunk being written may
        // hold ids past its declared range); others only when chunks claim
        // the same ids and this one's range holds it.
        if (k + 1 < below && (!claimsOverlap_ || (*slots_)[k].lastId < id)) {
            if (!claimsOverlap_) break;
            continue;
        }
        if (lookIn(k)) return pos;
    }
    if (below == 0) return reverse_ ? End() : 0;  // before every record
    // An id between the ranges chunks declare (a volume shadow copy's
    // chunks, some half rewritten): a chunk whose records checksum fails may
    // hold it beyond its own range, so every chunk is looked in.  (In a log
    // as Windows writes it the ranges follow on from each other.)  So it is
    // for an id past every range when the file header's next record number
    // does not follow the last range either: such a chunk may hold newer
    // ids than any header declares.  A log whose header agrees with its
    // chunks (and a bookmark past its end) reads no more chunks for it.
    std::uint64_t nextId = 0;
    std::memcpy(&nextId, header_.get() + 24, sizeof nextId);
    const bool pastEveryRange = below == n && nextId != (*slots_)[n - 1].lastId + 1;
    if (!settled_ && (below < n || pastEveryRange) && (*slots_)[below - 1].lastId < id) {
        for (std::size_t k = 0; k < n; ++k) {
            if ((*slots_)[k].firstId <= id && (*slots_)[k].lastId >= id) continue;  // looked in above
            if (lookIn(k)) return pos;
        }
    }
    // Where it would be: in the last slot starting at or before it, before
    // the first record with a greater id (oldest first) or a smaller one
    // (newest first); past that slot when it has none.
    const std::size_t k = below - 1;
    const std::size_t s = walkSlotOf(k);
    const View* v = ViewOf(s);
    if (!v) return 0;
    const auto& recs = v->run->records();
    for (const ViewEntry& x : v->entries) {
        const std::uint64_t other = recs[x.index].recordId;
        if (reverse_ ? other < id : other > id) return s * kSlotSpan + x.place;
    }
    return (s + 1) * kSlotSpan;
}

void ChunkedLog::ReleaseRuns() {
    view_ = View{};
    lastRun_.reset();
    ownRun_.reset();
    ahead_.reset();
}

bool ChunkedLog::MayHaveChanged() {
    if (!file_) return StampOf(path_).exists;  // a log that did not exist when the walk began
    return !(file_->Query() == seen_);
}

bool ChunkedLog::StillInFile() {
    if (!file_) return true;  // still missing, or created since: nothing was read
    LogFileHandle::State now = file_->Query();
    // Deleted or replaced (renamed over): the handle's file has no name left.
    if (!now.ok || now.links == 0 || now.size < handleState_.size) return false;
    std::uint8_t hdr[128];
    if (!file_->ReadAt(0, hdr, sizeof hdr) || std::memcmp(hdr, kFileMagic, 8) != 0) return false;
    if (scanned_ && !slots_->empty()) {
        for (const ChunkHead* h : {&slots_->front(), &slots_->back()}) {
            std::uint8_t b[kHeadBytes] = {};
            if (file_->ReadUpTo(ChunkOffset(h->fileChunk), b, kHeadBytes) < kChunkHeaderEnd) return false;
            const bool same = evtx::Crc32(b, kHeadBytes) == h->headSum || Grew(b, *h);
            if (!same) return false;
        }
    }
    seen_ = now;
    return true;
}

bool ChunkedLog::Grow() {
    if (reverse_) return false;
    if (!file_) {
        // A log that did not exist when the walk began: read it now.
        std::shared_ptr<ChunkedLog> fresh;
        if (!StampOf(path_).exists || ChunkedLog::Open(path_, false, fresh) != ERROR_SUCCESS || !fresh->file_)
            return false;
        file_ = std::move(fresh->file_);
        header_ = std::move(fresh->header_);
        handleState_ = fresh->handleState_;
        handleReadAt_ = fresh->handleReadAt_;
        seen_ = handleState_;
        stamp_ = fresh->stamp_;
        wholeChunks_ = fresh->wholeChunks_;
        partialBytes_ = fresh->partialBytes_;
        scanned_ = false;
        Scan();
        return !slots_->empty();
    }
    // A file that seems unchanged is looked at again while its write time
    // cannot tell a write since (see WriteTimeSettled).
    const std::uint64_t readAt = FileTimeNow();
    LogFileHandle::State now = file_->Query();
    if (now == handleState_ && WriteTimeSettled(handleState_.writeTime, handleReadAt_)) return false;
    if (!StillInFile()) {
        broken_ = true;
        return false;
    }
    if (!scanned_) {
        // Nothing placed yet: the walk starts from the file as it is.
        handleState_ = now;
        handleReadAt_ = readAt;
        const std::uint64_t body = now.size > evtx::kFileHeaderBlockSize ? now.size - evtx::kFileHeaderBlockSize : 0;
        wholeChunks_ = body / evtx::kChunkSize;
        partialBytes_ = body % evtx::kChunkSize >= kChunkHeaderEnd ? std::uint32_t(body % evtx::kChunkSize) : 0;
        return false;
    }
    const std::uint64_t body = now.size > evtx::kFileHeaderBlockSize ? now.size - evtx::kFileHeaderBlockSize : 0;
    const std::uint64_t whole = body / evtx::kChunkSize;
    const std::uint32_t partial = body % evtx::kChunkSize >= kChunkHeaderEnd ? std::uint32_t(body % evtx::kChunkSize) : 0;
    const std::uint64_t oldTotal = ChunkTotal();
    if (whole < wholeChunks_) return false;
    // A chunk the file ended inside may be whole now, or hold more of its
    // records (a writer's writes land in pieces): it is looked at again,
    // and where it was placed, its records are read again.
    const std::uint64_t endedInside = partialBytes_ ? wholeChunks_ : ~std::uint64_t(0);
    const bool grewInside = partialBytes_ && (whole > wholeChunks_ || partial > partialBytes_);
    if (partialBytes_ && whole > wholeChunks_) unused_.push_back(std::uint32_t(wholeChunks_));
    wholeChunks_ = whole;
    partialBytes_ = partial;
    handleState_ = now;
    handleReadAt_ = readAt;
    stamp_.size = now.size;
    stamp_.writeTime = now.writeTime;
    bool moved = false;
    if (grewInside) {
        for (std::size_t k = 0; k < slots_->size(); ++k) {
            if ((*slots_)[k].fileChunk != endedInside) continue;
            if (view_.slot == k) view_ = View{};
            moved = true;
        }
    }
    // The newest chunk may have taken records since its header was read.
    if (!slots_->empty()) {
        const ChunkHead& last = slots_->back();
        ChunkHead h;
        if (!ReadHead(last.fileChunk, h)) {
            broken_ = true;
            return false;
        }
        if (h.headSum != last.headSum) {
            if (!last.declared || !h.declared || h.rawFirst != last.rawFirst || h.rawLast < last.rawLast ||
                h.firstRecordSum != last.firstRecordSum) {
                broken_ = true;
                return false;
            }
            if (last.piece) {
                // A piece keeps its records; the chunk's newer ones follow it.
                h.piece = true;
                h.openEnd = last.openEnd;
                h.pieceAt = last.pieceAt;
                h.firstId = last.firstId;
                h.lastId = last.lastId;
                h.count = last.count;
                moved = h.rawLast != last.rawLast;
            } else {
                moved = h.lastId != last.lastId;
            }
            OwnSlots().back() = h;
            if (view_.slot == slots_->size() - 1) view_ = View{};
        }
    }
    // Chunks that held no records, and chunks the file did not have: new
    // chunks come after every placed one.
    std::vector<std::uint32_t> looked;
    for (std::uint64_t fc = oldTotal; fc < ChunkTotal(); ++fc) looked.push_back(std::uint32_t(fc));
    looked.insert(looked.end(), unused_.begin(), unused_.end());
    std::sort(looked.begin(), looked.end());
    looked.erase(std::unique(looked.begin(), looked.end()), looked.end());
    unused_.clear();
    std::vector<ChunkHead> added;
    for (std::uint32_t fc : looked) {
        if (!slots_->empty() && fc == slots_->back().fileChunk) continue;
        ChunkHead h;
        if (ReadHead(fc, h)) added.push_back(h);
        else unused_.push_back(fc);
    }
    std::stable_sort(added.begin(), added.end(), [](const ChunkHead& a, const ChunkHead& b) { return a.firstId < b.firstId; });
    std::uint64_t reach = 0;
    for (const ChunkHead& s : *slots_) reach = std::max(reach, s.lastId);
    for (const ChunkHead& h : added) {
        if (!slots_->empty() && h.firstId <= reach) {
            // Not an append: a chunk rewritten with older ids.
            broken_ = true;
            return false;
        }
        OwnSlots().push_back(h);
        reach = h.lastId;
        moved = true;
    }
    if (moved && claimsOverlap_) {
        ownersBuilt_ = false;
        view_ = View{};
    }
    return moved;
}

std::uint64_t ChunkedLog::CountRecords() {
    Scan();
    if (broken_) return 0;
    if (claimsOverlap_) return ownersBuilt_ || BuildOwners() ? ownedCount_ : 0;
    std::uint64_t n = 0;
    if (settled_ || ChunkTotal() > kRunChunks * kRunCacheEntries) {
        // Settled: the records listed.  A larger log placed by its headers
        // alone: the ranges they declare (no record read).
        for (const ChunkHead& h : *slots_) n += h.count;
        return n;
    }
    // A log the run cache holds whole is counted by reading it (the walk
    // that follows takes the runs from the cache): what a walk lists, also
    // where damaged records leave holes in a range.
    for (std::size_t k = 0; k < slots_->size(); ++k) {
        std::size_t local = 0;
        auto run = Load(k, &local);
        if (!run) return 0;
        const ChunkHead& h = (*slots_)[k];
        const auto& recs = run->records();
        for (std::uint32_t i : run->recordsOf(local)) {
            const std::uint64_t id = recs[i].recordId;
            if ((id < h.firstId || id > h.lastId) && ClaimedElsewhere(id, k)) {
                claimsOverlap_ = true;
                return BuildOwners() ? ownedCount_ : 0;
            }
        }
        n += run->recordsOf(local).size();
    }
    return n;
}

std::uint64_t ChunkedLog::OldestRecordId() {
    Scan();
    return slots_->empty() ? 0 : slots_->front().firstId;
}

bool ChunkedLog::OldestMark(std::uint64_t* id, std::uint32_t* sum) {
    Scan();
    if (slots_->empty()) return false;
    *id = slots_->front().firstId;
    *sum = slots_->front().firstRecordSum;
    return true;
}

bool ChunkedLog::HeaderSaysFull() const { return (Le32(header_.get() + 120) & evtx::kFileHeaderFlagFull) != 0; }

}  // namespace standin
