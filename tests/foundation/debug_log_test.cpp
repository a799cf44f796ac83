#include "foundation/debug_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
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

// An output monitor as the system's own protocol has it: a 4 KB section with
// the writer's process id and the line, and two events to take turns.
class OutputMonitor {
public:
    OutputMonitor() {
        section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
        bufferReady_ = CreateEventW(nullptr, FALSE, TRUE, L"DBWIN_BUFFER_READY");
        dataReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
        view_ = section_ ? static_cast<const char*>(MapViewOfFile(section_, FILE_MAP_READ, 0, 0, 0)) : nullptr;
        reader_ = std::thread([this] {
            while (!stop_) {
                if (WaitForSingleObject(dataReady_, 20) != WAIT_OBJECT_0) continue;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    DWORD pid = 0;
                    std::memcpy(&pid, view_, sizeof pid);
                    if (pid == GetCurrentProcessId()) lines_.emplace_back(view_ + sizeof pid);
                }
                SetEvent(bufferReady_);
            }
        });
    }
    ~OutputMonitor() {
        stop_ = true;
        reader_.join();
        if (view_) UnmapViewOfFile(view_);
        for (HANDLE h : {section_, bufferReady_, dataReady_})
            if (h) CloseHandle(h);
    }
    bool Ready() const { return section_ && bufferReady_ && dataReady_ && view_; }
    // The lines heard once count of them have arrived (or after 10 s).
    std::vector<std::string> Heard(size_t count) {
        for (int waited = 0; waited < 10000; waited += 10) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (lines_.size() >= count) return lines_;
            }
            Sleep(10);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    HANDLE section_ = nullptr, bufferReady_ = nullptr, dataReady_ = nullptr;
    const char* view_ = nullptr;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread reader_;
};

// Without a debugger the lines go to an output monitor when one listens.  The
// writer looks for one per batch of lines, not once: a monitor started while
// the program runs hears every line from then on, wide and narrow, in order,
// and none of those written before it started.
TEST(DebugLog, AMonitorStartedLaterHearsEveryLineFromThenOn) {
    ASSERT_FALSE(IsDebuggerPresent());
    DebugLog(L"before the monitor");
    FlushDebugLog();
    std::vector<std::string> expected;
    {
        OutputMonitor monitor;
        ASSERT_TRUE(monitor.Ready());
        for (int i = 0; i < 50; ++i) {
            const std::wstring text = L"heard " + std::to_wstring(i);
            if (i % 10 == 9) {
                DebugLogA("narrow " + std::to_string(i));
                expected.push_back(ComposeDebugLineA(GetCurrentThreadId(), "narrow " + std::to_string(i)));
            } else {
                DebugLog(text);
                const std::wstring line = ComposeDebugLine(GetCurrentThreadId(), text);
                expected.emplace_back(line.begin(), line.end());
            }
        }
        FlushDebugLog();
        EXPECT_EQ(monitor.Heard(expected.size()), expected);
    }
    // With the monitor gone the lines are dropped again, and nothing waits.
    DebugLog(L"after the monitor");
    FlushDebugLog();
}
