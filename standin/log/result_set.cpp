#include "standin/log/result_set.h"

#include "standin/log/event_pool.h"

#include <algorithm>
#include <winevt.h>

#include "standin/base/service_errors.h"
#include "standin/log/record_match.h"
#include "standin/log/run_prefetch.h"
#include "standin/log/shared_verdicts.h"
#include "standin/query/xml_lite.h"

namespace standin {
namespace {

// A call looks at its limit (cancel, close, timeout) once per this many
// records.
constexpr unsigned kCheckEvery = 64;
// A query waiting for another's verdict on a run first tests up to this
// many runs after it that no one has claimed.
constexpr std::size_t kHelpAhead = 64;

// Whether the search the calling thread is in must give up now.
bool LimitReached(unsigned& examined) {
    if (++examined % kCheckEvery) return false;
    CallLimit* limit = CallLimit::Current();
    return limit && limit->Check() != 0;
}

// The EventRecordID an event shows (its System element), which callers
// put in bookmarks; the record header's number when the event has none.
std::uint64_t ShownRecordId(const ChunkedLog::Entry& e) {
    evtx::SystemValues sys;
    evtx::Error why;
    // A System element that can't be read is treated like one without an id: both fall back to the
    // header's number.
    if (e.chunk->file()->ReadSystem(e.record(), sys, &why) && !sys[evtx::SystemProperty::EventRecordId].IsNull())
        return sys[evtx::SystemProperty::EventRecordId].u;
    return e.record().recordId;
}

}  // namespace

ResultSet::ResultSet(std::vector<Part> parts, bool reverse)
    : Object(kKind), parts_(std::move(parts)), reverse_(reverse) {
    if (parts_.size() > 1) BuildMerged();
    if (SharesVerdicts()) JoinSharers(parts_[0].log->pathKey(), parts_[0].selection.shareKey);
}

ResultSet::~ResultSet() {
    if (SharesVerdicts()) LeaveSharers(parts_[0].log->pathKey(), parts_[0].selection.shareKey);
}

void ResultSet::BuildMerged() {
    struct Keyed {
        std::uint64_t time;
        Merged m;
    };
    std::vector<Keyed> all;
    for (std::uint32_t p = 0; p < parts_.size(); ++p) {
        ChunkedLog& log = *parts_[p].log;
        ChunkedLog::Entry e;
        for (auto pos = log.NextAt(0, &e); pos; pos = log.NextAt(*pos + 1, &e))
            all.push_back({e.record().writtenTime, {p, *pos}});
    }
    // Stable, so records with equal times keep the order of their parts, and of their positions
    // within a part. With times 5 in part 0 and 3, 5 in part 1, the order is part 1's 3, part 0's
    // 5, part 1's 5; a reversed result turns ties round too.
    std::stable_sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) { return a.time < b.time; });
    merged_.clear();
    merged_.reserve(all.size());
    for (auto& k : all) merged_.push_back(k.m);
    if (reverse_) std::reverse(merged_.begin(), merged_.end());
}

std::size_t ResultSet::Length() const {
    if (parts_.size() != 1) return merged_.size();
    return parts_[0].log->End();
}

// Merged entry `i` read into *f; false when its record is no longer where
// the merge found it.
bool ResultSet::ReadMerged(std::size_t i, Found* f) {
    const Merged& m = merged_[i];
    auto p = parts_[m.part].log->NextAt(m.pos, &f->entry);
    if (!p || *p != m.pos) return false;
    f->part = m.part;
    return true;
}

std::optional<std::size_t> ResultSet::NextEntry(std::size_t from, Found* f) {
    if (parts_.size() == 1) {
        ChunkedLog& log = *parts_[0].log;
        f->part = 0;
        auto p = log.NextAt(from, &f->entry);
        // Oldest first over one log: records appended since go on at its end.
        if (!p && !reverse_ && !log.broken() && !log.interrupted() && log.Grow()) p = log.NextAt(from, &f->entry);
        return p;
    }
    for (std::size_t i = from; i < merged_.size(); ++i) {
        if (ReadMerged(i, f)) return i;
        if (Broken() || Stopped()) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::size_t> ResultSet::PrevEntry(std::size_t before, Found* f) {
    if (parts_.size() == 1) {
        f->part = 0;
        return parts_[0].log->PrevBefore(before, &f->entry);
    }
    for (std::size_t i = std::min(before, merged_.size()); i-- > 0;) {
        if (ReadMerged(i, f)) return i;
        if (Broken() || Stopped()) return std::nullopt;
    }
    return std::nullopt;
}

std::size_t ResultSet::EndCursor() {
    // Just after the last record there is: records appended to the newest
    // chunk later have the positions that follow.
    Found f;
    auto last = PrevEntry(Length(), &f);
    return last ? *last + 1 : 0;
}

bool ResultSet::Broken() {
    for (auto& p : parts_)
        if (p.log->broken()) stale_ = true;
    return stale_;
}

bool ResultSet::Matches(const Found& f, evtx::SystemValues* sys, std::uint32_t* queryId) {
    Part& part = parts_[f.part];
    if (part.selection.matchesAll) {
        if (queryId) *queryId = part.selection.allQueryId;
        return true;
    }
    evtx::SystemValues own;
    const evtx::RecordRef& rec = f.entry.record();
    if (verdict_ && f.entry.chunk->firstChunk() == verdictRun_) {
        // The run's verdict, worked out once for every query of this text.
        const ChunkVerdict::Match* m = verdict_->Find(rec.chunk, rec.offset);
        if (!m) return false;
        if (queryId) *queryId = m->queryId;
        // A match's system values, as a match tested here hands them on.
        return f.entry.chunk->file()->ReadSystem(rec, sys ? *sys : own, nullptr);
    }
    return RecordMatches(part.selection, *f.entry.chunk->file(), f.entry.record(), data_, sys ? sys : &own, queryId);
}

bool ResultSet::SharesVerdicts() const {
    return parts_.size() == 1 && !parts_[0].selection.matchesAll && !parts_[0].selection.shareKey.empty();
}

std::size_t ResultSet::SkipUnmatched(std::size_t from) {
    ChunkedLog& log = *parts_[0].log;
    const std::size_t slots = log.End() / ChunkedLog::kSlotSpan;
    CallLimit* limit = CallLimit::Current();
    for (std::size_t s = from / ChunkedLog::kSlotSpan; s < slots && !Broken(); ++s) {
        if (s == verdictSlot_) return from;
        // Slots stepped over unread still count against the call's limit:
        // a query no event matches is a whole log of them.
        if (limit && limit->Check() != 0) {
            stopped_ = true;
            return from;
        }
        verdictSlot_ = s;
        VerdictKey key;
        if (!HasCompany(log.pathKey(), parts_[0].selection.shareKey) ||
            !log.VerdictPlace(s, &key.runStart, &key.headsSum)) {
            verdict_.reset();
            verdictRun_ = UINT64_MAX;
            return from;
        }
        const std::uint64_t fileChunk = log.FileChunkOf(s);
        if (!verdict_ || verdictRun_ != key.runStart || verdictSum_ != key.headsSum) {
            verdict_.reset();
            verdictRun_ = UINT64_MAX;
            key.log = log.pathKey();
            key.selection = parts_[0].selection.shareKey;
            bool claimed = false, stopped = false, pending = false;
            auto v = TakeVerdict(key, &claimed, &stopped, false, &pending);
            if (pending) {
                // Another query is testing this run: this one tests the next
                // runs no one has claimed, then waits for it.
                HelpAhead(s + 1, slots, key.runStart);
                v = TakeVerdict(key, &claimed, &stopped);
            }
            if (stopped) {
                // Cut short waiting for another query's verdict: looked at
                // again by the next call.
                stopped_ = true;
                verdictSlot_ = SIZE_MAX;
                return from;
            }
            if (claimed) v = WorkOutVerdict(s, key);
            if (!v) return from;  // tested record by record
            verdict_ = std::move(v);
            verdictRun_ = key.runStart;
            verdictSum_ = key.headsSum;
        }
        if (verdict_->AnyIn(std::uint32_t(fileChunk - verdictRun_))) return from;
        from = (s + 1) * ChunkedLog::kSlotSpan;  // none of its records matches: not read
    }
    return from;
}

void ResultSet::HelpAhead(std::size_t first, std::size_t slots, std::uint64_t waitingFor) {
    ChunkedLog& log = *parts_[0].log;
    std::uint64_t seen = waitingFor;
    std::size_t runs = 0;
    CallLimit* limit = CallLimit::Current();
    for (std::size_t t = first; t < slots && runs < kHelpAhead && !Broken() && !Stopped(); ++t) {
        if (limit && limit->Check() != 0) return;  // the call's own verdict is waited for within its limit
        VerdictKey key;
        if (!log.VerdictPlace(t, &key.runStart, &key.headsSum)) return;
        if (key.runStart == seen) continue;
        seen = key.runStart;
        ++runs;
        key.log = log.pathKey();
        key.selection = parts_[0].selection.shareKey;
        bool claimed = false, stopped = false, pending = false;
        TakeVerdict(key, &claimed, &stopped, false, &pending);
        if (claimed) WorkOutVerdict(t, key);
    }
}

std::shared_ptr<const ChunkVerdict> ResultSet::WorkOutVerdict(std::size_t walkSlot, const VerdictKey& key) {
    // The claim ends on every path: a verdict, or abandoned (the run does
    // not read or is not as placed, the file changed, an exception) for
    // others to work out.
    struct Claim {
        const VerdictKey& key;
        bool ended = false;
        ~Claim() {
            if (!ended) AbandonVerdict(key);
        }
    } claim{key};
    auto run = parts_[0].log->RunForVerdict(walkSlot);
    if (!run || Broken()) return nullptr;
    auto v = std::make_shared<ChunkVerdict>();
    for (const evtx::RecordRef& r : run->records()) {
        evtx::SystemValues sys;
        std::uint32_t queryId = 0;
        if (RecordMatches(parts_[0].selection, *run->file(), r, data_, &sys, &queryId))
            v->matches.push_back({r.chunk, r.offset, queryId});
    }
    std::sort(v->matches.begin(), v->matches.end(), [](const ChunkVerdict::Match& a, const ChunkVerdict::Match& b) {
        return a.chunk != b.chunk ? a.chunk < b.chunk : a.offset < b.offset;
    });
    claim.ended = true;
    PublishVerdict(key, v);
    return v;
}

std::optional<std::size_t> ResultSet::NextMatch(std::size_t from) {
    Found f;
    unsigned examined = 0;
    const bool shared = SharesVerdicts();
    for (auto p = NextEntry(shared ? SkipUnmatched(from) : from, &f); p;
         p = NextEntry(shared ? SkipUnmatched(*p + 1) : *p + 1, &f)) {
        if (Matches(f, nullptr)) return p;
        if (LimitReached(examined)) {
            stopped_ = true;
            break;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> ResultSet::PrevMatch(std::size_t before) {
    Found f;
    unsigned examined = 0;
    for (auto p = PrevEntry(before, &f); p; p = PrevEntry(*p, &f)) {
        if (Matches(f, nullptr)) return p;
        if (LimitReached(examined)) {
            stopped_ = true;
            break;
        }
    }
    return std::nullopt;
}

bool ResultSet::Stopped() const {
    if (stopped_) return true;
    for (auto& p : parts_)
        if (p.log->interrupted()) return true;
    return false;
}

void ResultSet::ClearStopped() {
    stopped_ = false;
    for (auto& p : parts_) p.log->ClearInterrupted();
}

void ResultSet::Cancel() {
    stop_.Cancel();
    gate_.WakeWaiters();
    RunPrefetch::WakeWaiters();
}

void ResultSet::OnClose() {
    stop_.Close();
    gate_.WakeWaiters();
    RunPrefetch::WakeWaiters();
}

std::optional<std::size_t> ResultSet::Move(std::size_t base, std::int64_t by) {
    // Over one log whose every record is in the result, the chunks in
    // between are stepped over whole by their headers' counts.
    ChunkedLog* log = parts_.size() == 1 && parts_[0].selection.matchesAll ? parts_[0].log.get() : nullptr;
    std::size_t pos = base;
    std::size_t skippedFrom = SIZE_MAX;  // the slot a skip was last tried from
    auto trySkip = [&](bool ahead) {
        const std::size_t slot = pos / ChunkedLog::kSlotSpan;
        if (!log || slot == skippedFrom) return;
        std::uint64_t left = std::uint64_t(ahead ? by : -by);
        pos = ahead ? log->SkipAhead(pos, &left) : log->SkipBack(pos, &left);
        by = ahead ? std::int64_t(left) : -std::int64_t(left);
        // From where it went on (inside a slot skipped, or the same slot):
        // the next try is from the slot the stepping reaches.
        skippedFrom = pos / ChunkedLog::kSlotSpan;
    };
    for (; by > 0; --by) {
        if (by > 1) trySkip(true);
        auto m = NextMatch(pos + 1);
        if (!m) return std::nullopt;
        pos = *m;
    }
    for (; by < 0; ++by) {
        if (by < -1) trySkip(false);
        auto m = PrevMatch(pos);
        if (!m) return std::nullopt;
        pos = *m;
    }
    return pos;
}

bool ResultSet::Refresh() {
    if (stale_ || Broken()) return false;
    for (auto& part : parts_) {
        // One query of the open file (no path lookup); only when it changed
        // are the headers of its oldest and newest chunks read back: an
        // append leaves them in place, a clear or a rewrite does not.
        if (!part.log->MayHaveChanged()) continue;
        if (!part.log->StillInFile()) {
            stale_ = true;
            return false;
        }
    }
    return true;
}

// Tries the cheap lookup by header number first and walks the whole log only when shown ids and
// header numbers are seen to differ. When the id isn't found, *exact is false and the position is
// the one Locate gave.
std::size_t ResultSet::LocateShown(Part& part, std::uint64_t id, bool* exact) {
    ChunkedLog& log = *part.log;
    ChunkedLog::Entry e;
    std::size_t pos = log.Locate(id, exact, &e);
    if (*exact && ShownRecordId(e) == id) return pos;
    bool headerMatch = *exact;
    *exact = false;
    // In a log as Windows writes it the shown id is the record number; logs
    // exported or merged from others keep the ids of their origin, and are
    // searched.
    ChunkedLog::Entry a, b;
    // A header with this number that shows another id already proves the two numberings differ.
    // Otherwise the first and last records are sampled: if both show their header number, the id
    // is taken as missing without a search. If headers 1 to 100 show ids 450 to 549, a bookmark
    // for 500 fails the sample, and the search finds it at header 51.
    bool numbered = !headerMatch;
    if (auto p = log.NextAt(0, &a)) numbered = numbered && ShownRecordId(a) == a.record().recordId;
    if (auto p = log.PrevBefore(log.End(), &b)) numbered = numbered && ShownRecordId(b) == b.record().recordId;
    if (numbered) return pos;
    for (auto p = log.NextAt(0, &a); p; p = log.NextAt(*p + 1, &a)) {
        if (ShownRecordId(a) == id) {
            *exact = true;
            return *p;
        }
    }
    return pos;
}

DWORD ResultSet::Next(std::size_t want, std::vector<std::shared_ptr<Object>>& out, DWORD timeoutMs) {
    if (DWORD e = stop_.code()) return e;
    CallLimit limit(stop_, timeoutMs);
    if (DWORD e = gate_.Enter(limit)) return e;
    GateGuard inside(gate_);
    ClearStopped();
    DWORD e = NextLocked(want, out, limit);
    ClearStopped();
    return e;
}

DWORD ResultSet::NextLocked(std::size_t want, std::vector<std::shared_ptr<Object>>& out, CallLimit& limit) {
    if (DWORD e = pendingFailure_) {
        pendingFailure_ = 0;
        return e;
    }
    if (!Refresh()) return kErrQueryResultStale;
    Found f;
    unsigned examined = 0;
    DWORD why = 0;  // why the call stops before `want` events
    const bool shared = SharesVerdicts();
    while (out.size() < want) {
        if (++examined % kCheckEvery == 0 && (why = limit.Check()) != 0) break;
        if (shared) {
            cursor_ = SkipUnmatched(cursor_);
            if (stopped_) {
                why = limit.Check() ? limit.Check() : ERROR_TIMEOUT;
                break;
            }
        }
        auto pos = NextEntry(cursor_, &f);
        if (!pos) {
            if (Stopped() && (why = limit.Check()) == 0) why = ERROR_TIMEOUT;
            break;
        }
        cursor_ = *pos + 1;
        Part& part = parts_[f.part];
        std::uint32_t queryId = part.selection.allQueryId;
        // The event object only for a record that matches.
        std::shared_ptr<EventObject> ev;
        if (part.selection.matchesAll) {
            ev = MakeEvent();
        } else {
            evtx::SystemValues sys;
            if (!Matches(f, &sys, &queryId)) continue;
            ev = MakeEvent();
            ev->system = std::move(sys);
        }
        f.entry.chunk->PrefetchHead(f.entry.index);
        ev->run = f.entry.chunk;
        ev->source = part.source;
        ev->recordIndex = f.entry.index;
        ev->queryId = queryId;
        out.push_back(std::move(ev));
    }
    if (why == ERROR_CANCELLED || why == ERROR_INVALID_HANDLE) {
        // The call being stopped fails; what it found is not handed out.
        out.clear();
        return why;
    }
    if (why) {
        // Out of time, or a read-ahead worker failed: what there is now, the
        // failure with the next call when there is something.
        if (out.empty()) return why;
        if (why != ERROR_TIMEOUT) pendingFailure_ = why;
        return ERROR_SUCCESS;
    }
    if (out.empty() && Broken()) return kErrQueryResultStale;
    return out.empty() ? ERROR_NO_MORE_ITEMS : ERROR_SUCCESS;
}

DWORD ResultSet::Seek(std::int64_t position, const BookmarkObject* bookmark, DWORD flags) {
    if (DWORD e = stop_.code()) return e;
    CallLimit limit(stop_, INFINITE);
    if (DWORD e = gate_.Enter(limit)) return e;
    GateGuard inside(gate_);
    ClearStopped();
    const std::size_t before = cursor_;
    DWORD e = SeekLocked(position, bookmark, flags);
    if (DWORD why = Stopped() ? limit.Check() : 0) {
        // Stopped half way: the cursor stays where it was.
        cursor_ = before;
        e = why;
    }
    ClearStopped();
    return e;
}

DWORD ResultSet::ClampTo(std::int64_t direction, bool strict) {
    if (strict) return kErrInvalidPosition;
    // Past either end: the boundary record.
    auto edge = direction > 0 ? PrevMatch(Length()) : NextMatch(0);
    cursor_ = edge ? *edge : EndCursor();
    return ERROR_SUCCESS;
}

DWORD ResultSet::SeekLocked(std::int64_t position, const BookmarkObject* bookmark, DWORD flags) {
    DWORD origin = flags & EvtSeekOriginMask;
    bool strict = (flags & EvtSeekStrict) != 0;
    if ((flags & ~DWORD(EvtSeekOriginMask | EvtSeekStrict)) != 0 || origin < 1 || origin > 4)
        return ERROR_INVALID_PARAMETER;
    if ((origin == EvtSeekRelativeToBookmark) != (bookmark != nullptr)) return ERROR_INVALID_PARAMETER;
    if (!Refresh()) return kErrQueryResultStale;

    std::optional<std::size_t> base;
    std::int64_t by = position;
    switch (origin) {
    case EvtSeekRelativeToFirst:
        if (position < 0) return ERROR_INVALID_PARAMETER;
        base = NextMatch(0);
        if (!base) { cursor_ = EndCursor(); return strict && position > 0 ? kErrInvalidPosition : ERROR_SUCCESS; }
        break;
    case EvtSeekRelativeToLast:
        if (position > 0) return ERROR_INVALID_PARAMETER;
        base = PrevMatch(Length());
        if (!base) { cursor_ = EndCursor(); return strict && position < 0 ? kErrInvalidPosition : ERROR_SUCCESS; }
        break;
    case EvtSeekRelativeToCurrent: {
        // The cursor is on the next event to read: forward, the n-th match
        // from it, and the cursor after that; back, the n-th match before it.
        if (position == 0) return ERROR_SUCCESS;
        const std::int64_t direction = position > 0 ? 1 : -1;
        base = position > 0 ? NextMatch(cursor_) : PrevMatch(cursor_);
        auto target = base ? Move(*base, position - direction) : std::nullopt;
        if (!target) return ClampTo(direction, strict);
        cursor_ = *target + (position > 0 ? 1 : 0);
        return ERROR_SUCCESS;
    }
    case EvtSeekRelativeToBookmark:
        if (auto done = BookmarkStart(*bookmark, position, strict, base, by)) return *done;
        break;
    }
    auto target = Move(*base, by);
    if (Broken()) return kErrQueryResultStale;
    if (!target) return ClampTo(by, strict);
    cursor_ = *target;
    return ERROR_SUCCESS;
}

std::optional<DWORD> ResultSet::BookmarkStart(const BookmarkObject& bookmark, std::int64_t position, bool strict,
                                              std::optional<std::size_t>& base, std::int64_t& by) {
    std::lock_guard<std::mutex> bg(bookmark.lock);
    // The bookmark's entry for one of our channels, the current one first.
    const BookmarkObject::Entry* entry = nullptr;
    std::uint32_t partIndex = 0;
    auto consider = [&](const BookmarkObject::Entry& e) {
        for (std::uint32_t p = 0; p < parts_.size(); ++p) {
            const auto& ch = parts_[p].source->channel;
            if (ch.empty() || EqualsNoCase(ch, e.channel)) {
                entry = &e;
                partIndex = p;
                return true;
            }
        }
        return false;
    };
    if (bookmark.current >= 0 && std::size_t(bookmark.current) < bookmark.entries.size())
        consider(bookmark.entries[std::size_t(bookmark.current)]);
    for (std::size_t i = 0; !entry && i < bookmark.entries.size(); ++i) consider(bookmark.entries[i]);
    if (!entry) {
        if (strict) return DWORD(ERROR_NOT_FOUND);
        cursor_ = 0;
        return DWORD(ERROR_SUCCESS);
    }
    // Where the bookmarked record is, or the gap it left.
    std::size_t pos = Length();
    bool exact = false;
    bool present = false;
    std::size_t at = LocateShown(parts_[partIndex], entry->recordId, &present);
    if (parts_.size() == 1) {
        pos = at;
        exact = present;
    } else {
        for (std::size_t p = 0; p < merged_.size(); ++p) {
            if (merged_[p].part == partIndex && merged_[p].pos >= at) {
                pos = p;
                exact = present && merged_[p].pos == at;
                break;
            }
        }
    }
    if (exact) {
        Found f;
        auto p = NextEntry(pos, &f);
        if (!p || *p != pos || !Matches(f, nullptr)) exact = false;
    }
    if (exact) {
        base = pos;
        by = position;
        return std::nullopt;
    }
    if (strict) return DWORD(ERROR_NOT_FOUND);
    // A missing record: offsets 0 and 1 both land after the gap, -1 just
    // before it.
    if (position >= 0) {
        by = position >= 1 ? position - 1 : 0;
        base = NextMatch(pos);
        if (!base) return ClampTo(1, strict);
    } else {
        base = PrevMatch(pos);
        if (!base) return ClampTo(-1, strict);
        by = position + 1;
    }
    return std::nullopt;
}

}  // namespace standin
