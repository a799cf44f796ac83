// The stand-in Event Log service used from many threads, as a program with
// worker threads and long sessions uses the real one, through the real DLL
// boundary under Wine.  Run by hand (built as standin_bench_threads):
//
//   cmake/wine-run.sh build/win64/tests/standin/standin_bench_threads.exe mix LOG [threads] [seconds] [format|data] [seek] [timeout=MS]
//       `threads` threads (default 64) for `seconds` (default 20) each mix
//       EvtQuery (forward, newest first, with a System filter), EvtNext,
//       EvtRender (system values), EvtCancel and EvtClose of queries other
//       threads are walking.  With `format`, EvtFormatMessage of every 16th
//       event too; with `data`, that and event data: user-context renders,
//       event XML and EventData filters (a quarter of the queries select
//       TargetUserName 'alice', about 6% of a realistic log's records, and
//       a quarter 'SYSTEM', which none has: each such EvtNext reads the whole
//       log).  With `seek`, half the unfiltered
//       queries start with EvtSeek to a random place in the first 500,000.  With
//       `timeout=MS`, EvtNext is called with that timeout instead of INFINITE
//       (a walk that times out goes on with its next call).  Prints the
//       calls and the longest call of each kind, the calls and the longest
//       EvtNext of each kind of query filter, the events rendered per
//       second, and the memory at the start, at the peak and a few seconds
//       after every handle was closed.
//   ... scan LOG [threads] [alice|system|events|all]
//       `threads` threads (default 1) at once each read one query to its
//       end with EvtNext (INFINITE, 64 at a time), closing the events
//       unrendered: the EventData filter on 'SYSTEM' (default, no record
//       matches: one EvtNext reads the whole log), on 'alice', the System
//       filter of the mix (`events`) or none (`all`).  Prints each walk's
//       time (shortest, median, longest), the events and the longest EvtNext.
//   ... paused LOG [walks] [events]
//       `walks` newest-first walks (default 10), each paused after `events`
//       (default 500; past the first run read ahead begins), and the memory
//       they hold beside what one such walk holds.
//   ... seek LOG [threads] [offset] [rounds]
//       `threads` threads (default 1) at once each open a query and
//       EvtSeek `offset` (default 500,000) from its first event, oldest
//       first and newest first, `rounds` times (default 5): the seek's time
//       (shortest, median, longest) and the record it lands on.
//   ... walk LOG [records]
//       One newest-first walk of `records` events (default all) rendering
//       system values: for counting wineserver requests (WINEDEBUG=+server).
//
// LOG is a Windows path (Z:\work\bench-logs\realistic-1000000.evtx).
// Memory is the process's resident anonymous memory (what the heap has
// committed and touched; Wine reports RssAnon as the page-file usage) and
// its working set (VmRSS).
#include <windows.h>
#include <psapi.h>
#include <winevt.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_logs.h"

namespace {

double Seconds(const LARGE_INTEGER& a, const LARGE_INTEGER& b) {
    static LARGE_INTEGER f = [] { LARGE_INTEGER v; QueryPerformanceFrequency(&v); return v; }();
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}
LARGE_INTEGER Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
}

struct Memory {
    double anonMb = 0;
    double rssMb = 0;
};

Memory ReadMemory() {
    // Wine fills these from the process's /proc status: the page-file
    // figure is RssAnon (+ swap), the working set VmRSS.
    Memory m;
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof(pmc);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc))) return m;
    m.anonMb = double(pmc.PagefileUsage) / (1024.0 * 1024.0);
    m.rssMb = double(pmc.WorkingSetSize) / (1024.0 * 1024.0);
    return m;
}

// What the process's heaps hold: blocks in use and free space, in MB.
void HeapFigures(double* usedMb, double* freeMb) {
    HANDLE heaps[64];
    DWORD n = GetProcessHeaps(64, heaps);
    std::uint64_t used = 0, unused = 0;
    for (DWORD i = 0; i < n && i < 64; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY e{};
        while (HeapWalk(heaps[i], &e)) {
            if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) used += e.cbData;
            else if (!(e.wFlags & (PROCESS_HEAP_REGION | PROCESS_HEAP_UNCOMMITTED_RANGE))) unused += e.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    *usedMb = double(used) / (1024.0 * 1024.0);
    *freeMb = double(unused) / (1024.0 * 1024.0);
}

std::wstring Wide(const char* s) { return std::wstring(s, s + std::strlen(s)); }

// Calls of one kind: how many, how many failed, the longest.
enum CallKind { kQuery, kSeek, kNext, kRender, kFormat, kCancel, kClose, kKinds };
const char* const kKindNames[kKinds] = {"EvtQuery", "EvtSeek", "EvtNext", "EvtRender", "EvtFormatMessage", "EvtCancel",
                                        "EvtClose"};

// The kinds of query filter the mix uses.
enum FilterKind { kAll, kSystemFilter, kDataMatching, kDataNone, kFilterKinds };
const char* const kFilterNames[kFilterKinds] = {"*", "System: EventID, Level", "EventData: 'alice'",
                                                "EventData: 'SYSTEM'"};
const wchar_t* const kFilters[kFilterKinds] = {
    L"*",
    L"*[System[(EventID=4624 or EventID=4634) and Level=0]]",
    L"*[EventData[Data[@Name='TargetUserName']='alice']]",
    L"*[EventData[Data[@Name='TargetUserName']='SYSTEM']]",
};

struct Stats {
    std::atomic<std::uint64_t> calls[kKinds]{};
    std::atomic<std::uint64_t> failed[kKinds]{};
    std::atomic<std::uint64_t> longestUs[kKinds]{};
    std::atomic<std::uint64_t> over1s{0};
    std::atomic<std::uint64_t> timeouts{0};  // EvtNext calls that ended with ERROR_TIMEOUT
    std::atomic<std::uint64_t> rendered{0};
    std::atomic<std::uint64_t> unexpected{0};

    // EvtNext by the filter of its query.
    std::atomic<std::uint64_t> nextCalls[kFilterKinds]{};
    std::atomic<std::uint64_t> nextLongestUs[kFilterKinds]{};

    static void Longest(std::atomic<std::uint64_t>& longest, std::uint64_t us) {
        std::uint64_t prev = longest.load();
        while (us > prev && !longest.compare_exchange_weak(prev, us)) {}
    }

    // Times f(); *us: how long it took.
    template <class F>
    auto Time(CallKind k, F&& f, std::uint64_t* took = nullptr) {
        LARGE_INTEGER a = Now();
        auto r = f();
        LARGE_INTEGER b = Now();
        std::uint64_t us = std::uint64_t(Seconds(a, b) * 1e6);
        ++calls[k];
        if (!r) ++failed[k];
        Longest(longestUs[k], us);
        if (us > 1000000) ++over1s;
        if (took) *took = us;
        return r;
    }
};

// Query handles published for other threads to cancel or close.
constexpr std::size_t kShared = 256;
std::atomic<EVT_HANDLE> shared[kShared];

// A newest-first walk of up to `records` events, each rendered (system
// values) and closed; the events read, or -1 when the query fails.
long long WalkNewestFirst(const std::wstring& log, std::uint64_t records) {
    EVT_HANDLE q = EvtQuery(nullptr, log.c_str(), L"*", EvtQueryFilePath | EvtQueryReverseDirection);
    if (!q) return -1;
    EVT_HANDLE ctx = EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem);
    std::vector<std::uint8_t> buf(4096);
    std::uint64_t read = 0;
    while (read < records) {
        EVT_HANDLE ev[128];
        DWORD got = 0;
        if (!EvtNext(q, 128, ev, INFINITE, 0, &got)) break;
        for (DWORD i = 0; i < got; ++i) {
            DWORD used = 0, count = 0;
            EvtRender(ctx, ev[i], EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count);
            EvtClose(ev[i]);
        }
        read += got;
    }
    EvtClose(q);
    EvtClose(ctx);
    return (long long)read;
}

// One short walk, then time for the read-ahead workers to end.
void WarmUp(const std::wstring& log) {
    WalkNewestFirst(log, 5000);
    Sleep(1000);
}

struct MixOptions {
    std::wstring log;
    int threads = 64;
    double seconds = 20;
    bool format = false;
    bool data = false;
    bool seek = false;
    DWORD nextTimeout = INFINITE;  // EvtNext's timeout in the mix
};

// A thread's buffers, made before the memory at the start is read so that
// the figures after closing show the DLL's memory, not the probe's.
struct ThreadBuffers {
    std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(1 << 16);
    std::vector<wchar_t> text = std::vector<wchar_t>(1 << 15);
};

void MixThread(const MixOptions& o, Stats& st, std::atomic<bool>& stop, unsigned seed, ThreadBuffers& mine) {
    std::mt19937 rng(seed);
    EVT_HANDLE sysCtx = EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem);
    EVT_HANDLE userCtx = EvtCreateRenderContext(0, nullptr, EvtRenderContextUser);
    EVT_HANDLE pub = EvtOpenPublisherMetadata(nullptr, L"Microsoft-Windows-Security-Auditing", nullptr, 0, 0);
    std::vector<std::uint8_t>& buf = mine.buf;
    std::vector<wchar_t>& text = mine.text;
    EVT_HANDLE q = nullptr;
    FilterKind kind = kAll;  // q's filter
    auto drop = [&] {
        if (q) st.Time(kClose, [&] { return EvtClose(q) || GetLastError() == ERROR_INVALID_HANDLE; });
        q = nullptr;
    };
    while (!stop) {
        unsigned pick = rng() % 100;
        if (!q) {
            DWORD dir = (rng() & 1) ? EvtQueryReverseDirection : EvtQueryForwardDirection;
            unsigned f = rng() % 4;
            kind = kAll;
            if (f == 1) kind = kSystemFilter;
            if (f == 2 && o.data) kind = kDataNone;
            if (f == 3 && o.data) kind = kDataMatching;
            const wchar_t* filter = kFilters[kind];
            q = st.Time(kQuery, [&] { return EvtQuery(nullptr, o.log.c_str(), filter, EvtQueryFilePath | dir); });
            if (!q) { ++st.unexpected; continue; }
            if (o.seek && f == 0 && rng() % 2) {
                // Somewhere in the middle, as a program that resumes.
                st.Time(kSeek, [&] {
                    return EvtSeek(q, LONGLONG(rng() % 500000), nullptr, 0, EvtSeekRelativeToFirst) ||
                           GetLastError() == ERROR_CANCELLED || GetLastError() == ERROR_INVALID_HANDLE;
                });
            }
            shared[rng() % kShared].store(q);
            continue;
        }
        if (pick < 3) {
            // Cancel someone's walk.
            EVT_HANDLE other = shared[rng() % kShared].load();
            if (other) st.Time(kCancel, [&] { return EvtCancel(other) || GetLastError() == ERROR_INVALID_HANDLE; });
            continue;
        }
        if (pick < 5) {
            // Close someone's walk (maybe in the middle of its EvtNext).
            EVT_HANDLE other = shared[rng() % kShared].exchange(nullptr);
            if (other) st.Time(kClose, [&] { return EvtClose(other) || GetLastError() == ERROR_INVALID_HANDLE; });
            continue;
        }
        if (pick < 7) {
            drop();
            continue;
        }
        EVT_HANDLE ev[64];
        DWORD got = 0;
        DWORD batch = 1 + rng() % 64;
        std::uint64_t took = 0;
        BOOL ok = st.Time(kNext, [&] { return EvtNext(q, batch, ev, o.nextTimeout, 0, &got); }, &took);
        ++st.nextCalls[kind];
        Stats::Longest(st.nextLongestUs[kind], took);
        if (!ok) {
            DWORD e = GetLastError();
            if (e == ERROR_TIMEOUT && o.nextTimeout != INFINITE) {
                // Nothing found within the timeout: the walk goes on with the next call.
                ++st.timeouts;
                continue;
            }
            if (e != ERROR_NO_MORE_ITEMS && e != ERROR_CANCELLED && e != ERROR_INVALID_HANDLE) ++st.unexpected;
            drop();
            continue;
        }
        for (DWORD i = 0; i < got; ++i) {
            DWORD used = 0, count = 0;
            BOOL r = st.Time(kRender, [&] {
                return EvtRender(sysCtx, ev[i], EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count);
            });
            if (r) ++st.rendered;
            else if (GetLastError() != ERROR_INVALID_HANDLE) ++st.unexpected;
            if (o.data && i % 8 == 0) {
                st.Time(kRender, [&] {
                    return EvtRender(userCtx, ev[i], EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count);
                });
                st.Time(kRender, [&] {
                    return EvtRender(nullptr, ev[i], EvtRenderEventXml, DWORD(buf.size()), buf.data(), &used, &count);
                });
            }
            if (o.format && i % 16 == 0) {
                st.Time(kFormat, [&] {
                    return EvtFormatMessage(pub, ev[i], 0, 0, nullptr, EvtFormatMessageEvent, DWORD(text.size()),
                                            text.data(), &used);
                });
            }
            st.Time(kClose, [&] { return EvtClose(ev[i]) || GetLastError() == ERROR_INVALID_HANDLE; });
        }
    }
    drop();
    if (pub) EvtClose(pub);
    EvtClose(userCtx);
    EvtClose(sysCtx);
}

int Mix(const MixOptions& o) {
    // EvtFormatMessage finds the provider among the classic sources.
    testsupport::SourceRegistration how;
    how.eventMessageFile = testsupport::TestMessageDllPath();
    testsupport::RegisterEventSource(L"Security", L"Microsoft-Windows-Security-Auditing", how);

    std::vector<ThreadBuffers> buffers(std::size_t(o.threads));
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(o.threads));
    // Before any call, and after one short walk (the DLL's and Wine's state
    // made once per process: the channel catalog, the read-ahead workers'
    // first start, modules loaded): the run is measured against the latter.
    Memory cold = ReadMemory();
    WarmUp(o.log);
    Memory start = ReadMemory();
    double startHeapUsed = 0, startHeapFree = 0;
    HeapFigures(&startHeapUsed, &startHeapFree);
    Stats st;
    std::atomic<bool> stop{false}, sampling{true};
    double peakAnon = start.anonMb, peakRss = start.rssMb;
    std::thread sampler([&] {
        while (sampling) {
            Memory m = ReadMemory();
            peakAnon = std::max(peakAnon, m.anonMb);
            peakRss = std::max(peakRss, m.rssMb);
            Sleep(100);
        }
    });
    LARGE_INTEGER t0 = Now();
    for (int i = 0; i < o.threads; ++i)
        threads.emplace_back(MixThread, std::cref(o), std::ref(st), std::ref(stop), 1234u + unsigned(i),
                             std::ref(buffers[std::size_t(i)]));
    Sleep(DWORD(o.seconds * 1000));
    stop = true;
    LARGE_INTEGER t1 = Now();
    for (auto& t : threads) t.join();
    LARGE_INTEGER t2 = Now();
    for (auto& h : shared) {
        EVT_HANDLE q = h.exchange(nullptr);
        if (q) EvtClose(q);
    }
    Sleep(3000);
    sampling = false;
    sampler.join();
    Memory after = ReadMemory();
    // What of it the heap could give back if asked.
    _heapmin();
    Memory compacted = ReadMemory();
    double heapUsed = 0, heapFree = 0;
    HeapFigures(&heapUsed, &heapFree);
    std::printf("threads %d, %.1f s (+%.2f s to join), messages %s, event data %s\n", o.threads, Seconds(t0, t1),
                Seconds(t1, t2), o.format ? "yes" : "no", o.data ? "yes" : "no");
    for (int k = 0; k < kKinds; ++k)
        std::printf("  %-17s %9llu calls  %7llu failed  longest %9.1f ms\n", kKindNames[k],
                    (unsigned long long)st.calls[k].load(), (unsigned long long)st.failed[k].load(),
                    double(st.longestUs[k].load()) / 1000.0);
    for (int k = 0; k < kFilterKinds; ++k) {
        if (!st.nextCalls[k]) continue;
        std::printf("  EvtNext, %-22s %9llu calls  longest %9.1f ms\n", kFilterNames[k],
                    (unsigned long long)st.nextCalls[k].load(), double(st.nextLongestUs[k].load()) / 1000.0);
    }
    std::printf("  events rendered %llu = %.0f/s; calls over 1 s: %llu; unexpected errors: %llu\n",
                (unsigned long long)st.rendered.load(), double(st.rendered.load()) / Seconds(t0, t1),
                (unsigned long long)st.over1s.load(), (unsigned long long)st.unexpected.load());
    if (o.nextTimeout != INFINITE)
        std::printf("  EvtNext timeout %lu ms: %llu calls ended with ERROR_TIMEOUT\n", (unsigned long)o.nextTimeout,
                    (unsigned long long)st.timeouts.load());
    std::printf("  memory (anon / rss MB): before any call %.1f / %.1f, start (after one walk) %.1f / %.1f, peak %.1f / %.1f,"
                " 3 s after closing %.1f / %.1f (%+.1f%% / %+.1f%% of the start; after _heapmin %.1f / %.1f)\n",
                cold.anonMb, cold.rssMb, start.anonMb, start.rssMb, peakAnon, peakRss, after.anonMb, after.rssMb,
                100.0 * (after.anonMb - start.anonMb) / start.anonMb, 100.0 * (after.rssMb - start.rssMb) / start.rssMb,
                compacted.anonMb, compacted.rssMb);
    std::printf("  process heaps: at the start %.1f MB in blocks in use, %.1f MB free inside them; after closing %.1f / %.1f MB\n",
                startHeapUsed, startHeapFree, heapUsed, heapFree);
    return 0;
}

// Opens `walks` newest-first walks and reads the newest `events` of each.
std::vector<EVT_HANDLE> PausedWalks(const std::wstring& log, int walks, int events) {
    std::vector<EVT_HANDLE> qs;
    for (int w = 0; w < walks; ++w) {
        EVT_HANDLE q = EvtQuery(nullptr, log.c_str(), L"*", EvtQueryFilePath | EvtQueryReverseDirection);
        if (!q) { std::printf("query failed %lu\n", GetLastError()); std::exit(1); }
        for (int n = 0; n < events;) {
            EVT_HANDLE ev[100];
            DWORD got = 0;
            if (!EvtNext(q, 100, ev, INFINITE, 0, &got)) break;
            for (DWORD i = 0; i < got; ++i) EvtClose(ev[i]);
            n += int(got);
        }
        qs.push_back(q);
    }
    Sleep(2000);  // read-ahead done
    return qs;
}

int Paused(const std::wstring& log, int walks, int events) {
    Memory start = ReadMemory();
    auto one = PausedWalks(log, 1, events);
    Memory m1 = ReadMemory();
    for (auto q : one) EvtClose(q);
    Sleep(2000);
    Memory between = ReadMemory();
    auto many = PausedWalks(log, walks, events);
    Memory mn = ReadMemory();
    for (auto q : many) EvtClose(q);
    Sleep(3000);
    Memory after = ReadMemory();
    std::printf("anon MB: start %.1f, one paused walk %.1f (+%.1f), closed %.1f, %d paused walks %.1f (+%.1f, %.1f each), closed %.1f\n",
                start.anonMb, m1.anonMb, m1.anonMb - start.anonMb, between.anonMb, walks, mn.anonMb,
                mn.anonMb - between.anonMb, (mn.anonMb - between.anonMb) / walks, after.anonMb);
    std::printf("rss MB:  start %.1f, one %.1f, %d walks %.1f, closed %.1f\n", start.rssMb, m1.rssMb, walks, mn.rssMb,
                after.rssMb);
    return 0;
}

// `threads` threads at once each read one query with `filter` to its end.
int Scan(const std::wstring& log, int threads, FilterKind filter) {
    struct Result {
        double seconds = 0;
        std::uint64_t events = 0, longestUs = 0;
        DWORD error = 0;
    };
    std::vector<Result> results(std::size_t(std::max(threads, 1)));
    std::vector<std::thread> all;
    for (auto& r : results) {
        all.emplace_back([&log, filter, &r] {
            LARGE_INTEGER t0 = Now();
            EVT_HANDLE q = EvtQuery(nullptr, log.c_str(), kFilters[filter], EvtQueryFilePath);
            if (!q) {
                r.error = GetLastError();
                return;
            }
            for (;;) {
                EVT_HANDLE ev[64];
                DWORD got = 0;
                LARGE_INTEGER a = Now();
                BOOL ok = EvtNext(q, 64, ev, INFINITE, 0, &got);
                r.longestUs = std::max(r.longestUs, std::uint64_t(Seconds(a, Now()) * 1e6));
                if (!ok) {
                    if (GetLastError() != ERROR_NO_MORE_ITEMS) r.error = GetLastError();
                    break;
                }
                for (DWORD i = 0; i < got; ++i) EvtClose(ev[i]);
                r.events += got;
            }
            EvtClose(q);
            r.seconds = Seconds(t0, Now());
        });
    }
    for (auto& t : all) t.join();
    std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
    std::uint64_t longest = 0;
    for (const auto& r : results) {
        longest = std::max(longest, r.longestUs);
        if (r.error) std::printf("a walk failed: %lu\n", r.error);
    }
    std::printf("%d walks, filter %s: %llu events each; walk %.3f / %.3f / %.3f s (shortest / median / longest);"
                " longest EvtNext %.1f ms\n",
                threads, kFilterNames[filter], (unsigned long long)results.back().events, results.front().seconds,
                results[results.size() / 2].seconds, results.back().seconds, double(longest) / 1000.0);
    return 0;
}

// The record id of an event (its system values' EventRecordId).
std::uint64_t RecordId(EVT_HANDLE event) {
    static EVT_HANDLE ctx = EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem);
    alignas(8) std::uint8_t buf[8192];
    DWORD used = 0, count = 0;
    if (!EvtRender(ctx, event, EvtRenderEventValues, sizeof buf, buf, &used, &count) || count <= EvtSystemEventRecordId)
        return 0;
    return reinterpret_cast<const EVT_VARIANT*>(buf)[EvtSystemEventRecordId].UInt64Val;
}

// `threads` threads at once each open a query (oldest first, then newest
// first) and seek `offset` events from its first, `rounds` times; the
// record each lands on and the longest seek.
int Seek(const std::wstring& log, int threads, std::int64_t offset, int rounds) {
    for (DWORD flags : {DWORD(EvtQueryFilePath), DWORD(EvtQueryFilePath | EvtQueryReverseDirection)}) {
        std::vector<double> seconds;
        std::vector<std::uint64_t> landed;
        std::mutex m;
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::thread> all;
            for (int t = 0; t < std::max(threads, 1); ++t) {
                all.emplace_back([&] {
                    EVT_HANDLE q = EvtQuery(nullptr, log.c_str(), L"*", flags);
                    if (!q) return;
                    LARGE_INTEGER a = Now();
                    BOOL ok = EvtSeek(q, offset, nullptr, 0, EvtSeekRelativeToFirst);
                    LARGE_INTEGER b = Now();
                    std::uint64_t id = 0;
                    EVT_HANDLE ev[1];
                    DWORD got = 0;
                    if (ok && EvtNext(q, 1, ev, INFINITE, 0, &got) && got == 1) {
                        id = RecordId(ev[0]);
                        EvtClose(ev[0]);
                    }
                    EvtClose(q);
                    std::lock_guard<std::mutex> g(m);
                    seconds.push_back(Seconds(a, b));
                    landed.push_back(id);
                });
            }
            for (auto& t : all) t.join();
        }
        std::sort(seconds.begin(), seconds.end());
        std::sort(landed.begin(), landed.end());
        if (seconds.empty()) {
            std::printf("query failed\n");
            return 1;
        }
        std::printf("%s, %d thread(s) x %d: EvtSeek %lld from the first: %.1f / %.1f / %.1f ms (shortest / median /"
                    " longest); landed on record %llu%s\n",
                    (flags & EvtQueryReverseDirection) ? "newest first" : "oldest first", threads, rounds,
                    (long long)offset, seconds.front() * 1e3, seconds[seconds.size() / 2] * 1e3, seconds.back() * 1e3,
                    (unsigned long long)landed.front(), landed.front() == landed.back() ? "" : " (not every time)");
    }
    return 0;
}

int Walk(const std::wstring& log, std::uint64_t records) {
    LARGE_INTEGER t0 = Now();
    long long read = WalkNewestFirst(log, records);
    LARGE_INTEGER t1 = Now();
    if (read < 0) { std::printf("query failed %lu\n", GetLastError()); return 1; }
    std::printf("walked %lld events in %.3f s\n", read, Seconds(t0, t1));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 3) {
        std::printf("usage: %s mix|paused|walk|scan|seek LOG [...]\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    std::wstring log = Wide(argv[2]);
    if (mode == "mix") {
        MixOptions o;
        o.log = log;
        if (argc > 3) o.threads = std::atoi(argv[3]);
        if (argc > 4) o.seconds = std::atof(argv[4]);
        for (int i = 5; i < argc; ++i) {
            std::string a = argv[i];
            o.data = o.data || a == "data";
            o.format = o.format || a == "format" || a == "data";
            o.seek = o.seek || a == "seek";
            if (a.rfind("timeout=", 0) == 0) o.nextTimeout = DWORD(std::strtoul(a.c_str() + 8, nullptr, 10));
        }
        return Mix(o);
    }
    if (mode == "paused") return Paused(log, argc > 3 ? std::atoi(argv[3]) : 10, argc > 4 ? std::atoi(argv[4]) : 500);
    if (mode == "scan") {
        std::string f = argc > 4 ? argv[4] : "system";
        FilterKind kind = f == "alice" ? kDataMatching : f == "events" ? kSystemFilter : f == "all" ? kAll : kDataNone;
        return Scan(log, argc > 3 ? std::atoi(argv[3]) : 1, kind);
    }
    if (mode == "seek")
        return Seek(log, argc > 3 ? std::atoi(argv[3]) : 1, argc > 4 ? std::atoll(argv[4]) : 500000,
                    argc > 5 ? std::atoi(argv[5]) : 5);
    if (mode == "walk") return Walk(log, argc > 3 ? std::strtoull(argv[3], nullptr, 10) : ~0ull);
    std::printf("unknown mode %s\n", mode.c_str());
    return 2;
}
