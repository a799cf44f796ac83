// What one query's filter made of one run's records (16 chunks), kept for every walk
// of the same log with the same query: many callers scanning one log with
// the same filter (64 threads looking for an account no event holds) test
// each run's records once between them, and a walk skips a chunk whose
// records none match without reading it.
//
// A verdict is keyed by the log (PathKey), the query's text and channel
// (ChannelSelection::shareKey; a filter that depends on the time it is
// evaluated at has none), the run's first chunk and a checksum of the heads
// the walk placed in it (ChunkHead::headSum, ChunkedLog::VerdictPlace): a
// walk uses a verdict only for chunks in the very state it placed, as it
// takes runs from the run cache; the run it is worked out from holds every
// one of them in that state.  The run of the newest chunk has none.
//
// Threads: the first walk that wants a run's verdict claims it and works
// it out (reading the run, no lock held); others work out the verdicts of
// the runs after it that no one has claimed, then wait for it (at most for
// their call's limit) rather than test the same records.  A claim is
// ended on every path (Publish or Abandon); after an abandon the next
// caller claims it again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace standin {

// The records of a run the filter selects: their chunk in the run and
// offset in it, ascending, with the Id of the Query element that selected
// each.
struct ChunkVerdict {
    struct Match {
        std::uint32_t chunk;  // 0 for the run's first
        std::uint32_t offset;
        std::uint32_t queryId;
    };
    std::vector<Match> matches;
    // The match of the record at `offset` of chunk `chunk`, or null.
    const Match* Find(std::uint32_t chunk, std::uint32_t offset) const;
    // Whether any record of chunk `chunk` matches.
    bool AnyIn(std::uint32_t chunk) const;
};

struct VerdictKey {
    std::wstring log;        // PathKey of the log
    std::wstring selection;  // ChannelSelection::shareKey
    std::uint64_t runStart = 0;
    std::uint64_t headsSum = 0;  // of the heads placed in the run
    bool operator==(const VerdictKey&) const = default;
};

// The verdict kept for `key`; else, with *claimed set, the caller's to work
// out (and to end with PublishVerdict or AbandonVerdict).  While another
// caller works it out: with `wait`, waits for it (*stopped, and null, when
// that wait was cut short by the calling thread's CallLimit); without,
// null with *pending set.
std::shared_ptr<const ChunkVerdict> TakeVerdict(const VerdictKey& key, bool* claimed, bool* stopped, bool wait = true,
                                                bool* pending = nullptr);
// Ends a claim with its verdict (kept while the store has room; handed to
// those waiting either way).
void PublishVerdict(const VerdictKey& key, std::shared_ptr<const ChunkVerdict> verdict);
// Ends a claim without a verdict (the call was stopped, the chunk could not
// be read): those waiting work it out themselves.
void AbandonVerdict(const VerdictKey& key);
// The queries of one text on one log open now (`log` PathKey, `selection`
// ChannelSelection::shareKey): verdicts are worked out only while two or
// more are; a query alone tests its records as it goes (and keeps the
// system values it read for the events it hands out).
void JoinSharers(const std::wstring& log, const std::wstring& selection);
void LeaveSharers(const std::wstring& log, const std::wstring& selection);
bool HasCompany(const std::wstring& log, const std::wstring& selection);
// Lets go of every verdict kept (once no handle is open).
void ReleaseVerdicts();

}  // namespace standin
