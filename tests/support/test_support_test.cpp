// The test helpers themselves: a debug line reaches the capture intact, and a
// window made under Wine's X driver receives a posted message.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/debug_capture.h"
#include "tests/support/pump.h"

using testsupport::DebugCapture;

TEST(DebugCapture, SeesNarrowAndWideLinesFromAnyThread) {
    DebugCapture capture;
    OutputDebugStringA("narrow line\n");
    OutputDebugStringW(L"wide line \u00e4\n");
    std::thread([] { OutputDebugStringA("from a worker\n"); }).join();
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "narrow line\n");
    EXPECT_EQ(lines[2], "from a worker\n");
    EXPECT_NE(lines[1].find("wide line"), std::string::npos);
}

// A fixture's capture lives through the whole test; a test body may open a
// capture of its own for a few lines.  The inner one takes the lines while it
// lives, and the outer one captures again once it ends.
TEST(DebugCapture, NestedCaptureHandsTheLinesBackWhenItEnds) {
    DebugCapture outer;
    OutputDebugStringA("before\n");
    {
        DebugCapture inner;
        OutputDebugStringA("inside\n");
        EXPECT_EQ(inner.Lines(), std::vector<std::string>{"inside\n"});
    }
    OutputDebugStringA("after\n");
    EXPECT_EQ(outer.Lines(), (std::vector<std::string>{"before\n", "after\n"}));
}

// Suspended, a capture leaves the lines on the system's path: a handler at
// the end of the chain (which sees what no earlier handler took) gets them,
// and the capture does not; resumed, it takes them again.
TEST(DebugCapture, SuspendedCaptureLeavesTheLinesToTheSystem) {
    static std::atomic<int> reachedSystem{0};
    void* last = AddVectoredExceptionHandler(0, [](EXCEPTION_POINTERS* info) -> LONG {
        if (info->ExceptionRecord->ExceptionCode == 0x40010006) ++reachedSystem;  // DBG_PRINTEXCEPTION_C
        return EXCEPTION_CONTINUE_SEARCH;
    });
    DebugCapture capture;
    OutputDebugStringA("captured\n");
    EXPECT_EQ(reachedSystem.load(), 0);
    capture.Suspend();
    OutputDebugStringA("to the system\n");
    OutputDebugStringW(L"wide, to the system\n");
    EXPECT_EQ(reachedSystem.load(), 2);
    capture.Resume();
    OutputDebugStringA("captured again\n");
    EXPECT_EQ(reachedSystem.load(), 2);
    RemoveVectoredExceptionHandler(last);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"captured\n", "captured again\n"}));
}

TEST(PumpUntil, ReturnsWhenAPostedMessageArrives) {
    WNDCLASSW wc{};
    static bool got = false;
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_USER + 7) got = true;
        return DefWindowProcW(h, m, w, l);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PumpProbe";
    ASSERT_TRUE(RegisterClassW(&wc));
    HWND hwnd = CreateWindowW(L"PumpProbe", L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                              wc.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr);
    std::thread([hwnd] { PostMessageW(hwnd, WM_USER + 7, 0, 0); }).detach();
    EXPECT_TRUE(testsupport::PumpUntil([] { return got; }, 10000));
    DestroyWindow(hwnd);
}
