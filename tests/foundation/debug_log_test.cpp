#include "foundation/debug_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/debug_capture.h"

namespace {

TEST(DebugLogLayout, ThreadIdIsRightAlignedInSixCharacters) {
    EXPECT_EQ(ComposeDebugLine(7, L"T"), L"[Thread      7] => T\n");
    EXPECT_EQ(ComposeDebugLine(4242, L"T"), L"[Thread   4242] => T\n");
    EXPECT_EQ(ComposeDebugLine(123456, L"T"), L"[Thread 123456] => T\n");
    EXPECT_EQ(ComposeDebugLine(1234567, L"T"), L"[Thread 1234567] => T\n");
    EXPECT_EQ(ComposeDebugLineA(7, "T"), "[Thread      7] => T\n");
    EXPECT_EQ(ComposeDebugLineA(1234567, "T"), "[Thread 1234567] => T\n");
}

TEST(DebugLogLayout, CallerTextIsKeptAsItIs) {
    // The loader's pass line starts with two line feeds: the prefix stands alone.
    EXPECT_EQ(ComposeDebugLine(4242, L"\n\nInside thread Loop - i: 1"), L"[Thread   4242] => \n\nInside thread Loop - i: 1\n");
    // A text that ends with a line feed gives an empty line after it.
    EXPECT_EQ(ComposeDebugLine(4242, L"done\n"), L"[Thread   4242] => done\n\n");
    EXPECT_EQ(ComposeDebugLine(4242, L""), L"[Thread   4242] => \n");
    // Digits in the text are not touched by the stream's formatting.
    EXPECT_EQ(ComposeDebugLineA(1, "100%"), "[Thread      1] => 100%\n");
}

TEST(DebugLog, ReachesTheDebuggerOutputAsOneLine) {
    testsupport::DebugCapture capture;
    DebugLog(L"Refreshing Application");
    DebugLogA("std::bad_alloc");
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::wstring wide = ComposeDebugLine(GetCurrentThreadId(), L"Refreshing Application");
    EXPECT_EQ(lines[0], std::string(wide.begin(), wide.end()));
    EXPECT_EQ(lines[1], ComposeDebugLineA(GetCurrentThreadId(), "std::bad_alloc"));
}

TEST(DebugLog, LinesOfConcurrentThreadsNeverMix) {
    testsupport::DebugCapture capture;
    constexpr int threads = 8, perThread = 200;
    std::vector<std::thread> workers;
    std::vector<DWORD> ids(threads);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, &ids] {
            ids[t] = GetCurrentThreadId();
            for (int i = 0; i < perThread; ++i) DebugLog(L"worker " + std::to_wstring(t) + L" line " + std::to_wstring(i));
        });
    for (auto& w : workers) w.join();
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), size_t(threads * perThread));
    std::vector<int> next(threads, 0);
    for (const auto& line : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(testsupport::LineText(line).c_str(), "worker %d line %d", &t, &i), 2) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, threads);
        // Each thread's lines arrive whole, in its own order, under its own id.
        EXPECT_EQ(i, next[t]++);
        const std::wstring expected =
            ComposeDebugLine(ids[t], L"worker " + std::to_wstring(t) + L" line " + std::to_wstring(i));
        EXPECT_EQ(line, std::string(expected.begin(), expected.end()));
    }
}

// Without a debugger the system looks for an output monitor on every line
// (a wineserver round trip under Wine): the call is made on the log's own
// writer thread, and the caller goes on while the system handles its line.
// Held here in the system's call for the first line (a handler that waits),
// the caller still writes a second; both then arrive, in order.
TEST(DebugLog, CallerDoesNotWaitForTheSystem) {
    struct Seen {
        HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::mutex mutex;
        std::vector<std::string> lines;
        DWORD thread = 0;
    };
    static Seen* seen = nullptr;
    Seen state;
    seen = &state;
    void* handler = AddVectoredExceptionHandler(1, [](EXCEPTION_POINTERS* info) -> LONG {
        const EXCEPTION_RECORD* record = info->ExceptionRecord;
        if (record->ExceptionCode != 0x40010006 || record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
        {
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->thread = GetCurrentThreadId();
            seen->lines.emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
        }
        SetEvent(seen->entered);
        WaitForSingleObject(seen->release, 10000);  // a guard: the test releases it at once
        return EXCEPTION_CONTINUE_EXECUTION;
    });
    ASSERT_FALSE(IsDebuggerPresent());
    DebugLog(L"first");
    ASSERT_EQ(WaitForSingleObject(state.entered, 10000), WAIT_OBJECT_0);
    DebugLog(L"second");  // returns while the first is still in the system's hands
    DWORD systemThread = 0;
    size_t linesMeanwhile = 0;
    {
        // Read under the lock, checked outside it (a failure's report may
        // itself reach the handler).
        std::lock_guard<std::mutex> lock(state.mutex);
        systemThread = state.thread;
        linesMeanwhile = state.lines.size();
    }
    SetEvent(state.release);
    EXPECT_NE(systemThread, GetCurrentThreadId());
    EXPECT_EQ(linesMeanwhile, 1u);
    FlushDebugLog();
    RemoveVectoredExceptionHandler(handler);
    const std::wstring first = ComposeDebugLine(GetCurrentThreadId(), L"first");
    const std::wstring second = ComposeDebugLine(GetCurrentThreadId(), L"second");
    EXPECT_EQ(state.lines, (std::vector<std::string>{std::string(first.begin(), first.end()),
                                                     std::string(second.begin(), second.end())}));
    CloseHandle(state.entered);
    CloseHandle(state.release);
    seen = nullptr;
}

}  // namespace
