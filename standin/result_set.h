// A query's result set: the matching events of one or more logs, in the
// requested direction, with a cursor that EvtSeek moves and EvtNext reads
// from.
//
// Positions are counted over the records of the log in the result's
// direction; whether a record matches is decided when the cursor passes it,
// so opening a filtered query costs nothing up front.  Several channels are
// merged by creation time.
//
// A newest-first result over a large log starts on the log's newest chunks
// alone, so the first events come at once; the whole file is read when the
// cursor goes past them.
//
// The log may change under an open result: records appended later are
// picked up at the end of a forward result; a log that was cleared or
// replaced makes the next read fail with ERROR_EVT_QUERY_RESULT_STALE.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "standin/objects.h"
#include "standin/structured_query.h"

namespace standin {

class ResultSet : public Object {
public:
    static constexpr Kind kKind = Kind::Query;

    struct Part {
        std::shared_ptr<const LogSource> source;
        ChannelSelection selection;
        std::shared_ptr<const LogSnapshot> snapshot;
        FileStamp checked;     // the file's stamp when it was last compared
        std::size_t baseCount = 0;  // records when the result was opened (reverse order base)
    };

    ResultSet(std::vector<Part> parts, bool reverse);

    // EvtNext: up to `want` events; ERROR_NO_MORE_ITEMS when none is left.
    DWORD Next(std::size_t want, std::vector<std::shared_ptr<Object>>& out);
    // EvtSeek.
    DWORD Seek(std::int64_t position, const BookmarkObject* bookmark, DWORD flags);

    // What EvtGetQueryInfo reports: every path the query named and the
    // outcome of opening it.
    std::vector<std::wstring> queryPaths;
    std::vector<std::uint32_t> queryStatuses;
    // Read from an Analytic or Debug channel, which cannot be seeked.
    bool fromDirectChannel = false;

private:
    struct Entry {
        std::uint32_t part;
        std::uint32_t record;
    };

    std::size_t Length() const;
    Entry At(std::size_t pos) const;
    bool Matches(std::size_t pos, evtx::SystemValues* sys);
    // Positions of matches: the first at or after `from`, the last before.
    std::optional<std::size_t> NextMatch(std::size_t from);
    std::optional<std::size_t> PrevMatch(std::size_t before);
    std::optional<std::size_t> Move(std::size_t base, std::int64_t by);
    // Re-stats the files; false (and stale_) when a log was cleared or replaced.
    bool Refresh();
    // True when position `pos` exists, reading the whole log first when the
    // result so far only holds its newest chunks.
    bool Has(std::size_t pos);
    // Replaces partial snapshots by the whole log; false (and stale_) when
    // the whole log does not continue what was read from its tail.
    bool EnsureFull();
    // Picks up records appended to the log of a forward result.
    bool Extend();
    void BuildMerged();

    std::mutex lock_;
    std::vector<Part> parts_;
    bool reverse_;
    bool stale_ = false;
    std::size_t cursor_ = 0;
    std::vector<Entry> merged_;  // only when there are several parts
};

}  // namespace standin
