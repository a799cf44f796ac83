// Benchmark, not a timed test: showing a large channel in the real main
// window under Wine.  Skipped unless TARNWICK_BENCH_EVENTS or
// TARNWICK_BENCH_LOG is set:
//
//   TARNWICK_BENCH_EVENTS=1 cmake/wine-run.sh build/win64/tests/events/load_benchmark_test.exe
//   TARNWICK_BENCH_LOG=/work/bench-logs/realistic-1000000.evtx cmake/wine-run.sh build/win64/tests/events/load_benchmark_test.exe
//
// TARNWICK_BENCH_EVENTS is the number of events of a log the benchmark
// writes itself (the writer's uniform events; 1 means 1,000,000);
// TARNWICK_BENCH_LOG names an existing .evtx file (a Linux or a Windows path),
// which is linked or copied into the log folder as the channel "Bench".
// TARNWICK_BENCH_BUSY=1 keeps every core busy while it measures (one spinning
// thread per core, stopped after each benchmark), as when the user runs other
// work beside the viewer; a number instead of 1 is the number of threads.
//
// Prints, as a user meets them: selection to the first page listed (10,112
// rows) and to the total shown; the longest the window thread spent on one
// message meanwhile; a row described; a filter that every record passes
// typed, to every record listed; the list narrowed by a filter over all
// records; F5; the process's memory per loaded record; what the debugger
// output lines cost.  The window's benchmark runs twice: with the debugger
// output lines going where they go in tarnwick.exe (LinesToTheSystem: no
// handler of the test sees them), then captured by the fixture's handler as
// the other window tests capture them (LinesCaptured).
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "events/channel_worker.h"
#include "events/record_rendering.h"
#include "foundation/debug_log.h"
// The pieces below that name the record's own types are left out when the
// benchmark is built against a tree without them (to measure before and after
// a change of the record).
#if __has_include("foundation/text_filter.h")
#include "foundation/text_filter.h"
#define TARNWICK_BENCH_RECORD_PIECES 1
#endif
#include "resources/resource.h"
#include "tests/events/event_window.h"
#include "tests/support/debug_capture.h"
#include "tests/support/test_logs.h"

using eventstest::ListCount;

namespace {

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

// Time a thread (by default the calling one) has run, in seconds.
double ThreadCpu(HANDLE thread = GetCurrentThread()) {
    FILETIME created, exited, kernel, user;
    GetThreadTimes(thread, &created, &exited, &kernel, &user);
    auto value = [](const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return double(value(kernel) + value(user)) / 1e7;
}

size_t WorkingSet() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.WorkingSetSize;
}

// Committed private memory of the process, summed over its regions (Wine
// reports no private usage counter).
size_t CommittedPrivate() {
    size_t total = 0;
    MEMORY_BASIC_INFORMATION info{};
    for (const char* at = nullptr; VirtualQuery(at, &info, sizeof(info)) == sizeof(info);
         at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        if (info.RegionSize == 0) break;
    }
    return total;
}

struct Memory {
    size_t workingSet, privateCommitted;
    static Memory Now() { return {WorkingSet(), CommittedPrivate()}; }
};

std::wstring Widen(const char* text) { return std::wstring(text, text + std::strlen(text)); }

// The benchmark's log: written here, or linked from the file given.  Returns
// the number of events it holds (0 when unknown until loaded) or an error.
std::string PrepareLog(size_t& events) {
    if (const char* file = std::getenv("TARNWICK_BENCH_LOG")) {
        std::wstring path = Widen(file);
        if (!path.empty() && path[0] == L'/') {
            std::replace(path.begin(), path.end(), L'/', L'\\');
            path = L"Z:" + path;
        }
        const std::wstring target = testsupport::LogPath(L"Bench").wstring();
        DeleteFileW(target.c_str());
        if (!CreateHardLinkW(target.c_str(), path.c_str(), nullptr) && !CopyFileW(path.c_str(), target.c_str(), FALSE))
            return "cannot link or copy the log, error " + std::to_string(GetLastError());
        events = 0;
        return "";
    }
    const char* setting = std::getenv("TARNWICK_BENCH_EVENTS");
    events = std::strtoull(setting, nullptr, 10);
    if (events <= 1) events = 1000000;
    return testsupport::WriteVariedLog(L"Bench", events);
}

bool BenchmarkRequested() {
    // Each line as it is printed, so a long run shows how far it got.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return std::getenv("TARNWICK_BENCH_EVENTS") || std::getenv("TARNWICK_BENCH_LOG");
}

// One spinning thread per core (or TARNWICK_BENCH_BUSY threads) while it
// lives, when TARNWICK_BENCH_BUSY is set.
class BusyCores {
public:
    BusyCores() {
        const char* setting = std::getenv("TARNWICK_BENCH_BUSY");
        if (!setting || !*setting || std::strcmp(setting, "0") == 0) {
            std::printf("machine: quiet (no spinning threads of the benchmark)\n");
            return;
        }
        unsigned count = static_cast<unsigned>(std::strtoul(setting, nullptr, 10));
        if (count <= 1) count = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i)
            spinners_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        std::printf("machine: busy (%u spinning threads)\n", count);
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& spinner : spinners_) spinner.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

// Where the debugger output lines go while the window's benchmark runs.
enum class DebugLines { ToTheSystem, Captured };

class LoadBenchmark : public eventstest::EventWindowTest {
protected:
    // The fixture's capture takes the lines unless they are to go where
    // tarnwick.exe sends them.
    void RouteDebugLines(DebugLines lines) {
        if (lines == DebugLines::ToTheSystem) {
            debug_.Suspend();
            std::printf("debug lines: to the system, as in tarnwick.exe (no handler of the test)\n");
        } else {
            std::printf("debug lines: captured by the test's handler\n");
        }
    }

    // Dispatches messages one at a time until done, noting the longest any one
    // took (how long the window did not answer).  Checked after every message:
    // a pump that empties the queue first would see the rows only after
    // whatever else was queued behind them.
    bool PumpEachMessage(const std::function<bool()>& done, DWORD timeoutMs, double& longestMessage) {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        while (!done()) {
            if (GetTickCount64() > deadline) return false;
            MSG msg;
            if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                const double start = Now();
                if (!TranslateAcceleratorW(window_, accel_, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
                if (Now() - start > longestMessage) {
                    longestMessage = Now() - start;
                    longestId = msg.message;
                    longestParam = msg.wParam;
                }
            } else {
                MsgWaitForMultipleObjectsEx(0, nullptr, 1, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            }
        }
        return true;
    }

    // The longest message seen: its id and wParam (the timer id of WM_TIMER).
    UINT longestId = 0;
    WPARAM longestParam = 0;
    std::string Longest() const {
        return "message 0x" + ToHex(longestId) + " wParam " + std::to_string(static_cast<unsigned long long>(longestParam));
    }
    static std::string ToHex(UINT value) {
        char text[16];
        std::snprintf(text, sizeof(text), "%x", value);
        return text;
    }

    static std::wstring TotalText() { return eventstest::WindowText(mainState->totalValue); }

    // Types text into the filter box and waits for the filter delay to pass
    // and the list to change (or the timeout).
    void TypeFilter(const wchar_t* text) { SetWindowTextW(mainState->filterEdit, text); }

    // Selects one row, as a click does; the details pane is filled meanwhile.
    double DescribeRow(int row) {
        ListView_SetItemState(mainState->eventList, -1, 0, LVIS_SELECTED);
        const double start = Now();
        ListView_SetItemState(mainState->eventList, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        return Now() - start;
    }
};

class LargeChannelBenchmark : public LoadBenchmark, public testing::WithParamInterface<DebugLines> {};

TEST_P(LargeChannelBenchmark, LargeChannel) {
    if (!BenchmarkRequested()) GTEST_SKIP() << "set TARNWICK_BENCH_EVENTS or TARNWICK_BENCH_LOG to run the benchmark";
    RouteDebugLines(GetParam());
    const BusyCores busy;
    size_t events = 0;
    double t = Now();
    ASSERT_EQ(PrepareLog(events), "");
    std::printf("log ready in %.1f s (%.0f MB)\n", Now() - t,
                double(std::filesystem::file_size(testsupport::LogPath(L"Bench"))) / 1e6);
    OpenWindow();
    MoveWindow(window_, 0, 0, 1280, 800, TRUE);
    testsupport::PumpFor(200);
    const Memory before = Memory::Now();

    // Selection to the first page listed and to the total shown.
    t = Now();
    auto node = Select(L"Bench");
    ASSERT_TRUE(node);
    const double selected = Now() - t;
    double firstBatch = 0, firstLimit = 0, firstRows = 0, firstPage = 0, totalShown = 0, longest = 0;
    std::vector<std::pair<double, size_t>> listings;  // when the list's row count changed, and to what
    const bool pageAndTotal = PumpEachMessage([&] {
        const double at = Now() - t;
        if (!firstBatch && node->loadedCount >= 128) firstBatch = at;
        if (!firstLimit && node->loadedCount >= 10112) firstLimit = at;
        if (!firstRows && ListCount() > 0) firstRows = at;
        if (!firstPage && ListCount() >= 10112) firstPage = at;
        if (listings.empty() || listings.back().second != ListCount()) listings.emplace_back(at, ListCount());
        if (!totalShown && TotalText() != L"0") totalShown = at;
        return firstPage && totalShown;
    }, 120000, longest);
    std::printf("selection -> 10,112 rows listed: %.0f ms (selection handler %.0f ms, first batch loaded %.0f ms, "
                "10,112 loaded %.0f ms, first rows listed %.0f ms)\n",
                firstPage * 1000, selected * 1000, firstBatch * 1000, firstLimit * 1000, firstRows * 1000);
    std::printf("  rows listed:");
    for (auto& [at, rows] : listings) std::printf(" %zu at %.0f ms,", rows, at * 1000);
    std::printf("\n");
    std::printf("selection -> total shown: %.0f ms (%ls)\n", totalShown * 1000, TotalText().c_str());
    std::printf("longest message on the window thread until then: %.0f ms (%s)\n", longest * 1000, Longest().c_str());
    ASSERT_TRUE(pageAndTotal);

    // A row described while the rest waits.
    testsupport::PumpFor(100);
    std::printf("describing row 0: ");
    std::printf("%.1f ms\n", DescribeRow(0) * 1000);

    // A filter every record passes lifts the limit: every record listed.
    const double typed = Now();
    double filterApplied = 0;
    longest = 0;
    std::vector<double> marks;  // when each further 100,000 records were loaded
    TypeFilter(L"/");
    const bool loadedAll = PumpEachMessage([&] {
        if (!filterApplied && GetWindowTextLengthW(mainState->filterEdit) && ListCount() > 0 &&
            node->loadLimit == NoLoadLimit)
            filterApplied = Now() - typed;
        while (node->loadedCount >= (marks.size() + 1) * 100000) marks.push_back(Now() - typed);
        return node->endOfLog && !drainTimerRunning;
    }, 600000, longest);
    const double fullLoad = Now() - typed;
    ASSERT_TRUE(loadedAll);
    if (events == 0) events = allRecords.size();
    ASSERT_EQ(allRecords.size(), events);
    ASSERT_EQ(ListCount(), events);
    std::printf("filter typed -> all %zu rows listed: %.2f s (filter applied after %.0f ms; from then %.2f s); "
                "longest message %.0f ms (%s)\n",
                events, fullLoad, filterApplied * 1000, fullLoad - filterApplied, longest * 1000, Longest().c_str());
    std::printf("  each 100,000 loaded (ms):");
    for (size_t i = 0; i < marks.size(); ++i) std::printf(" %.0f", (marks[i] - (i ? marks[i - 1] : 0)) * 1000);
    std::printf("\n");
    const Memory loaded = Memory::Now();

    // Narrowing every record by a filter: the filter's own work after its
    // delay, and with the list repainted.
    for (const wchar_t* text : {L"failure", L"eventlog", L"/11/2026", L"2504", L""}) {
        TypeFilter(text);
        KillTimer(window_, FilterTextTimer);
        const double start = Now();
        SendMessageW(window_, WM_TIMER, FilterTextTimer, 0);
        const double filtered = Now() - start;
        UpdateWindow(mainState->eventList);
        const double repainted = Now() - start;
#ifdef TARNWICK_BENCH_RECORD_PIECES
        // The pass alone, without the list.
        const double pass = Now();
        TextFilter filter(text);
        size_t passed = 0;
        for (const auto& record : allRecords) passed += filter.Matches(*record);
        const double passOnly = Now() - pass;
#else
        const double passOnly = 0;
#endif
        std::printf("filter \"%ls\" over %zu records -> %zu rows: %.1f ms, with the repaint %.1f ms (the pass "
                    "alone %.1f ms)\n",
                    text, allRecords.size(), visibleRows.size(), filtered * 1000, repainted * 1000, passOnly * 1000);
    }
    {
        // The same typed as a user types, with the delay.
        const double start = Now();
        TypeFilter(L"failure");
        double narrowed = 0;
        PumpEachMessage([&] { return (narrowed = Now() - start, ListCount() != events); }, 10000, longest);
        std::printf("filter \"failure\" typed -> %zu rows listed: %.0f ms (delay 200 ms)\n", ListCount(),
                    narrowed * 1000);
        TypeFilter(L"");
        SendMessageW(window_, WM_TIMER, FilterTextTimer, 0);
    }
    const size_t deepRow = events / 2;
    ListView_EnsureVisible(mainState->eventList, static_cast<int>(deepRow), FALSE);
    testsupport::PumpFor(100);
    std::printf("describing row %zu: %.1f ms\n", deepRow, DescribeRow(static_cast<int>(deepRow)) * 1000);

    std::printf("memory per record: working set %.0f B, private committed %.0f B\n",
                double(loaded.workingSet - before.workingSet) / double(events),
                double(loaded.privateCommitted - before.privateCommitted) / double(events));
    // The program's own share, counted: each record with its shared count in
    // one pooled block, and the pointer and index slots that hold it (the
    // channel's records, allRecords, visibleRows).
    size_t slots = allRecords.capacity() * sizeof(allRecords[0]) + visibleRows.capacity() * sizeof(uint32_t);
    {
        std::lock_guard<SrwMutex> lock(node->recordsMutex);
        slots += node->records.capacity() * sizeof(node->records[0]);
    }
    const double block = double((sizeof(EventRecord) + 16 + 15) / 16 * 16);
    std::printf("counted per record: record block %.0f + slots %.1f = %.0f B (sizeof(EventRecord) %zu)\n", block,
                double(slots) / events, block + double(slots) / events, sizeof(EventRecord));

    for (size_t rows : {size_t{10112}, size_t{20000}, events}) {
        const double start = Now();
        SendMessageW(mainState->eventList, LVM_SETITEMCOUNT, rows, LVSICF_NOSCROLL);
        const double set = Now() - start;
        UpdateWindow(mainState->eventList);
        std::printf("LVM_SETITEMCOUNT %zu: %.1f ms, then painting %.1f ms\n", rows, set * 1000,
                    (Now() - start - set) * 1000);
    }
    SendMessageW(mainState->eventList, LVM_SETITEMCOUNT, visibleRows.size(), LVSICF_NOSCROLL);

    // An idle tick with every record present: the loader waits, nothing new.
    drainNode = selectedNode;
    drainTimerRunning = true;
    node->endOfLog = false;  // as if the loader waited at a limit
    std::vector<double> idle;
    for (int i = 0; i < 50; ++i) {
        const double start = Now();
        OnDrainTimer(window_);
        idle.push_back(Now() - start);
    }
    node->endOfLog = true;
    KillTimer(window_, DrainTimer);
    drainTimerRunning = false;
    drainNode.reset();
    std::sort(idle.begin(), idle.end());
    std::printf("idle drain tick with %zu records present: median %.3f ms\n", allRecords.size(),
                idle[idle.size() / 2] * 1000);

    // F5 on the loaded channel: the old records go, a new load starts.
    {
        const double start = Now();
        SendMessageW(window_, WM_COMMAND, IDM_REFRESH, 0);
        const double refreshed = Now() - start;
        double listed = 0;
        longest = 0;
        PumpEachMessage([&] { return (listed = Now() - start, ListCount() >= 10112 && allRecords.size() >= 10112); },
                        60000, longest);
        std::printf("F5 with %zu records: handler %.0f ms, 10,112 rows listed again after %.0f ms, longest message "
                    "%.0f ms (%s)\n",
                    events, refreshed * 1000, listed * 1000, longest * 1000, Longest().c_str());
    }
}


INSTANTIATE_TEST_SUITE_P(Lines, LargeChannelBenchmark, testing::Values(DebugLines::ToTheSystem, DebugLines::Captured),
                         [](const testing::TestParamInfo<DebugLines>& info) {
                             return info.param == DebugLines::ToTheSystem ? std::string("LinesToTheSystem")
                                                                          : std::string("LinesCaptured");
                         });
}  // namespace

namespace {

// The loader thread alone on the same log, without the window: what the
// first page and the whole log cost in the loader and the service.
TEST(LoaderBenchmark, LargeChannelWithoutTheWindow) {
    if (!BenchmarkRequested()) GTEST_SKIP() << "set TARNWICK_BENCH_EVENTS or TARNWICK_BENCH_LOG to run the benchmark";
    std::printf("debug lines: to the system, as in tarnwick.exe\n");
    // Where the images lie, for a profile of this run (perf shows addresses
    // in Wine's PE images without their symbols).
    std::printf("images: benchmark at %p, wevtapi.dll at %p\n", static_cast<void*>(GetModuleHandleW(nullptr)),
                static_cast<void*>(GetModuleHandleW(L"wevtapi.dll")));
    const BusyCores busy;
    if (!std::filesystem::exists(testsupport::LogPath(L"Bench"))) {
        size_t events = 0;
        ASSERT_EQ(PrepareLog(events), "");
    }
    for (int run = 0; run < 2; ++run) {
        auto node = std::make_shared<EventNode>(L"Bench", L"Bench", NodeFlags::AdminChannelKind);
        const double t = Now();
        std::thread loader(RunLoader, nullptr, node);
        double first = 0;
        testsupport::PumpUntil([&] { return node->loadedCount >= 10112; }, 60000);
        first = Now() - t;
        RemoveLoadLimit(*node);
        // When each further 100,000 records were loaded: a pace that falls
        // as records accumulate points at the allocator.
        std::vector<double> marks;
        // The time the loader thread ran itself, beside the time it took (on a
        // busy machine the difference is mostly time it waited for a core),
        // read while it runs (an ended thread's times are not kept).
        const HANDLE loaderHandle = static_cast<HANDLE>(pthread_gethandle(loader.native_handle()));
        double ran = 0;
        testsupport::PumpUntil([&] {
            while (node->loadedCount >= (marks.size() + 1) * 100000) marks.push_back(Now() - t);
            ran = std::max(ran, ThreadCpu(loaderHandle));
            return node->endOfLog.load();
        }, 600000);
        const double all = Now() - t;
        std::printf("  each 100,000 (ms):");
        for (size_t i = 0; i < marks.size(); ++i) std::printf(" %.0f", (marks[i] - (i ? marks[i - 1] : first)) * 1000);
        std::printf("\n");
        loader.join();
        const uint64_t loaded = node->loadedCount.load();
        std::printf("loader alone, run %d: first 10,112 in %.0f ms, all %llu in %.2f s (%.2f us per record; the "
                    "loader thread ran %.2f s of them)\n",
                    run, first * 1000, (unsigned long long)loaded, all, all / double(loaded) * 1e6, ran);
        // Released here, as a reload releases them; the next run's records
        // then come from memory that held these.
        const double released = Now();
        node.reset();
        std::printf("  releasing them: %.0f ms\n", (Now() - released) * 1000);
    }
}

}  // namespace

namespace {

TEST(LoaderBenchmark, PiecesOfTheRecordPath) {
    if (!BenchmarkRequested()) GTEST_SKIP() << "set TARNWICK_BENCH_EVENTS or TARNWICK_BENCH_LOG to run the benchmark";
    const BusyCores busy;
    // The loader's two lines per batch, as it writes them: to the system as
    // in tarnwick.exe, then captured by a test's handler; and the system
    // calls alone.
    constexpr int kLines = 10000;
    const auto perLine = [&](const std::function<void()>& write) {
        const double start = Now();
        for (int i = 0; i < kLines; ++i) write();
        return (Now() - start) / kLines;
    };
    const std::wstring loop = L"\n\nInside thread Loop - i: 4242 - ret: 128 - loaded: 543104";
    const std::wstring loaded = L"Loaded 128 events to channel: Security";
    // The caller's share at the loader's pace (two lines, then about 100 us
    // of other work; the writer thread makes the system's calls meanwhile),
    // then lines written as fast as they can be until every one has been
    // handed to the system (the writer thread's pace).
    double toSystem = 0;
    for (int i = 0; i < kLines / 4; ++i) {
        const double start = Now();
        DebugLog(loop);
        DebugLog(loaded);
        const double end = Now();
        toSystem += end - start;
        while (Now() - end < 100e-6) {
        }
    }
    toSystem /= kLines / 2;
    double handedOver = 0;
    {
        const double start = Now();
        for (int i = 0; i < kLines; ++i) {
            DebugLog(loop);
            DebugLog(loaded);
        }
        FlushDebugLog();
        handedOver = (Now() - start) / (2 * kLines);
    }
    double captured = 0;
    {
        testsupport::DebugCapture capture;
        captured = perLine([&] {
            DebugLog(loop);
            DebugLog(loaded);
        }) / 2;
    }
    const std::wstring composed = ComposeDebugLine(GetCurrentThreadId(), loaded);
    const std::string composedA(composed.begin(), composed.end());
    const double wide = perLine([&] { OutputDebugStringW(composed.c_str()); });
    const double narrow = perLine([&] { OutputDebugStringA(composedA.c_str()); });
    const double compose = perLine([&] { ComposeDebugLine(GetCurrentThreadId(), loaded); });
    const double batches = 1000000.0 / 128;
    std::printf("DebugLog to the system: %.2f us per line on the writing thread, %.0f ms per 1,000,000 records "
                "(2 lines per 128); %.2f us per line at the writer thread's pace (%.0f ms); captured: %.2f us per line, "
                "%.0f ms\n",
                toSystem * 1e6, toSystem * 2 * batches * 1000, handedOver * 1e6, handedOver * 2 * batches * 1000,
                captured * 1e6, captured * 2 * batches * 1000);
    std::printf("  OutputDebugStringW alone %.2f us, OutputDebugStringA alone %.2f us, composing a line %.2f us; "
                "debugger present: %d\n",
                wide * 1e6, narrow * 1e6, compose * 1e6, IsDebuggerPresent() ? 1 : 0);
#ifdef TARNWICK_BENCH_RECORD_PIECES
    double t = Now();
    size_t sum = 0;
    for (uint64_t i = 0; i < 1000000; ++i) {
        wchar_t text[LocalDateTimeCapacity];
        sum += FormatLocalDateTime(133537248000000000ull + i * 10000000ull, text);
    }
    std::printf("FormatLocalDateTime: %.3f us per record (%zu)\n", (Now() - t), sum);
    std::vector<std::shared_ptr<const EventRecord>> kept;
    kept.reserve(1000000);
    const SharedText provider(L"Tarnwick-Test-Alpha");
    const SharedText source(L"Alpha");
    for (int round = 0; round < 2; ++round) {
        t = Now();
        for (uint64_t i = 0; i < 1000000; ++i) {
            EventRecord r;
            r.recordId = i;
            r.processIdText = L"4242";
            r.providerName = provider;
            r.dateTimeText = L"01/03/2024 14:05:09";
            r.sourceName = source;
            kept.push_back(MakeEventRecord(std::move(r)));
        }
        const double made = Now() - t;
        t = Now();
        TextFilter filter(L"alpha");
        size_t matched = 0;
        for (const auto& r : kept) matched += filter.Matches(*r);
        const double filtered = Now() - t;
        t = Now();
        kept.clear();
        std::printf("round %d: record making %.3f us, filtering %.3f us (%zu), releasing %.3f us per record\n", round,
                    made, filtered, matched, Now() - t);
    }
#endif
}

}  // namespace

#ifdef TARNWICK_BENCH_RECORD_PIECES
namespace {

// What setting the list's row count costs by itself, repeated so that a
// profiler sees it: rows from 10,000 to 1,000,000 records made in memory.
// TARNWICK_BENCH_ITEMCOUNT is the number of repeats.
TEST_F(LoadBenchmark, ListRowCountAlone) {
    if (!std::getenv("TARNWICK_BENCH_ITEMCOUNT")) GTEST_SKIP() << "set TARNWICK_BENCH_ITEMCOUNT to run it";
    OpenWindow();
    MoveWindow(window_, 0, 0, 1280, 800, TRUE);
    testsupport::PumpFor(200);
    const SharedText provider(L"Tarnwick-Test-Alpha");
    for (uint64_t i = 0; i < 1000000; ++i) {
        EventRecord r;
        r.recordId = 1000000 - i;
        r.level = static_cast<uint8_t>(i % 5);
        r.processIdText = L"4242";
        r.providerName = provider;
        r.dateTimeText = L"01/03/2024 14:05:09";
        r.sourceName = L"Alpha";
        allRecords.push_back(MakeEventRecord(std::move(r)));
        visibleRows.push_back(static_cast<uint32_t>(i));
    }
    filteredCount = static_cast<uint32_t>(allRecords.size());
    // TARNWICK_BENCH_LISTSTYLE adds window styles to the list (0x2000,
    // LVS_NOSCROLL, shows what the scroll bar's update costs).
    if (const char* style = std::getenv("TARNWICK_BENCH_LISTSTYLE")) {
        const LONG_PTR old = GetWindowLongPtrW(mainState->eventList, GWL_STYLE);
        SetWindowLongPtrW(mainState->eventList, GWL_STYLE, old | std::strtol(style, nullptr, 0));
        std::printf("list style %llx\n", (unsigned long long)GetWindowLongPtrW(mainState->eventList, GWL_STYLE));
    }
    const BusyCores busy;
    const int repeats = std::atoi(std::getenv("TARNWICK_BENCH_ITEMCOUNT"));
    for (UINT flags : {UINT(LVSICF_NOSCROLL), UINT(LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL)}) {
        for (size_t rows : {size_t{10112}, size_t{1000000}}) {
            double set = 0, painted = 0, cpu = 0;
            for (int i = 0; i < std::max(repeats, 1); ++i) {
                const double start = Now();
                const double cpuStart = ThreadCpu();
                SendMessageW(mainState->eventList, LVM_SETITEMCOUNT, rows + (i % 2), flags);
                cpu += ThreadCpu() - cpuStart;
                set += Now() - start;
                const double paint = Now();
                UpdateWindow(mainState->eventList);
                painted += Now() - paint;
            }
            std::printf("LVM_SETITEMCOUNT %zu flags %u: %.2f ms (thread's own time %.2f ms), then painting %.2f ms\n",
                        rows, flags, set / std::max(repeats, 1) * 1000, cpu / std::max(repeats, 1) * 1000,
                        painted / std::max(repeats, 1) * 1000);
        }
    }
    ClearRecordStore();
}

}  // namespace
#endif
