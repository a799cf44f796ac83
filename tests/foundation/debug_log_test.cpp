#include "foundation/debug_log.h"

#include <windows.h>

#include <gtest/gtest.h>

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

}  // namespace
