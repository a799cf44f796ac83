// The mutation check through the DLL: mutants of every shared sample (bytes
// flipped, chunks resealed, ranges zeroed, files cut, chunks copied and
// swapped, record fields changed, chunk headers' first ids moved, string-table
// names changed), each listed through EvtQuery/EvtNext
// oldest first and newest first and compared, record for record, with what
// the EVTX reader reads of the same bytes; and bookmarks of some of its
// records found again both ways.  (bench/standin/mutant_bench.cpp
// runs thousands and reports the loss.)
#include <gtest/gtest.h>

#include "tests/standin/fixtures.h"
#include "tests/standin/listing_compare.h"

using namespace standin_test;

namespace {

TEST(MutantsTest, EveryMutantListsWhatTheReaderReads) {
    auto logs = SampleLogs();
    ASSERT_GT(logs.size(), 100u);
    std::mt19937_64 rng(20261219);
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    std::size_t mutants = 0, reader = 0, lost = 0, extra = 0, differing = 0, bookmarksMissed = 0;
    for (const auto& log : logs) {
        const auto original = ReadWholeFile(log);
        if (original.size() > (2u << 20)) continue;  // the large samples are in the benchmark run
        for (int k = 0; k < 3; ++k) {
            auto bytes = original;
            const std::string kind = Mutate(bytes, rng);
            // A file of its own: a mutant that only changes records inside a
            // chunk keeps the chunk's header, and the process's run cache
            // would rightly serve the chunk as read from the mutant before.
            const std::wstring path = std::wstring(temp) + L"mutant-" + std::to_wstring(mutants) + L".evtx";
            ASSERT_TRUE(WriteWholeFile(path, bytes));
            MutantOutcome o = CheckMutant(path, bytes);
            const std::size_t missed = BookmarksMissed(path, bytes);
            bookmarksMissed += missed;
            ++mutants;
            reader += o.reader;
            lost += o.forward.missing + o.reverse.missing;
            extra += o.forward.extra + o.reverse.extra;
            const bool same = o.forward.same() && o.reverse.same() && !o.openFailed && missed == 0 && o.count == o.reader &&
                              (o.forwardError == 0 || o.forwardError == ERROR_EVENTLOG_FILE_CORRUPT) &&
                              o.forwardError == o.reverseError;
            if (!same) {
                ++differing;
                // Kept for a look (cmake/wine-run.sh with TARNWICK_KEEP_PREFIX=1).
                CopyFileW(path.c_str(), (std::wstring(temp) + L"differing-" + std::to_wstring(differing) + L".evtx").c_str(), FALSE);
            }
            DeleteFileW(path.c_str());
            EXPECT_TRUE(same) << testing::PrintToString(log) << " mutant " << k << " (" << kind << "): reader "
                              << o.reader << ", oldest first " << o.forward.missing << " missing " << o.forward.extra
                              << " extra (error " << o.forwardError << "), newest first " << o.reverse.missing
                              << " missing " << o.reverse.extra << " extra (error " << o.reverseError << "), "
                              << missed << " bookmarks not found, counted " << o.count;
        }
    }
    std::printf("%zu mutants, %zu records read by the reader, %zu lost and %zu extra over both walks, %zu bookmarks "
                "not found, %zu differing\n",
                mutants, reader, lost, extra, bookmarksMissed, differing);
    EXPECT_GT(mutants, 300u);
}

}  // namespace
