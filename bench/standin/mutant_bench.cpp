// The mutation run through the DLL, as a benchmark run by hand: N mutants of
// every shared sample (default 30: about 4,300), each listed through
// EvtQuery/EvtNext oldest first and newest first and compared, record for
// record (as XML), with what the EVTX reader reads of the same bytes.
// Prints the records the reader reads, the records the walks lost and the
// ones they listed beyond it, and the bookmarks of sampled records a strict
// seek did not find, and the mutants a walk lists in another order than
// the reader (either way) and those whose EvtGetLogInfo record count is not
// what the reader lists, by kind of mutation; and each shared sample as
// it is.  And every sample of two chunks or more changed in place after a
// read: listed whole (cut_read_first), cut inside a chunk (cut_in_chunk),
// put back (cut_put_back), and its last two chunks (at most half) written
// again by pieces of up to 40,000 bytes (pieces), a fresh query after each
// change held against the reader.  Each mutant or change a walk gets wrong
// is named on a line of its own (TARNWICK_BENCH_KEEP=Z:\\some\\folder keeps
// a copy of such mutants there); `order FILE` shows where a file's walks
// leave the reader's order.
//
//   cmake/wine-run.sh build/win64/tests/standin/standin_bench_mutants.exe [per-sample] [seed]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/standin/listing_compare.h"

using namespace standin_test;

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "listall") {
        // listall FOLDER: every shared sample's walks through the DLL as
        // FOLDER\<name>.oldest.xml and FOLDER\<name>.newest.xml (the newest-first
        // walk turned around), each event's XML and a line feed, in UTF-8:
        // the form of evtx-dump --xml, to compare the files byte for byte.
        const std::wstring folder(argv[2], argv[2] + std::strlen(argv[2]));
        for (const auto& log : SampleLogs()) {
            const std::wstring name = log.substr(log.find_last_of(L'\\') + 1);
            for (bool reverse : {false, true}) {
                DWORD e = 0;
                auto xml = ApiListing(log, reverse, &e);
                if (reverse) std::reverse(xml.begin(), xml.end());
                std::string text;
                for (const auto& x : xml) {
                    std::string u(std::size_t(WideCharToMultiByte(CP_UTF8, 0, x.c_str(), int(x.size()), nullptr, 0, nullptr, nullptr)), 0);
                    WideCharToMultiByte(CP_UTF8, 0, x.c_str(), int(x.size()), u.data(), int(u.size()), nullptr, nullptr);
                    text += u + "\n";
                }
                std::vector<std::uint8_t> bytes(text.begin(), text.end());
                WriteWholeFile(folder + L"\\" + name + (reverse ? L".newest.xml" : L".oldest.xml"), bytes);
                if (e) std::printf("%ls: walk ended with %lu\n", name.c_str(), e);
            }
        }
        return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "order") {
        // order FILE: where each walk's order first leaves the reader's.
        std::wstring file(argv[2], argv[2] + std::strlen(argv[2]));
        const auto expected = ReaderListing(ReadWholeFile(file));
        for (bool reverse : {false, true}) {
            DWORD e = 0;
            auto got = ApiListing(file, reverse, &e);
            if (reverse) std::reverse(got.begin(), got.end());
            std::size_t i = 0;
            while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
            std::printf("%s: %zu of %zu in the reader's order (error %lu)\n", reverse ? "newest first" : "oldest first", i,
                        expected.size(), e);
            for (std::size_t k = i; k < i + 3 && k < got.size() && k < expected.size(); ++k)
            {
                auto id = [](const std::wstring& x) {
                    const std::size_t at = x.find(L"<EventRecordID>");
                    return at == std::wstring::npos ? std::wstring(L"?") : x.substr(at + 15, x.find(L'<', at + 15) - at - 15);
                };
                std::printf("  walk %ls, reader %ls\n", id(got[k]).c_str(), id(expected[k]).c_str());
            }
        }
        return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "show") {
        // show FILE: the events the reader and the two walks disagree on.
        std::wstring file(argv[2], argv[2] + std::strlen(argv[2]));
        auto bytes = ReadWholeFile(file);
        auto expected = ReaderListing(bytes);
        DWORD e = 0;
        auto got = ApiListing(file, false, &e);
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        std::vector<std::wstring> onlyReader, onlyWalk;
        std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(onlyReader));
        std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(onlyWalk));
        std::printf("reader %zu, walk %zu (error %lu): %zu only the reader's, %zu only the walk's\n", expected.size(),
                    got.size(), e, onlyReader.size(), onlyWalk.size());
        auto utf8 = [](const std::wstring& w) {
            std::string s(std::size_t(WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr)), 0);
            WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), s.data(), int(s.size()), nullptr, nullptr);
            return s;
        };
        for (auto& x : onlyReader) std::printf("reader only: %s\n", utf8(x).c_str());
        for (auto& x : onlyWalk) std::printf("walk only:   %s\n", utf8(x).c_str());
        return 0;
    }
    const int per = argc > 1 ? std::atoi(argv[1]) : 30;
    const unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    std::mt19937_64 rng(seed);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    struct Totals {
        std::size_t mutants = 0, reader = 0, lost = 0, extra = 0, differing = 0, errors = 0, bookmarks = 0, order = 0, count = 0;
    };
    std::map<std::string, Totals> byKind;
    Totals all;
    for (const auto& log : SampleLogs()) {
        const auto original = ReadWholeFile(log);
        for (int k = -1; k < per; ++k) {
            auto bytes = original;
            const std::string kind = k < 0 ? "as shared" : Mutate(bytes, rng);
            // A file of its own (see tests/standin/mutants_test.cpp).
            const std::wstring path = std::wstring(temp) + L"bench-mutant-" + std::to_wstring(all.mutants) + L".evtx";
            if (!WriteWholeFile(path, bytes)) return 1;
            MutantOutcome o = CheckMutant(path, bytes);
            const std::size_t missed = BookmarksMissed(path, bytes);
            for (Totals* t : {&all, &byKind[kind]}) {
                t->bookmarks += missed;
                ++t->mutants;
                t->reader += o.reader;
                t->lost += o.forward.missing + o.reverse.missing;
                t->extra += o.forward.extra + o.reverse.extra;
                t->differing += !(o.forward.same() && o.reverse.same());
                t->order += !(o.forwardInOrder && o.reverseInOrder);
                t->count += o.count != o.reader;
                t->errors += o.forwardError != 0 && o.forwardError != ERROR_EVENTLOG_FILE_CORRUPT;
            }
            const bool wrong = !(o.forward.same() && o.reverse.same()) || missed || !(o.forwardInOrder && o.reverseInOrder) ||
                               o.count != o.reader || (o.forwardError && o.forwardError != ERROR_EVENTLOG_FILE_CORRUPT);
            if (wrong) {
                std::printf("%s %ls mutant %d: reader %zu, %zu/%zu missing, %zu/%zu extra, in order %d/%d, count %llu, "
                            "%zu bookmarks not found, errors %lu/%lu\n",
                            kind.c_str(), log.substr(log.find_last_of(L'\\') + 1).c_str(), k, o.reader, o.forward.missing,
                            o.reverse.missing, o.forward.extra, o.reverse.extra, int(o.forwardInOrder), int(o.reverseInOrder),
                            static_cast<unsigned long long>(o.count), missed, o.forwardError, o.reverseError);
                // Kept for a look where TARNWICK_BENCH_KEEP names a folder.
                if (const char* keep = std::getenv("TARNWICK_BENCH_KEEP"))
                    CopyFileW(path.c_str(), (std::wstring(keep, keep + std::strlen(keep)) + L"\\mutant-" +
                                             std::to_wstring(all.mutants) + L".evtx").c_str(), FALSE);
            }
            DeleteFileW(path.c_str());
        }
        // The sample changed in place after it was read (what the process
        // keeps of a file across queries must follow it): cut inside a
        // chunk, then put back; and its last chunks written again in pieces.  A fresh query after each change is held against the
        // reader of the file's bytes then.
        const std::size_t chunks = original.size() > 4096 ? (original.size() - 4096) / 65536 : 0;
        if (chunks < 2) continue;
        const std::wstring path = std::wstring(temp) + L"bench-in-place-" + std::to_wstring(all.mutants) + L".evtx";
        auto check = [&](const char* kind, const std::vector<std::uint8_t>& bytes) {
            MutantOutcome o = CheckMutant(path, bytes);
            if (!(o.forward.same() && o.reverse.same()) || !(o.forwardInOrder && o.reverseInOrder) || o.count != o.reader ||
                (o.forwardError && o.forwardError != ERROR_EVENTLOG_FILE_CORRUPT))
                std::printf("%s: %ls at %zu bytes: reader %zu, lost %zu+%zu, errors %lu/%lu, in order %d/%d, count %llu\n", kind,
                            log.c_str(), bytes.size(), o.reader, o.forward.missing, o.reverse.missing, o.forwardError,
                            o.reverseError, o.forwardInOrder, o.reverseInOrder, (unsigned long long)o.count);
            for (Totals* t : {&all, &byKind[kind]}) {
                ++t->mutants;
                t->reader += o.reader;
                t->lost += o.forward.missing + o.reverse.missing;
                t->extra += o.forward.extra + o.reverse.extra;
                t->differing += !(o.forward.same() && o.reverse.same());
                t->order += !(o.forwardInOrder && o.reverseInOrder);
                t->count += o.count != o.reader;
                t->errors += o.forwardError != 0 && o.forwardError != ERROR_EVENTLOG_FILE_CORRUPT;
            }
        };
        auto prefix = [&](std::size_t n) { return std::vector<std::uint8_t>(original.begin(), original.begin() + std::ptrdiff_t(n)); };
        if (!WriteWholeFile(path, original)) return 1;
        check("cut_read_first", original);
        const std::size_t cut = 4096 + std::size_t(rng() % chunks) * 65536 + 536 + std::size_t(rng() % (65536 - 536));
        if (!CutFile(path, cut)) return 1;
        check("cut_in_chunk", prefix(cut));
        if (!WriteWholeFile(path, original)) return 1;
        check("cut_put_back", original);
        std::size_t at = 4096 + std::max<std::size_t>(chunks / 2, chunks - 2) * 65536;
        if (!WriteWholeFile(path, prefix(at))) return 1;
        check("pieces", prefix(at));
        while (at < 4096 + chunks * 65536) {
            const std::size_t to = std::min(4096 + chunks * 65536, at + 1 + std::size_t(rng() % 40000));
            if (!WriteFileRange(path, original, at, to)) return 1;
            at = to;
            check("pieces", prefix(at));
        }
        DeleteFileW(path.c_str());
    }
    auto line = [](const char* name, const Totals& t) {
        std::printf("%-14s mutants %5zu  reader %7zu  lost %6zu  extra %6zu (both walks)  differing %4zu  errors %4zu"
                    "  bookmarks not found %4zu  in another order %4zu  count not the listing's %4zu\n",
                    name, t.mutants, t.reader, t.lost, t.extra, t.differing, t.errors, t.bookmarks, t.order, t.count);
    };
    line("all", all);
    for (const auto& [kind, t] : byKind) line(kind.c_str(), t);
    return 0;
}
