// Benchmark, not a timed test: showing a channel of 1,000,000 events in the
// real main window under Wine.  Skipped unless TARNWICK_BENCH_EVENTS is set
// (to the number of events; 1 means the default 1,000,000):
//
//   TARNWICK_BENCH_EVENTS=1 cmake/wine-run.sh build/win64/tests/events/load_benchmark_test.exe
//
// Prints: the time from the tree selection to the list showing its first
// page (10,112 rows), the time to load the rest once the limit is lifted, the
// process's memory per loaded record, and what drain ticks cost with up to a
// million records present.  The drain ticks are driven by hand (the real
// timer is killed) so that each one can be timed.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <tuple>
#include <vector>

#include "events/channel_worker.h"
#include "events/record_rendering.h"
#include "foundation/debug_log.h"
#include "tests/events/event_window.h"
#include "tests/support/test_logs.h"

using eventstest::ListCount;

namespace {

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
    return counters.PrivateUsage;
}

size_t WorkingSet() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.WorkingSetSize;
}

class LoadBenchmark : public eventstest::EventWindowTest {};

TEST_F(LoadBenchmark, MillionEventChannel) {
    const char* setting = std::getenv("TARNWICK_BENCH_EVENTS");
    if (!setting) GTEST_SKIP() << "set TARNWICK_BENCH_EVENTS to run the benchmark";
    size_t events = std::strtoull(setting, nullptr, 10);
    if (events <= 1) events = 1000000;

    double t = Now();
    ASSERT_EQ(testsupport::WriteVariedLog(L"Bench", events), "");
    std::printf("wrote %zu events in %.1f s (%.0f MB)\n", events, Now() - t,
                double(std::filesystem::file_size(testsupport::LogPath(L"Bench"))) / 1e6);
    OpenWindow();
    MoveWindow(window_, 0, 0, 1280, 800, TRUE);
    testsupport::PumpFor(200);
    const size_t privateBefore = PrivateBytes();
    const size_t workingBefore = WorkingSet();

    // Selection to the first page on screen.
    t = Now();
    auto node = Select(L"Bench");
    const double selected = Now() - t;
    double firstBatch = 0, firstLimit = 0, firstRows = 0;
    std::vector<std::tuple<double, uint64_t, size_t, size_t>> timeline;
    // Checked after every message (a pump that empties the queue first would
    // see the rows only after whatever else was queued behind them).
    auto pumpEachMessage = [&](const std::function<bool()>& done, DWORD timeoutMs) {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        while (!done()) {
            if (GetTickCount64() > deadline) return false;
            MSG msg;
            if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (!TranslateAcceleratorW(window_, accel_, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            } else {
                MsgWaitForMultipleObjectsEx(0, nullptr, 1, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            }
        }
        return true;
    };
    ASSERT_TRUE(pumpEachMessage([&] {
        if (std::getenv("TARNWICK_BENCH_TIMELINE")) {
            timeline.emplace_back(Now() - t, node->loadedCount.load(), allRecords.size(), ListCount());
            if (std::getenv("TARNWICK_BENCH_MANUAL")) {
                KillTimer(window_, DrainTimer);
                const double s0 = Now();
                OnDrainTimer(window_);
                timeline.emplace_back(Now() - t, uint64_t(1000000 * (Now() - s0)), allRecords.size(), ListCount());
                testsupport::PumpFor(10);
            }
        }
        if (!firstBatch && node->loadedCount >= 128) firstBatch = Now() - t;
        if (!firstLimit && node->loadedCount >= 10112) firstLimit = Now() - t;
        if (!firstRows && ListCount() > 0) firstRows = Now() - t;
        return ListCount() >= 10112;
    }, 60000));
    UpdateWindow(mainState->eventList);
    const double firstPage = Now() - t;
    for (auto& [at, loaded, drained, listed] : timeline)
        std::printf("  %6.1f ms loaded %llu drained %zu listed %zu\n", at * 1000, (unsigned long long)loaded, drained, listed);
    std::printf("selection -> first %zu rows listed: %.0f ms (selection handler %.0f ms, first batch loaded %.0f ms, "
                "10,112 loaded %.0f ms, first rows on screen %.0f ms)\n",
                ListCount(), firstPage * 1000, selected * 1000, firstBatch * 1000, firstLimit * 1000, firstRows * 1000);

    // Drive the drain by hand from here, timing every tick.
    KillTimer(window_, DrainTimer);
    std::vector<std::pair<size_t, double>> ticks;  // records present after, seconds
    auto tick = [&] {
        const double start = Now();
        OnDrainTimer(window_);
        ticks.emplace_back(allRecords.size(), Now() - start);
    };

    // The whole channel once the limit is lifted.
    t = Now();
    RemoveLoadLimit(*node);
    while (drainTimerRunning) {
        tick();
        testsupport::PumpFor(50);
    }
    const double fullLoad = Now() - t;
    ASSERT_EQ(allRecords.size(), events);
    ASSERT_EQ(ListCount(), events);
    std::printf("limit lifted -> all %zu rows listed: %.2f s\n", events, fullLoad);

    double worst = 0, sum = 0;
    for (auto& [present, seconds] : ticks) {
        worst = std::max(worst, seconds);
        sum += seconds;
    }
    std::printf("drain ticks while loading: %zu, mean %.2f ms, worst %.2f ms, last (1M present, final count) %.2f ms\n",
                ticks.size(), sum / ticks.size() * 1000, worst * 1000, ticks.back().second * 1000);

    // An idle tick with every record present: the loader waits, nothing new.
    drainNode = selectedNode;
    drainTimerRunning = true;
    node->endOfLog = false;  // as if the loader waited at a limit
    ticks.clear();
    for (int i = 0; i < 50; ++i) tick();
    node->endOfLog = true;
    std::sort(ticks.begin(), ticks.end(), [](auto& a, auto& b) { return a.second < b.second; });
    std::printf("idle drain tick with %zu records present: median %.3f ms\n", allRecords.size(),
                ticks[ticks.size() / 2].second * 1000);
    drainTimerRunning = false;
    drainNode.reset();

    for (size_t rows : {size_t{10112}, size_t{20000}, events}) {
        const double start = Now();
        SendMessageW(mainState->eventList, LVM_SETITEMCOUNT, rows, LVSICF_NOSCROLL);
        const double set = Now() - start;
        UpdateWindow(mainState->eventList);
        std::printf("LVM_SETITEMCOUNT %zu: %.1f ms, then painting %.1f ms\n", rows, set * 1000, (Now() - start - set) * 1000);
    }
    const size_t privateAfter = PrivateBytes();
    const size_t workingAfter = WorkingSet();
    std::printf("memory per record: private %.0f bytes, working set %.0f bytes\n",
                double(privateAfter - privateBefore) / double(events), double(workingAfter - workingBefore) / double(events));
    // The program's own share, counted: each record with its shared count in
    // one block, the heap parts of its texts, and the pointer and index slots
    // that hold it (the channel's records, allRecords, visibleRows).
    size_t texts = 0;
    auto heapPart = [](const std::wstring& s) {
        return s.capacity() > 7 ? (s.capacity() + 1) * sizeof(wchar_t) : size_t{0};
    };
    for (const auto& r : allRecords) texts += heapPart(r->processIdText) + heapPart(r->dateTimeText) + heapPart(r->sourceName);
    size_t slots = allRecords.capacity() * sizeof(allRecords[0]) + visibleRows.capacity() * sizeof(uint32_t);
    {
        std::lock_guard<std::mutex> lock(node->recordsMutex);
        slots += node->records.capacity() * sizeof(node->records[0]);
    }
    const double block = double(sizeof(EventRecord) + 16);
    std::printf("counted per record: record block %.0f + texts %.1f + slots %.1f = %.0f bytes (before allocator overhead)\n",
                block, double(texts) / events, double(slots) / events, block + double(texts + slots) / events);
    std::printf("sizeof(EventRecord) %zu\n", sizeof(EventRecord));
}

}  // namespace

namespace {

// The loader thread alone on the same log, without the window: what the
// first page and the whole log cost in the loader and the service.
TEST(LoaderBenchmark, MillionEventChannelWithoutTheWindow) {
    const char* setting = std::getenv("TARNWICK_BENCH_EVENTS");
    if (!setting) GTEST_SKIP() << "set TARNWICK_BENCH_EVENTS to run the benchmark";
    size_t events = std::strtoull(setting, nullptr, 10);
    if (events <= 1) events = 1000000;
    if (!std::filesystem::exists(testsupport::LogPath(L"Bench"))) {
        ASSERT_EQ(testsupport::WriteVariedLog(L"Bench", events), "");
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
        testsupport::PumpUntil([&] {
            while (node->loadedCount >= (marks.size() + 1) * 100000) marks.push_back(Now() - t);
            return node->endOfLog.load();
        }, 120000);
        const double all = Now() - t;
        std::printf("  each 100,000 (ms):");
        for (size_t i = 0; i < marks.size(); ++i) std::printf(" %.0f", (marks[i] - (i ? marks[i - 1] : first)) * 1000);
        std::printf("\n");
        loader.join();
        std::printf("loader alone, run %d: first 10,112 in %.0f ms, all %llu in %.2f s\n", run, first * 1000,
                    (unsigned long long)node->loadedCount.load(), all);
    }
}

}  // namespace

namespace {

TEST(LoaderBenchmark, PiecesOfTheRecordPath) {
    if (!std::getenv("TARNWICK_BENCH_EVENTS")) GTEST_SKIP() << "set TARNWICK_BENCH_EVENTS to run the benchmark";
    double t = Now();
    for (int i = 0; i < 10000; ++i) DebugLog(L"Loaded 128 events to channel: Bench");
    std::printf("DebugLog: %.1f us per line\n", (Now() - t) / 10000 * 1e6);
    t = Now();
    size_t sum = 0;
    for (uint64_t i = 0; i < 1000000; ++i) sum += FormatLocalDateTime(133537248000000000ull + i * 10000000ull).size();
    std::printf("FormatLocalDateTime: %.3f us per record (%zu)\n", (Now() - t), sum);
    t = Now();
    for (uint64_t i = 0; i < 1000000; ++i) {
        EventRecord r;
        r.recordId = i;
        r.processIdText = std::to_wstring(4000 + i % 7);
        SetProviderName(r, L"Tarnwick-Test-Alpha");
        r.dateTimeText = L"01/03/2024 14:05:09";
        r.sourceName = ShortSourceName(L"Tarnwick-Test-Alpha");
        sum += MakeEventRecord(std::move(r))->recordId;
    }
    std::printf("record making: %.3f us per record (%zu)\n", (Now() - t), sum);
    t = Now();
    for (uint64_t i = 0; i < 1000000; ++i) sum += std::to_wstring(4000 + i % 7).size();
    std::printf("std::to_wstring of a process id: %.3f us (%zu)\n", (Now() - t), sum);
    t = Now();
    for (uint64_t i = 0; i < 1000000; ++i) sum += MakeEventRecord(EventRecord{})->recordId;
    std::printf("an empty record made and released: %.3f us (%zu)\n", (Now() - t), sum);
    t = Now();
    for (uint64_t i = 0; i < 1000000; ++i) sum += std::wstring(L"01/03/2024 14:05:09").size();
    std::printf("a date text made and released: %.3f us (%zu)\n", (Now() - t), sum);
}

}  // namespace
