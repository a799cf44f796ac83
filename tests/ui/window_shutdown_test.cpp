// Closing the real main window: the tree builder is waited for, and the
// builder's completion message after shut-down began changes nothing.
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <string>

#include "foundation/handles.h"
#include "tests/support/debug_capture.h"
#include "tests/ui/window_fixture.h"

namespace {

// Holds the tree-building thread at its first diagnostics line until the test
// opens the gate, so the window can be closed while the tree is being built.
// The line reaches us as the debugger-output exception on the builder thread:
// the gate marks the process as debugged, so that lines are handed to the
// system by the thread that writes them, as when a debugger is attached
// (otherwise the log's writer thread hands them over).
class BuilderGate {
public:
    BuilderGate() : reached_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), open_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        active_ = this;
        handler_ = AddVectoredExceptionHandler(1, OnException);
        wasDebugged_ = NtCurrentTeb()->ProcessEnvironmentBlock->BeingDebugged;
        NtCurrentTeb()->ProcessEnvironmentBlock->BeingDebugged = TRUE;
    }
    ~BuilderGate() {
        Open();
        NtCurrentTeb()->ProcessEnvironmentBlock->BeingDebugged = wasDebugged_;
        RemoveVectoredExceptionHandler(handler_);
        active_ = nullptr;
    }
    bool WaitUntilHeld() { return WaitForSingleObject(reached_.get(), 30000) == WAIT_OBJECT_0; }
    void Open() { SetEvent(open_.get()); }

private:
    static LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
        const EXCEPTION_RECORD* rec = info->ExceptionRecord;
        BuilderGate* gate = active_;
        if (!gate || rec->ExceptionCode != 0x40010006 || rec->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
        const std::string text(reinterpret_cast<const char*>(rec->ExceptionInformation[1]));
        if (text.find("BuildChannlesTree starting...") != std::string::npos) {
            SetEvent(gate->reached_.get());
            // Bounded, so a broken test cannot hang the run.
            WaitForSingleObject(gate->open_.get(), 30000);
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }

    KernelHandle reached_, open_;
    void* handler_ = nullptr;
    BYTE wasDebugged_ = FALSE;
    static inline std::atomic<BuilderGate*> active_{nullptr};
};

// What the main window went through while it was being destroyed.
struct DestroyObservation {
    testsupport::DebugCapture* capture = nullptr;
    BuilderGate* gate = nullptr;
    HWND treeView = nullptr;
    bool sawDestroy = false;
    bool completedBeforeDestroy = true;
    bool completedAfterDestroy = false;
    bool stateGone = false;
    LRESULT lateTreeItems = -1;
    bool lateMessageLogged = true;
};

LRESULT CALLBACK WatchDestroy(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR ref) {
    if (message != WM_DESTROY) return DefSubclassProc(window, message, wParam, lParam);
    auto& seen = *reinterpret_cast<DestroyObservation*>(ref);
    seen.sawDestroy = true;
    seen.completedBeforeDestroy = seen.capture->Contains("BuildChannlesTree completed.");
    seen.gate->Open();  // the builder goes on while WM_DESTROY waits for it
    const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
    seen.completedAfterDestroy = seen.capture->Contains("BuildChannlesTree completed.");
    seen.stateGone = mainState == nullptr && countThreads.empty();
    // The completion message arriving now must not touch the tree view,
    // which still exists until the children are destroyed.
    SendMessageW(window, WM_TREE_BUILT, 0, 0);
    SendMessageW(window, WM_RECORD_COUNT, 5, 0);
    seen.lateTreeItems = SendMessageW(seen.treeView, TVM_GETCOUNT, 0, 0);
    seen.lateMessageLogged = seen.capture->Contains("Got BuildChannlesTree completion");
    return result;
}

class ShutdownTest : public windowtest::MainWindowTest {};

TEST_F(ShutdownTest, ClosingWhileTheTreeIsBuiltWaitsForTheBuilder) {
    testsupport::DebugCapture capture;
    BuilderGate gate;
    ASSERT_TRUE(Create());
    ASSERT_TRUE(gate.WaitUntilHeld()) << "the builder thread never started";

    DestroyObservation seen;
    seen.capture = &capture;
    seen.gate = &gate;
    seen.treeView = mainState->treeView;
    ASSERT_TRUE(SetWindowSubclass(window_, WatchDestroy, 1, reinterpret_cast<DWORD_PTR>(&seen)));
    ASSERT_TRUE(DestroyWindow(window_));

    EXPECT_TRUE(seen.sawDestroy);
    EXPECT_FALSE(seen.completedBeforeDestroy);  // the builder was really still running
    EXPECT_TRUE(seen.completedAfterDestroy);    // and WM_DESTROY waited for it
    EXPECT_TRUE(seen.stateGone);
    EXPECT_EQ(seen.lateTreeItems, 0);
    EXPECT_FALSE(seen.lateMessageLogged);

    // The builder's own posted completion finds no window.
    testsupport::PumpUntil([] { return true; }, 200);
    EXPECT_FALSE(capture.Contains("Got BuildChannlesTree completion"));
    EXPECT_EQ(mainState, nullptr);
    EXPECT_EQ(mainWindow, nullptr);
}

TEST_F(ShutdownTest, ExitCommandDestroysTheWindowAndPostsQuit) {
    testsupport::DebugCapture capture;
    ASSERT_TRUE(Create());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return capture.Contains("Got BuildChannlesTree completion"); }));
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(105, 0), 0);
    EXPECT_FALSE(IsWindow(window_));
    EXPECT_EQ(mainState, nullptr);
    EXPECT_TRUE(countThreads.empty());
    MSG msg{};
    bool quit = false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == WM_QUIT) {
            quit = true;
            EXPECT_EQ(msg.wParam, 0u);
        }
    EXPECT_TRUE(quit);

    // A second window in the same process starts afresh.
    capture.Clear();
    ASSERT_TRUE(Create());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return capture.Contains("Got BuildChannlesTree completion"); }));
    EXPECT_EQ(SendMessageW(mainState->treeView, TVM_GETCOUNT, 0, 0), 3);
}

}  // namespace
