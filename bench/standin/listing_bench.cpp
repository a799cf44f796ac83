// Listing benchmark for the stand-in Event Log service, through the real
// DLL boundary under Wine: a log of N events (default 1,000,000) made with
// the EVTX writer, then read the way the program's loader reads it:
// EvtQuery (newest first) + EvtSeek to the first + EvtNext in batches of
// 128 + EvtRender of the system values, on one thread.
//
// Prints the time to the first 10,112 events (79 batches, what the program
// shows first), the events per second over the whole log, the time of the
// record count (EvtOpenLog + EvtGetLogInfo, as the program's count thread
// asks), and the process's peak working set.
//
//   cmake/wine-run.sh build/win64/tests/standin/standin_bench_listing.exe [events | Z:\path\log.evtx] [next-only|render] [runs]
//
// With a path, that log file is read (EvtQueryFilePath) instead of a
// written one.
#include <windows.h>
#include <psapi.h>
#include <winevt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "evtx/writer.h"
#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

double Seconds(const LARGE_INTEGER& a, const LARGE_INTEGER& b) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

void Now(LARGE_INTEGER& t) { QueryPerformanceCounter(&t); }

bool MakeLog(const wchar_t* channel, int events) {
    evtx::WriterError why;
    auto w = evtx::LogWriter::Create(LogPath(channel), &why);
    if (!w) { std::printf("create failed: %s\n", why.message.c_str()); return false; }
    std::vector<evtx::EventToWrite> batch;
    std::uint64_t t = Utc(2024, 1, 1);
    const wchar_t* providers[] = {L"Service Control Manager", L"Microsoft-Windows-Kernel-General", L"MsiInstaller",
                                  L"Application Error"};
    for (int i = 0; i < events; ++i) {
        auto e = Event(channel, providers[i % 4], std::uint16_t(1000 + i % 97), t + std::uint64_t(i) * 10000000ull,
                       std::uint8_t(1 + i % 4), {{L"", L"value one"}, {L"", L"value " + std::to_wstring(i)}});
        batch.push_back(std::move(e));
        if (batch.size() == 4096 || i + 1 == events) {
            std::uint64_t first = 0;
            if (!w->AppendBatch(batch, &first, &why)) { std::printf("append failed: %s\n", why.message.c_str()); return false; }
            batch.clear();
        }
    }
    return true;
}

double PeakWorkingSetMb() {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof(pmc);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc))) return 0;
    return double(pmc.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

double WorkingSetMb() {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof(pmc);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc))) return 0;
    return double(pmc.WorkingSetSize) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "1000000";
    // "next-only": EvtNext and EvtClose without rendering, to see where time goes.
    bool render = !(argc > 2 && std::string(argv[2]) == "next-only");
    int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const DWORD batch = argc > 4 ? DWORD(std::max(1, std::min(128, std::atoi(argv[4])))) : 128;
    const bool count = !(argc > 5 && std::string(argv[5]) == "nocount");
    bool file = what.find(':') != std::string::npos;
    std::wstring channel = L"Bench-Log";
    DWORD pathFlag = EvtQueryChannelPath;
    LARGE_INTEGER t0, t1, t2, t3;
    if (file) {
        channel.assign(what.begin(), what.end());
        pathFlag = EvtQueryFilePath;
    } else {
        int events = std::atoi(what.c_str());
        Now(t0);
        if (!MakeLog(channel.c_str(), events)) return 1;
        Now(t1);
        std::printf("wrote %d events in %.2f s\n", events, Seconds(t0, t1));
    }
    std::printf("working set before reading: %.1f MB\n", WorkingSetMb());

    for (int run = 0; run < runs; ++run) {
        Now(t1);
        if (count) {
            EVT_HANDLE log = EvtOpenLog(nullptr, channel.c_str(), file ? EvtOpenFilePath : EvtOpenChannelPath);
            EVT_VARIANT records{};
            DWORD countUsed = 0;
            if (!log || !EvtGetLogInfo(log, EvtLogNumberOfLogRecords, sizeof(records), &records, &countUsed)) {
                std::printf("count failed %lu\n", GetLastError());
                return 1;
            }
            EvtClose(log);
            Now(t2);
            std::printf("run %d: count %llu in %.3f s\n", run, (unsigned long long)records.UInt64Val, Seconds(t1, t2));
        }

        Now(t1);
        EVT_HANDLE ctx = EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem);
        EVT_HANDLE q = EvtQuery(nullptr, channel.c_str(), L"*", pathFlag | EvtQueryReverseDirection);
        if (!q || !EvtSeek(q, 0, nullptr, 0, EvtSeekRelativeToFirst)) { std::printf("query failed %lu\n", GetLastError()); return 1; }
        std::vector<std::uint8_t> buf(4096);
        std::uint64_t read = 0, lastId = 0, checksum = 0;
        double first = 0;
        for (;;) {
            EVT_HANDLE ev[128];
            DWORD got = 0;
            if (!EvtNext(q, batch, ev, INFINITE, 0, &got)) break;
            for (DWORD i = 0; i < got; ++i) {
                DWORD used = 0, count = 0;
                if (!render) { EvtClose(ev[i]); continue; }
                if (!EvtRender(ctx, ev[i], EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count)) {
                    buf.resize(used);
                    EvtRender(ctx, ev[i], EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count);
                }
                const auto* v = reinterpret_cast<const EVT_VARIANT*>(buf.data());
                lastId = v[EvtSystemEventRecordId].UInt64Val;
                checksum += v[EvtSystemEventID].UInt16Val + v[EvtSystemProviderName].StringVal[0];
                EvtClose(ev[i]);
            }
            read += got;
            if (first == 0 && read >= 10112) {
                Now(t2);
                first = Seconds(t1, t2);
            }
        }
        Now(t3);
        EvtClose(q);
        EvtClose(ctx);
        double total = Seconds(t1, t3);
        std::printf("run %d: %llu events, last id %llu, first 10,112 in %.3f s, all in %.3f s = %.0f events/s, "
                    "%.2f us per EvtNext of %lu (checksum %llu)\n",
                    run, (unsigned long long)read, (unsigned long long)lastId, first, total, double(read) / total,
                    total * 1e6 / (double(read) / batch), batch, (unsigned long long)checksum);
        std::printf("run %d: working set %.1f MB, peak %.1f MB\n", run, WorkingSetMb(), PeakWorkingSetMb());
    }
    return 0;
}
