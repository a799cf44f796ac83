// Bytes a walk reads over a log being written, through the DLL under Wine:
// a log of N varied events (default 150,000, about 57 MB) is listed oldest
// first in batches of 128 while 100 events are appended every 20 batches;
// prints the bytes the walk read (Linux's count for this process, less what
// the appends read) against the log's final size, and the events listed.
//
//   cmake/wine-run.sh build/win64/tests/standin/standin_bench_append.exe [events] [runs]
#include <windows.h>
#include <winevt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/standin/fixtures.h"
#include "tests/support/test_logs.h"

using namespace standin_test;

namespace {

// Lists `channel` oldest first (when `walk`) in batches of 128, appending
// 100 events every 20 batches; without `walk`, the same appends alone, at
// the same points.  The bytes the process read meanwhile, and the events
// listed and appended.
struct Outcome {
    std::uint64_t bytes = 0, listed = 0, appended = 0;
};
Outcome WalkWhileWriting(const std::wstring& channel, std::size_t events, bool walk) {
    Outcome o;
    EVT_HANDLE q = walk ? EvtQuery(nullptr, channel.c_str(), L"*", EvtQueryChannelPath) : nullptr;
    const std::uint64_t start = BytesReadSoFar();
    for (int batch = 0;; ++batch) {
        if (walk) {
            EVT_HANDLE ev[128];
            DWORD got = 0;
            if (!EvtNext(q, 128, ev, INFINITE, 0, &got)) break;
            for (DWORD i = 0; i < got; ++i) EvtClose(ev[i]);
            o.listed += got;
        } else if (std::uint64_t(batch) * 128 >= events + o.appended) {
            break;
        }
        if (batch % 20 == 19) {
            testsupport::AppendLog(channel, testsupport::MakeVariedEvents(channel, 100));
            o.appended += 100;
        }
    }
    if (q) EvtClose(q);
    o.bytes = BytesReadSoFar() - start;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t events = argc > 1 ? std::size_t(std::atoll(argv[1])) : 150000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    for (int run = 0; run < runs; ++run) {
        const std::wstring channel = L"Append-Bench-" + std::to_wstring(run);
        if (!testsupport::WriteVariedLog(channel, events).empty()) return 1;
        const Outcome walked = WalkWhileWriting(channel, events, true);
        // The appends' own reads, measured by the same appends without a walk.
        const std::wstring alone = channel + L"-Alone";
        if (!testsupport::WriteVariedLog(alone, events).empty()) return 1;
        const Outcome appends = WalkWhileWriting(alone, events, false);
        testsupport::DeleteLog(alone);
        const std::uint64_t walk = walked.bytes > appends.bytes ? walked.bytes - appends.bytes : 0;
        const std::uint64_t listed = walked.listed, appended = walked.appended;
        WIN32_FILE_ATTRIBUTE_DATA ad{};
        GetFileAttributesExW(LogPath(channel).c_str(), GetFileExInfoStandard, &ad);
        const double size = double((std::uint64_t(ad.nFileSizeHigh) << 32) | ad.nFileSizeLow);
        std::printf("run %d: listed %llu of %llu events (%llu appended during the walk); read %.1f MB of a %.1f MB log (%.2fx)\n",
                    run, (unsigned long long)listed, (unsigned long long)(events + appended), (unsigned long long)appended,
                    double(walk) / 1e6, size / 1e6, double(walk) / size);
        testsupport::DeleteLog(channel);
    }
    return 0;
}
