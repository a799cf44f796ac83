// The mutation run through the DLL, as a benchmark run by hand: N mutants of
// every shared sample (default 30: about 4,300), each listed through
// EvtQuery/EvtNext oldest first and newest first and compared, record for
// record (as XML), with what the EVTX reader reads of the same bytes.
// Prints the records the reader reads, the records the walks lost and the
// ones they listed beyond it, by kind of mutation.
//
//   cmake/wine-run.sh build/win64/tests/standin/standin_bench_mutants.exe [per-sample] [seed]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/standin/listing_compare.h"

using namespace standin_test;

int main(int argc, char** argv) {
    const int per = argc > 1 ? std::atoi(argv[1]) : 30;
    const unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    std::mt19937_64 rng(seed);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"bench-mutant.evtx";
    struct Totals {
        std::size_t mutants = 0, reader = 0, lost = 0, extra = 0, differing = 0, errors = 0;
    };
    std::map<std::string, Totals> byKind;
    Totals all;
    for (const auto& log : SampleLogs()) {
        const auto original = ReadWholeFile(log);
        for (int k = 0; k < per; ++k) {
            auto bytes = original;
            const std::string kind = Mutate(bytes, rng);
            if (!WriteWholeFile(path, bytes)) return 1;
            MutantOutcome o = CheckMutant(path, bytes);
            for (Totals* t : {&all, &byKind[kind]}) {
                ++t->mutants;
                t->reader += o.reader;
                t->lost += o.forward.missing + o.reverse.missing;
                t->extra += o.forward.extra + o.reverse.extra;
                t->differing += !(o.forward.same() && o.reverse.same());
                t->errors += o.forwardError != 0 && o.forwardError != ERROR_EVENTLOG_FILE_CORRUPT;
            }
        }
    }
    DeleteFileW(path.c_str());
    auto line = [](const char* name, const Totals& t) {
        std::printf("%-14s mutants %5zu  reader %7zu  lost %6zu  extra %6zu (both walks)  differing %4zu  errors %4zu\n",
                    name, t.mutants, t.reader, t.lost, t.extra, t.differing, t.errors);
    };
    line("all", all);
    for (const auto& [kind, t] : byKind) line(kind.c_str(), t);
    return 0;
}
