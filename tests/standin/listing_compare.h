// What a walk through the DLL lists of a log file, beside what the EVTX
// reader reads of the same bytes (evtx::File::Open over the whole file):
// every event as its XML, so two listings compare record for record.  And
// the mutations the mutation checks make of real logs (the kinds of
// fuzz/mutate.py: byte flips, flips with the chunk's checksums resealed,
// zeroed ranges, truncation, a chunk copied over another or appended, one
// record field changed, two chunks swapped, a chunk header's first id
// moved with its checksum redone, a name in a chunk's string table changed).
#pragma once

#include <windows.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace standin_test {

std::vector<std::uint8_t> ReadWholeFile(const std::wstring& path);
bool WriteWholeFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes);
// Changes to a file in place, as a copy, a restore or a writer makes them
// (the handles open on it stay): cut to `size` bytes; bytes[from, to)
// written at `from` in one write.  False when they fail.
bool CutFile(const std::wstring& path, std::uint64_t size);
bool WriteFileRange(const std::wstring& path, const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to);
// The record ids the reader lists of these bytes, oldest first.
std::vector<std::uint64_t> ReaderIds(const std::vector<std::uint8_t>& bytes);

// The events the reader lists of these bytes, oldest first, as XML.
std::vector<std::wstring> ReaderListing(const std::vector<std::uint8_t>& bytes);

// The events EvtQuery(EvtQueryFilePath) and EvtNext list of a file, in the
// walk's order, as XML; the error that ended the walk (0 for
// ERROR_NO_MORE_ITEMS) in *error.
std::vector<std::wstring> ApiListing(const std::wstring& path, bool reverse, DWORD* error);

// Events of `a` missing from `b` (as a multiset), and of `b` not in `a`.
struct ListingDiff {
    std::size_t missing = 0;
    std::size_t extra = 0;
    bool same() const { return missing == 0 && extra == 0; }
};
ListingDiff CompareListings(std::vector<std::wstring> expected, std::vector<std::wstring> got);

// Of up to 24 records spread over what the reader lists of these bytes (each
// id listed once and shown as its event's EventRecordID, the number a
// bookmark names), how many a strict seek to their bookmark does not find
// in a query of `path`, oldest first and newest first.
std::size_t BookmarksMissed(const std::wstring& path, const std::vector<std::uint8_t>& bytes);

// Every .evtx file under the shared samples folder (format\, attack\).
std::vector<std::wstring> SampleLogs();

// Chunk `chunk`'s header first record id moved by `by`, its header
// checksum redone (a header that lies about its records).
void MoveChunkFirstId(std::vector<std::uint8_t>& data, std::size_t chunk, std::int64_t by);

// EvtGetLogInfo's EvtLogNumberOfLogRecords of the log file at `path`
// (opened with EvtOpenFilePath); ~0 when it fails.
std::uint64_t LogInfoRecordCount(const std::wstring& path);

// One mutation of a log's bytes; the kind made.
std::string Mutate(std::vector<std::uint8_t>& data, std::mt19937_64& rng);

// The outcome of one mutant listed through the DLL both ways.
struct MutantOutcome {
    std::size_t reader = 0;         // events the reader lists
    ListingDiff forward, reverse;   // the walks against the reader
    DWORD forwardError = 0, reverseError = 0;
    bool openFailed = false;        // EvtQuery refused a file the reader opened
    // Each walk lists the reader's events in the reader's order (newest
    // first: backwards).
    bool forwardInOrder = false, reverseInOrder = false;
    std::uint64_t count = 0;        // EvtLogNumberOfLogRecords
};
MutantOutcome CheckMutant(const std::wstring& path, const std::vector<std::uint8_t>& bytes);

}  // namespace standin_test
