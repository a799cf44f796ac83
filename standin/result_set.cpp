#include "standin/result_set.h"

#include "standin/event_pool.h"

#include <algorithm>
#include <winevt.h>

#include "standin/api_result.h"
#include "standin/xml_lite.h"

namespace standin {
namespace {

// The facts a filter sees of one record; data items are read on demand.
struct RecordFacts {
    const LogSnapshot& snap;
    const evtx::RecordRef& rec;
    evtx::SystemValues sys;
    std::vector<evtx::DataItem> data;
    bool dataRead = false;

    EventFacts Facts() {
        EventFacts f;
        f.system = &sys;
        f.data = [this]() -> const std::vector<evtx::DataItem>* {
            if (!dataRead) {
                dataRead = true;
                evtx::Error why;
                if (!snap.file()->ReadEventData(rec, data, &why)) data.clear();
            }
            return &data;
        };
        return f;
    }
};

// The EventRecordID an event shows (its System element), which callers
// put in bookmarks; the record header's number when the event has none.
std::uint64_t ShownRecordId(const LogSnapshot& snap, const evtx::RecordRef& r) {
    evtx::SystemValues sys;
    evtx::Error why;
    if (snap.file() && snap.file()->ReadSystem(r, sys, &why) && !sys[evtx::SystemProperty::EventRecordId].IsNull())
        return sys[evtx::SystemProperty::EventRecordId].u;
    return r.recordId;
}

// Where the record a bookmark names is: its index in the snapshot and
// whether it is there, else the index where it would be.  In a log as
// Windows writes it the shown id is the record number; logs exported or
// merged from others keep the ids of their origin, and are searched.
std::size_t LocateRecord(const LogSnapshot& snap, std::uint64_t id, bool* exact) {
    const auto& recs = snap.records();
    *exact = false;
    if (recs.empty() || !snap.file()) return 0;
    std::size_t i = snap.file()->LowerBound(id);
    if (i < recs.size() && recs[i].recordId == id && ShownRecordId(snap, recs[i]) == id) {
        *exact = true;
        return i;
    }
    bool numbered = ShownRecordId(snap, recs.front()) == recs.front().recordId &&
                    ShownRecordId(snap, recs.back()) == recs.back().recordId &&
                    (i >= recs.size() || ShownRecordId(snap, recs[i]) == recs[i].recordId);
    if (numbered) return i;
    for (std::size_t k = 0; k < recs.size(); ++k) {
        if (ShownRecordId(snap, recs[k]) == id) {
            *exact = true;
            return k;
        }
    }
    return i;
}

}  // namespace

ResultSet::ResultSet(std::vector<Part> parts, bool reverse)
    : Object(kKind), parts_(std::move(parts)), reverse_(reverse) {
    for (auto& p : parts_) {
        p.baseCount = p.snapshot->size();
        p.checked = p.snapshot->stamp();
    }
    if (parts_.size() > 1) BuildMerged();
}

void ResultSet::BuildMerged() {
    struct Keyed {
        std::uint64_t time;
        Entry e;
    };
    std::vector<Keyed> all;
    for (std::uint32_t p = 0; p < parts_.size(); ++p) {
        const auto& recs = parts_[p].snapshot->records();
        for (std::uint32_t i = 0; i < recs.size(); ++i) all.push_back({recs[i].writtenTime, {p, i}});
    }
    std::stable_sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) { return a.time < b.time; });
    merged_.clear();
    merged_.reserve(all.size());
    for (auto& k : all) merged_.push_back(k.e);
    if (reverse_) std::reverse(merged_.begin(), merged_.end());
}

std::size_t ResultSet::Length() const {
    if (parts_.size() != 1) return merged_.size();
    return reverse_ ? parts_[0].baseCount : parts_[0].snapshot->size();
}

ResultSet::Entry ResultSet::At(std::size_t pos) const {
    if (parts_.size() != 1) return merged_[pos];
    if (reverse_) return Entry{0, std::uint32_t(parts_[0].baseCount - 1 - pos)};
    return Entry{0, std::uint32_t(pos)};
}

bool ResultSet::Matches(std::size_t pos, evtx::SystemValues* sys) {
    Entry e = At(pos);
    Part& part = parts_[e.part];
    if (part.selection.matchesAll) return true;
    const LogSnapshot& snap = *part.snapshot;
    RecordFacts rf{snap, snap.records()[e.record], {}, {}, false};
    evtx::Error why;
    if (!snap.file()->ReadSystem(rf.rec, rf.sys, &why)) return false;
    bool ok = part.selection.Matches(rf.Facts());
    if (ok && sys) *sys = rf.sys;
    return ok;
}

bool ResultSet::Has(std::size_t pos) {
    if (pos < Length()) return true;
    bool partial = false;
    for (const auto& p : parts_) partial |= p.snapshot->partial();
    if (partial) {
        if (!EnsureFull()) return false;
        return pos < Length();
    }
    return Extend() && pos < Length();
}

bool ResultSet::EnsureFull() {
    for (auto& part : parts_) {
        if (!part.snapshot->partial()) continue;
        DWORD error = 0;
        auto full = CurrentSnapshot(part.source->path, &error);
        const auto& tail = part.snapshot->records();
        if (!full || tail.empty()) {
            stale_ = true;
            return false;
        }
        // The tail must be the newest records of the whole log; records
        // appended since stay out, as they would for any reverse result.
        const auto& all = full->records();
        std::size_t end = full->file() ? full->file()->LowerBound(tail.back().recordId + 1) : 0;
        bool same = end >= tail.size() && all[end - 1].recordId == tail.back().recordId &&
                    all[end - 1].writtenTime == tail.back().writtenTime &&
                    all[end - tail.size()].recordId == tail.front().recordId &&
                    all[end - tail.size()].writtenTime == tail.front().writtenTime;
        if (!same) {
            stale_ = true;
            return false;
        }
        part.snapshot = full;
        part.baseCount = end;
        part.checked = full->stamp();
    }
    return true;
}

std::optional<std::size_t> ResultSet::NextMatch(std::size_t from) {
    for (std::size_t p = from; Has(p); ++p)
        if (Matches(p, nullptr)) return p;
    return std::nullopt;
}

std::optional<std::size_t> ResultSet::PrevMatch(std::size_t before) {
    for (std::size_t p = std::min(before, Length()); p-- > 0;)
        if (Matches(p, nullptr)) return p;
    return std::nullopt;
}

std::optional<std::size_t> ResultSet::Move(std::size_t base, std::int64_t by) {
    std::size_t pos = base;
    for (; by > 0; --by) {
        auto m = NextMatch(pos + 1);
        if (!m) return std::nullopt;
        pos = *m;
    }
    for (; by < 0; ++by) {
        auto m = PrevMatch(pos);
        if (!m) return std::nullopt;
        pos = *m;
    }
    return pos;
}

bool ResultSet::Refresh() {
    if (stale_) return false;
    for (auto& part : parts_) {
        FileStamp now = StampOf(part.source->path);
        if (now == part.checked) continue;
        if (part.snapshot->partial()) {
            if (!EnsureFull()) return false;
            continue;
        }
        // Read back only the headers of our oldest and newest records: an
        // append leaves them in place, a clear or a rewrite does not.
        if (!part.snapshot->StillInFile()) {
            stale_ = true;
            return false;
        }
        part.checked = now;
    }
    return true;
}

bool ResultSet::Extend() {
    // Appended records extend a forward result over one log; the indices
    // of the records already there do not move.
    if (reverse_ || parts_.size() != 1) return false;
    Part& part = parts_[0];
    if (part.snapshot->stamp() == StampOf(part.source->path)) return false;
    DWORD error = 0;
    auto current = CurrentSnapshot(part.source->path, &error);
    if (!current || current->partial() || !part.snapshot->ContinuesIn(*current)) return false;
    if (current->size() <= part.snapshot->size()) return false;
    const auto& mine = part.snapshot->records();
    if (!mine.empty() && current->records()[mine.size() - 1].recordId != mine.back().recordId) return false;
    part.snapshot = current;
    part.checked = current->stamp();
    return true;
}

DWORD ResultSet::Next(std::size_t want, std::vector<std::shared_ptr<Object>>& out) {
    std::lock_guard<std::mutex> g(lock_);
    if (!Refresh()) return kErrQueryResultStale;
    while (out.size() < want && Has(cursor_)) {
        std::size_t pos = cursor_++;
        Entry e = At(pos);
        Part& part = parts_[e.part];
        auto ev = MakeEvent();
        if (part.selection.matchesAll) {
            ev->snapshot = part.snapshot;
        } else {
            evtx::SystemValues sys;
            if (!Matches(pos, &sys)) continue;
            ev->snapshot = part.snapshot;
            ev->system = sys;
        }
        ev->source = part.source;
        ev->recordIndex = e.record;
        ev->queryId = 0;
        out.push_back(std::move(ev));
    }
    return out.empty() ? ERROR_NO_MORE_ITEMS : ERROR_SUCCESS;
}

DWORD ResultSet::Seek(std::int64_t position, const BookmarkObject* bookmark, DWORD flags) {
    std::lock_guard<std::mutex> g(lock_);
    DWORD origin = flags & EvtSeekOriginMask;
    bool strict = (flags & EvtSeekStrict) != 0;
    if ((flags & ~DWORD(EvtSeekOriginMask | EvtSeekStrict)) != 0 || origin < 1 || origin > 4)
        return ERROR_INVALID_PARAMETER;
    if ((origin == EvtSeekRelativeToBookmark) != (bookmark != nullptr)) return ERROR_INVALID_PARAMETER;
    if (!Refresh()) return kErrQueryResultStale;
    // Only a seek from the first entry can stay inside the newest chunks.
    if (origin != EvtSeekRelativeToFirst && origin != EvtSeekRelativeToCurrent && !EnsureFull())
        return kErrQueryResultStale;

    std::size_t len = Length();
    auto clampTo = [&](std::int64_t direction) -> DWORD {
        if (strict) return kErrInvalidPosition;
        if (!EnsureFull()) return kErrQueryResultStale;
        len = Length();
        // Past either end: the boundary record.
        auto edge = direction > 0 ? PrevMatch(len) : NextMatch(0);
        cursor_ = edge ? *edge : len;
        return ERROR_SUCCESS;
    };

    std::optional<std::size_t> base;
    std::int64_t by = position;
    switch (origin) {
    case EvtSeekRelativeToFirst:
        if (position < 0) return ERROR_INVALID_PARAMETER;
        base = NextMatch(0);
        if (!base) { cursor_ = Length(); return strict && position > 0 ? kErrInvalidPosition : ERROR_SUCCESS; }
        break;
    case EvtSeekRelativeToLast:
        if (position > 0) return ERROR_INVALID_PARAMETER;
        base = PrevMatch(len);
        if (!base) { cursor_ = len; return strict && position < 0 ? kErrInvalidPosition : ERROR_SUCCESS; }
        break;
    case EvtSeekRelativeToCurrent: {
        std::size_t pos = cursor_;
        for (std::int64_t n = position; n > 0; --n) {
            auto m = NextMatch(pos);
            if (!m) return clampTo(1);
            pos = *m + 1;
        }
        for (std::int64_t n = position; n < 0; ++n) {
            auto m = PrevMatch(pos);
            if (!m) return clampTo(-1);
            pos = *m;
        }
        cursor_ = pos;
        return ERROR_SUCCESS;
    }
    case EvtSeekRelativeToBookmark: {
        std::lock_guard<std::mutex> bg(bookmark->lock);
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
        if (bookmark->current >= 0 && std::size_t(bookmark->current) < bookmark->entries.size())
            consider(bookmark->entries[std::size_t(bookmark->current)]);
        for (std::size_t i = 0; !entry && i < bookmark->entries.size(); ++i) consider(bookmark->entries[i]);
        if (!entry) {
            if (strict) return ERROR_NOT_FOUND;
            cursor_ = 0;
            return ERROR_SUCCESS;
        }
        // Where the bookmarked record is, or the gap it left.
        std::size_t pos = len;
        bool exact = false;
        const Part& part = parts_[partIndex];
        bool present = false;
        std::size_t i = LocateRecord(*part.snapshot, entry->recordId, &present);
        if (parts_.size() == 1) {
            if (reverse_) {
                std::size_t n = part.baseCount;
                if (present && i < n) pos = n - 1 - i;
                else pos = std::min(n, n - std::min(i, n));
            } else {
                pos = i;
            }
            exact = present && pos < len;
        } else {
            for (std::size_t p = 0; p < merged_.size(); ++p) {
                if (merged_[p].part == partIndex && merged_[p].record >= i) {
                    pos = p;
                    exact = present && merged_[p].record == i;
                    break;
                }
            }
        }
        if (exact && !Matches(pos, nullptr)) exact = false;
        if (exact) {
            base = pos;
            break;
        }
        if (strict) return ERROR_NOT_FOUND;
        // A missing record: offsets 0 and 1 both land after the gap, -1 just
        // before it.
        if (position >= 1) {
            by = position - 1;
            base = NextMatch(pos);
            if (!base) return clampTo(1);
        } else if (position == 0) {
            base = NextMatch(pos);
            if (!base) return clampTo(1);
        } else {
            auto before = PrevMatch(pos);
            if (!before) return clampTo(-1);
            base = before;
            by = position + 1;
        }
        break;
    }
    }
    auto target = Move(*base, by);
    if (!target) return clampTo(by);
    cursor_ = *target;
    return ERROR_SUCCESS;
}

}  // namespace standin
