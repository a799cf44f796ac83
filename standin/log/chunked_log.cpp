#include "standin/log/chunked_log.h"

#include <algorithm>
#include <cstring>

#include "evtx/chunk_header.h"

namespace standin {
namespace {

constexpr std::uint8_t kFileMagic[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0};
constexpr std::uint32_t kRecordMagic = 0x00002a2a;
constexpr std::size_t kChunkHeaderEnd = evtx::kChunkHeaderSize;  // header + string and template tables
constexpr std::size_t kHeadBytes = kChunkHeaderEnd + 24;  // and the first record's header
constexpr std::uint64_t kMaxRecordsPerChunk = (evtx::kChunkSize - kChunkHeaderEnd) / 32;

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

// The written time of the record at the chunk's first record offset when it
// is record `id`, else 0.
std::uint64_t FirstWritten(const std::uint8_t* chunk, std::uint64_t id) {
    const std::uint8_t* r = chunk + kChunkHeaderEnd;
    return Le32(r) == kRecordMagic && Le64(r + 8) == id ? Le64(r + 16) : 0;
}

// Whether chunk bytes read now continue a chunk whose head was read before:
// the same first record, a range at least as long.
bool Continues(const std::uint8_t* chunk, const ChunkHead& h) {
    evtx::ChunkHeader now;
    if (!evtx::ParseChunkHeader({chunk, kChunkHeaderEnd}, now)) return false;
    if (now.firstRecordId != h.firstId || now.lastRecordId < h.lastId) return false;
    return h.firstWritten == 0 || FirstWritten(chunk, h.firstId) == h.firstWritten;
}

}  // namespace

ChunkHead ChunkedLog::Placed(const ChunkHead& raw, const ChunkHead& before) {
    // Ids the chunk before already holds (a chunk written twice, a copy
    // left behind) are listed once, from the chunk before.
    if (!raw.declared || !before.declared || !before.count || before.lastId < raw.firstId) return raw;
    ChunkHead h = raw;
    if (before.lastId >= raw.lastId) {
        h.count = 0;
        return h;
    }
    h.firstId = before.lastId + 1;
    h.count = std::uint32_t(h.lastId - h.firstId + 1);
    return h;
}

ChunkedLog::~ChunkedLog() = default;

DWORD ChunkedLog::Open(const std::wstring& path, bool reverse, std::shared_ptr<ChunkedLog>& out) {
    std::shared_ptr<ChunkedLog> log(new ChunkedLog());
    log->path_ = path;
    log->reverse_ = reverse;
    log->header_.reset(new std::uint8_t[evtx::kFileHeaderBlockSize]());
    log->stamp_ = StampOf(path);
    // Opened even when it has no attributes to show: a device (NUL) is no
    // log either.
    auto f = std::make_unique<LogFileHandle>(path);
    if (!f->ok()) {
        DWORD e = f->openError();
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return e;
        log->stamp_ = FileStamp{};  // missing: an empty log
    } else {
        std::size_t got = f->ReadUpTo(0, log->header_.get(), evtx::kFileHeaderBlockSize);
        if (got < 128 || std::memcmp(log->header_.get(), kFileMagic, 8) != 0) return ERROR_EVENTLOG_FILE_CORRUPT;
        std::uint64_t size = f->Size();
        log->stamp_.exists = true;
        log->stamp_.size = size;
        std::uint64_t chunks =
            size > evtx::kFileHeaderBlockSize ? (size - evtx::kFileHeaderBlockSize) / evtx::kChunkSize : 0;
        // A log that wrapped around starts at the chunk its header names.
        std::uint64_t first = Le64(log->header_.get() + 8);
        log->rotation_ = first < chunks ? first : 0;
        log->chunkCount_ = std::size_t(chunks);
        log->slots_ = std::size_t(chunks);
        log->file_ = std::move(f);
    }
    log->FindReferences();
    out = std::move(log);
    return ERROR_SUCCESS;
}

std::uint64_t ChunkedLog::FileChunkOf(std::size_t logIndex) const {
    return (rotation_ + logIndex) % (chunkCount_ ? chunkCount_ : 1);
}

ChunkHead* ChunkedLog::Known(std::size_t logIndex) {
    std::size_t page = logIndex / kHeadPage;
    if (page >= headPages_.size() || !headPages_[page]) return nullptr;
    return knownPages_[page][logIndex % kHeadPage] ? &headPages_[page][logIndex % kHeadPage] : nullptr;
}

void ChunkedLog::Forget(std::size_t fromLogIndex) {
    headMemoIndex_ = SIZE_MAX;
    for (std::size_t page = fromLogIndex / kHeadPage; page < knownPages_.size(); ++page) {
        if (!knownPages_[page]) continue;
        for (std::size_t i = 0; i < kHeadPage; ++i)
            if (page * kHeadPage + i >= fromLogIndex) knownPages_[page][i] = false;
    }
}

void ChunkedLog::FindReferences() {
    oldestRef_.reset();
    newestRef_.reset();
    // Chunks without records on the way are looked at, not kept.
    auto look = [&](std::size_t k) -> ChunkHead {
        if (const ChunkHead* h = Known(k)) return *h;
        ChunkHead h = ReadHead(FileChunkOf(k));
        if (h.count) Keep(k, h);
        return h;
    };
    for (std::size_t k = 0; k < ChunkCount(); ++k) {
        ChunkHead h = look(k);
        if (h.count) {
            oldestRef_ = k;
            oldestHead_ = h;
            break;
        }
    }
    for (std::size_t k = ChunkCount(); oldestRef_ && k-- > *oldestRef_;) {
        ChunkHead h = look(k);
        if (h.count) {
            newestRef_ = k;
            newestHead_ = h;
            break;
        }
    }
}

ChunkHead ChunkedLog::ReadHead(std::uint64_t fileChunk) {
    ChunkHead h;
    std::uint8_t b[kHeadBytes];
    if (!file_ || !file_->ReadAt(ChunkOffset(fileChunk), b, sizeof b)) return h;
    evtx::ChunkHeader head;
    if (!evtx::ParseChunkHeader({b, sizeof b}, head)) return h;
    h.used = true;
    h.firstId = head.firstRecordId;
    h.lastId = head.lastRecordId;
    h.declared = head.headerCrcOk && h.lastId >= h.firstId && h.lastId - h.firstId < kMaxRecordsPerChunk;
    if (h.declared) {
        h.count = std::uint32_t(h.lastId - h.firstId + 1);
        h.state = head.State();
        h.firstWritten = FirstWritten(b, h.firstId);
        return h;
    }
    // A header that cannot be trusted: the chunk's intact records tell.
    auto snap = ChunkRun::ReadRun(*file_, header_.get(), fileChunk, 1);
    if (!snap || snap->records().empty()) {
        h.used = snap != nullptr;
        return h;
    }
    const auto& recs = snap->records();
    h.count = std::uint32_t(std::min<std::size_t>(recs.size(), kSlotSpan - 1));
    h.firstId = recs.front().recordId;
    h.lastId = recs[h.count - 1].recordId;
    h.firstWritten = recs.front().writtenTime;
    return h;
}

const ChunkHead& ChunkedLog::Raw(std::size_t logIndex) {
    if (ChunkHead* h = Known(logIndex)) return *h;
    return Keep(logIndex, ReadHead(FileChunkOf(logIndex)));
}

ChunkHead ChunkedLog::Head(std::size_t logIndex) {
    // A walk asks for the same chunk's head for each of its records.
    if (logIndex == headMemoIndex_) return headMemo_;
    ChunkHead h = Raw(logIndex);
    if (h.declared) {
        // The nearest chunk before it that holds records, unused ones
        // between skipped (not further back than kPlacedReach).
        for (std::size_t b = logIndex, reach = 0; b-- > 0 && reach < kPlacedReach; ++reach) {
            const ChunkHead& before = Raw(b);
            if (before.count) {
                h = Placed(h, before);
                break;
            }
        }
    }
    headMemoIndex_ = logIndex;
    headMemo_ = h;
    return h;
}

const ChunkHead& ChunkedLog::Keep(std::size_t logIndex, const ChunkHead& head) {
    std::size_t page = logIndex / kHeadPage;
    if (page >= headPages_.size()) {
        headPages_.resize(page + 1);
        knownPages_.resize(page + 1);
    }
    if (!headPages_[page]) {
        headPages_[page].reset(new ChunkHead[kHeadPage]);
        knownPages_[page].reset(new bool[kHeadPage]());
    }
    headMemoIndex_ = SIZE_MAX;
    ChunkHead& h = headPages_[page][logIndex % kHeadPage];
    h = head;
    knownPages_[page][logIndex % kHeadPage] = true;
    return h;
}

std::shared_ptr<const ChunkRun> ChunkedLog::Load(std::size_t logIndex, std::size_t* local) {
    if (logIndex == lastIndex_ && last_) {
        *local = lastLocal_;
        return last_;
    }
    const ChunkHead& h = Raw(logIndex);
    const std::uint64_t fc = FileChunkOf(logIndex);
    const std::uint64_t runStart = fc / kRunChunks * kRunChunks;
    *local = std::size_t(fc - runStart);
    // Written to since its header was read (the newest chunk of a live
    // log) is fine; anything else means the log is not the one walked.
    auto fits = [&](const ChunkRun& run) {
        return run.Holds(fc) && Continues(run.chunkBytes(*local), h) &&
               (h.declared || run.recordsOf(*local).size() >= h.count);
    };
    // A run read by someone else is taken only in the very state this walk
    // read the chunk's header in: a log rewritten with the same first record
    // must not be served from before.
    auto run = CachedRun(path_, runStart);
    if (run && h.declared && run->Holds(fc) && run->HeaderState(*local) != h.state) run.reset();
    if ((!run || !fits(*run)) && ahead_) {
        run = ahead_->Take(runStart);
        if (run && h.declared && run->Holds(fc) && run->HeaderState(*local) != h.state) run.reset();
        if (run && fits(*run)) KeepRun(path_, run);
    }
    if (!run || !fits(*run)) {
        std::size_t length = std::size_t(std::min<std::uint64_t>(kRunChunks, chunkCount_ - runStart));
        run = file_ ? ChunkRun::ReadRun(*file_, header_.get(), runStart, length, templates_->Current()) : nullptr;
        if (!run || !fits(*run)) {
            broken_ = true;
            return nullptr;
        }
        KeepRun(path_, run);
    }
    if (last_ != run && ++runsRead_ >= 2) ReadAhead(runStart);
    lastIndex_ = logIndex;
    lastLocal_ = *local;
    last_ = run;
    return run;
}

void ChunkedLog::ReadAhead(std::uint64_t runStart) {
    if (!file_ || broken_ || chunkCount_ == 0) return;
    if (!ahead_) ahead_ = std::make_unique<RunPrefetch>(path_, header_.get(), templates_);
    // The walk goes through the log's chunks in order from its oldest (file
    // chunk rotation_) on, or back from its newest; runs are aligned to file
    // chunks, so a wrapped log's walk passes the file's end to its start.
    const std::uint64_t runs = (chunkCount_ + kRunChunks - 1) / kRunChunks;
    const std::uint64_t at = runStart / kRunChunks;
    std::vector<std::pair<std::uint64_t, std::size_t>> want;
    for (std::uint64_t i = 1; i <= RunPrefetch::kAhead && i < runs; ++i) {
        const std::uint64_t r = reverse_ ? (at + runs - i % runs) % runs : (at + i) % runs;
        const std::uint64_t first = r * kRunChunks;
        // Runs already in the cache need no reading (the walk checks them).
        if (CachedRun(path_, first)) continue;
        want.emplace_back(first, std::size_t(std::min<std::uint64_t>(kRunChunks, chunkCount_ - first)));
    }
    ahead_->Want(want);
}

bool ChunkedLog::Resolve(std::size_t slot, std::size_t ordinal, Entry* e) {
    std::size_t k = LogIndexOfSlot(slot);
    const ChunkHead h = Head(k);
    if (ordinal >= h.count) return false;
    std::size_t local = 0;
    auto run = Load(k, &local);
    if (!run) return false;
    const auto& recs = run->records();
    const auto& mine = run->recordsOf(local);
    std::uint32_t i;
    if (h.declared) {
        std::uint64_t id = reverse_ ? h.lastId - ordinal : h.firstId + ordinal;
        // An intact chunk holds every id of its range, in order: the
        // record is where its id says, unless records are missing.
        const std::uint64_t guess = mine.empty() ? 0 : id - recs[mine.front()].recordId;
        if (!mine.empty() && id >= recs[mine.front()].recordId && guess < mine.size() &&
            recs[mine[guess]].recordId == id) {
            i = mine[std::size_t(guess)];
        } else {
            auto it = std::lower_bound(mine.begin(), mine.end(), id,
                                       [&](std::uint32_t r, std::uint64_t v) { return recs[r].recordId < v; });
            if (it == mine.end() || recs[*it].recordId != id) return false;
            i = *it;
        }
    } else {
        std::size_t n = reverse_ ? h.count - 1 - ordinal : ordinal;
        if (n >= mine.size()) return false;
        i = mine[n];
    }
    e->chunk = std::move(run);
    e->index = i;
    return true;
}

std::optional<std::size_t> ChunkedLog::NextAt(std::size_t from, Entry* e) {
    std::size_t s = from / kSlotSpan, o = from % kSlotSpan;
    while (s < slots_ && !broken_) {
        const ChunkHead h = Head(LogIndexOfSlot(s));
        if (o >= h.count) {
            ++s;
            o = 0;
            continue;
        }
        if (Resolve(s, o, e)) return s * kSlotSpan + o;
        ++o;
    }
    return std::nullopt;
}

std::optional<std::size_t> ChunkedLog::PrevBefore(std::size_t before, Entry* e) {
    before = std::min(before, End());
    if (before == 0) return std::nullopt;
    std::size_t s = (before - 1) / kSlotSpan, o = (before - 1) % kSlotSpan;
    while (!broken_) {
        const ChunkHead h = Head(LogIndexOfSlot(s));
        if (h.count) {
            if (o >= h.count) o = h.count - 1;
            for (;;) {
                if (Resolve(s, o, e)) return s * kSlotSpan + o;
                if (broken_ || o == 0) break;
                --o;
            }
        }
        if (s == 0 || broken_) break;
        --s;
        o = kSlotSpan - 1;
    }
    return std::nullopt;
}

std::size_t ChunkedLog::Locate(std::uint64_t id, bool* exact, Entry* e) {
    *exact = false;
    // The last chunk (oldest first) whose first id is at most `id`; chunks
    // without records sort after every other.
    std::size_t lo = 0, hi = ChunkCount();
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        const ChunkHead h = Head(mid);
        if (h.count && h.firstId <= id) lo = mid + 1;
        else hi = mid;
    }
    auto slotOf = [&](std::size_t k) { return reverse_ ? slots_ - 1 - k : k; };
    std::optional<std::size_t> at;
    if (lo > 0 && Head(lo - 1).count && Head(lo - 1).lastId >= id) at = lo - 1;
    if (!at) {
        // Chunks out of order or unused chunks between used ones defeat the
        // search: every chunk header is looked at (small reads only).
        for (std::size_t k = 0; k < ChunkCount(); ++k) {
            const ChunkHead c = Head(k);
            if (!c.count || c.firstId > id) continue;
            at = k;
            if (c.lastId >= id) break;
        }
    }
    if (!at) return reverse_ ? End() : 0;  // before every record
    std::size_t k = *at;
    const ChunkHead h = Head(k);
    std::size_t ordinal;
    if (id > h.lastId) {
        // In the gap after chunk k: oldest first, the next chunk's start;
        // newest first, chunk k's newest record.
        return reverse_ ? slotOf(k) * kSlotSpan : (k + 1) * kSlotSpan;
    }
    if (h.declared) {
        ordinal = std::size_t(reverse_ ? h.lastId - id : id - h.firstId);
    } else {
        std::size_t local = 0;
        auto run = Load(k, &local);
        if (!run) return 0;
        const auto& recs = run->records();
        const auto& mine = run->recordsOf(local);
        std::size_t i = std::size_t(std::lower_bound(mine.begin(), mine.end(), id,
                                                     [&](std::uint32_t r, std::uint64_t v) {
                                                         return recs[r].recordId < v;
                                                     }) -
                                    mine.begin());
        i = std::min<std::size_t>(i, h.count);
        if (reverse_) {
            // The first record with a smaller id comes next.
            bool here = i < h.count && i < mine.size() && recs[mine[i]].recordId == id;
            ordinal = here ? h.count - 1 - i : h.count - i;
        } else {
            ordinal = i;
        }
    }
    std::size_t pos = slotOf(k) * kSlotSpan + ordinal;
    if (Resolve(slotOf(k), ordinal, e) && e->record().recordId == id) *exact = true;
    return pos;
}

bool ChunkedLog::Reopen() {
    auto f = std::make_unique<LogFileHandle>(path_);
    if (!f->ok()) return false;
    file_ = std::move(f);
    lastIndex_ = SIZE_MAX;
    last_.reset();
    ahead_.reset();  // what it read ahead was read from before
    return true;
}

bool ChunkedLog::StillInFile() {
    if (!stamp_.exists || !file_) return !StampOf(path_).exists || !oldestRef_;
    if (!Reopen()) return false;
    std::uint8_t hdr[128];
    if (!file_->ReadAt(0, hdr, sizeof hdr) || std::memcmp(hdr, kFileMagic, 8) != 0) return false;
    if (file_->Size() < stamp_.size) return false;
    std::uint64_t first = Le64(hdr + 8);
    if ((first < chunkCount_ ? first : 0) != rotation_) return false;
    for (auto [ref, head] : {std::pair{oldestRef_, &oldestHead_}, std::pair{newestRef_, &newestHead_}}) {
        if (!ref) continue;
        ChunkHead now = ReadHead(FileChunkOf(*ref));
        if (!now.used || now.firstId != head->firstId || now.lastId < head->lastId ||
            now.firstWritten != head->firstWritten)
            return false;
    }
    return true;
}

bool ChunkedLog::Grow() {
    if (reverse_ || rotation_ != 0) return false;
    FileStamp now = StampOf(path_);
    if (now == stamp_ || !now.exists) return false;
    if (!file_ && !Reopen()) return false;
    if (!file_) return false;
    if (!stamp_.exists) {
        // A log that did not exist when the walk began: read its header now.
        std::size_t got = file_->ReadUpTo(0, header_.get(), evtx::kFileHeaderBlockSize);
        if (got < 128 || std::memcmp(header_.get(), kFileMagic, 8) != 0) return false;
    }
    std::uint64_t size = file_->Size();
    std::size_t chunks =
        size > evtx::kFileHeaderBlockSize ? std::size_t((size - evtx::kFileHeaderBlockSize) / evtx::kChunkSize) : 0;
    if (chunks < chunkCount_) return false;
    // Every chunk from the newest one that held records may have changed.
    std::size_t from = newestRef_ ? *newestRef_ : 0;
    std::uint32_t oldCount = newestRef_ ? Raw(from).count : 0;
    chunkCount_ = chunks;
    Forget(from);
    slots_ = chunks;
    if (newestRef_ && Raw(from).count < oldCount) {
        broken_ = true;
        return false;
    }
    lastIndex_ = SIZE_MAX;
    last_.reset();
    ahead_.reset();
    stamp_ = now;
    stamp_.size = size;
    FindReferences();
    return true;
}

std::uint64_t ChunkedLog::CountRecords() {
    // Headers not read yet are read and not kept: a count of a huge log
    // costs no memory.
    std::uint64_t n = 0;
    ChunkHead before;
    std::size_t beforeAt = 0;
    for (std::size_t k = 0; k < ChunkCount(); ++k) {
        const ChunkHead* known = Known(k);
        ChunkHead raw = known ? *known : ReadHead(FileChunkOf(k));
        bool inReach = before.count && k - beforeAt <= kPlacedReach;
        n += (inReach ? Placed(raw, before) : raw).count;
        if (raw.count) {
            before = raw;
            beforeAt = k;
        }
    }
    return n;
}

std::uint64_t ChunkedLog::OldestRecordId() { return oldestRef_ ? oldestHead_.firstId : 0; }

bool ChunkedLog::HeaderSaysFull() const { return (Le32(header_.get() + 120) & evtx::kFileHeaderFlagFull) != 0; }

}  // namespace standin
