// A query's result set: the matching events of one or more logs, in the
// requested direction, with a cursor that EvtSeek moves and EvtNext reads
// from.
//
// Positions are those of each log's chunk-by-chunk walk (chunked_log.h) in
// the result's direction; whether a record matches is decided when the
// cursor passes it, so opening a query costs a few small reads, and a
// newest-first result reads chunks from the end of the file as the cursor
// needs them.  Several channels are merged by creation time: their records
// are listed once, oldest first, when the result is opened.
//
// The log may change under an open result: records appended later are
// picked up at the end of a forward result over one log; a log that was
// cleared or replaced makes the next read fail with
// ERROR_EVT_QUERY_RESULT_STALE.
//
// Threads: one EvtNext or EvtSeek at a time (a CallGate; a second caller
// waits at most for its timeout).  EvtCancel (Cancel) makes the call in
// flight and every later one fail with ERROR_CANCELLED; EvtClose (OnClose)
// makes the call in flight fail with ERROR_INVALID_HANDLE.  A call stops
// within 64 records of either, or of its timeout.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "evtx/file.h"
#include "standin/log/call_limit.h"
#include "standin/log/chunked_log.h"
#include "standin/catalog/log_sources.h"
#include "standin/log/shared_verdicts.h"
#include "standin/query/bookmark_xml.h"
#include "standin/query/structured_query.h"

namespace standin {

class ResultSet : public Object {
public:
    static constexpr Kind kKind = Kind::Query;

    struct Part {
        std::shared_ptr<const LogSource> source;
        ChannelSelection selection;
        std::shared_ptr<ChunkedLog> log;
    };

    // Several parts need logs opened oldest first; one part a log opened in
    // the result's direction.
    ResultSet(std::vector<Part> parts, bool reverse);
    ~ResultSet() override;

    // EvtNext: up to `want` events; ERROR_NO_MORE_ITEMS when none is left.
    // With `timeoutMs` gone by: what it has, or ERROR_TIMEOUT.
    DWORD Next(std::size_t want, std::vector<std::shared_ptr<Object>>& out, DWORD timeoutMs = INFINITE);
    // EvtSeek.
    DWORD Seek(std::int64_t position, const BookmarkObject* bookmark, DWORD flags);
    // EvtCancel.
    void Cancel();
    void OnClose() override;

    // What EvtGetQueryInfo reports: every path the query named and the
    // outcome of opening it.
    std::vector<std::wstring> queryPaths;
    std::vector<std::uint32_t> queryStatuses;
    // Read from an Analytic or Debug channel, which cannot be seeked.
    bool fromDirectChannel = false;

private:
    // One record of several merged logs: its part and its position there.
    struct Merged {
        std::uint32_t part;
        std::size_t pos;
    };
    struct Found {
        std::uint32_t part = 0;
        ChunkedLog::Entry entry;
    };

    std::size_t Length() const;
    DWORD NextLocked(std::size_t want, std::vector<std::shared_ptr<Object>>& out, CallLimit& limit);
    DWORD SeekLocked(std::int64_t position, const BookmarkObject* bookmark, DWORD flags);
    // Where a seek relative to a bookmark starts: the bookmarked record (or
    // the event next to the gap it left) in *base and the offset still to
    // move in *by; or the seek's outcome when it ends there.
    std::optional<DWORD> BookmarkStart(const BookmarkObject& bookmark, std::int64_t position, bool strict,
                                       std::optional<std::size_t>& base, std::int64_t& by);
    // A seek past either end: ERROR_EVT_INVALID_POSITION when strict, else
    // the cursor on the boundary record in that direction.
    DWORD ClampTo(std::int64_t direction, bool strict);
    // True when the call was cut short (its CallLimit): a walk stopped
    // waiting for a run, or a search for a match gave up.
    bool Stopped() const;
    void ClearStopped();
    // The first record at or after `from` / the last before `before`.
    std::optional<std::size_t> NextEntry(std::size_t from, Found* f);
    std::optional<std::size_t> PrevEntry(std::size_t before, Found* f);
    bool ReadMerged(std::size_t i, Found* f);
    bool Matches(const Found& f, evtx::SystemValues* sys, std::uint32_t* queryId = nullptr);
    // A query of one log whose verdicts on chunks are shared with the other
    // queries of the same text (shared_verdicts.h).
    bool SharesVerdicts() const;
    // From `from` on, the slots none of whose records match are stepped over
    // unread; the verdict of the slot reached is kept for Matches.  Where to
    // read on from (past the end when every slot left was stepped over).
    std::size_t SkipUnmatched(std::size_t from);
    std::shared_ptr<const ChunkVerdict> WorkOutVerdict(std::size_t walkSlot, const VerdictKey& key);
    // Works out the verdicts of the few runs after `waitingFor` (from walk
    // slot `first` on) that no query has claimed, while waiting for another's.
    void HelpAhead(std::size_t first, std::size_t slots, std::uint64_t waitingFor);
    // Positions of matches: the first at or after `from`, the last before.
    std::optional<std::size_t> NextMatch(std::size_t from);
    std::optional<std::size_t> PrevMatch(std::size_t before);
    std::optional<std::size_t> Move(std::size_t base, std::int64_t by);
    // Looks whether the files changed; false (and stale_) when a log was
    // cleared or replaced.
    bool Refresh();
    bool Broken();
    // The cursor past every record now in the result.
    std::size_t EndCursor();
    // Where a bookmarked record is in part `p`'s walk (see Locate).
    std::size_t LocateShown(Part& p, std::uint64_t id, bool* exact);
    void BuildMerged();

    CallStop stop_;
    CallGate gate_;
    bool stopped_ = false;       // this call's search gave up (see Stopped)
    DWORD pendingFailure_ = 0;   // a worker's failure, for the next call
    std::vector<Part> parts_;
    bool reverse_;
    bool stale_ = false;
    std::size_t cursor_ = 0;
    std::vector<Merged> merged_;  // only when there are several parts
    // The filters' reader of Data items, used by the call inside the gate
    // (its buffers kept from record to record).
    evtx::EventDataReader data_;
    // The verdict of the run the cursor is in (SkipUnmatched): the slot it
    // was last looked up for, the run's first chunk and heads' checksum.
    std::size_t verdictSlot_ = SIZE_MAX;
    std::uint64_t verdictRun_ = UINT64_MAX;
    std::uint64_t verdictSum_ = 0;
    std::shared_ptr<const ChunkVerdict> verdict_;
};

}  // namespace standin
