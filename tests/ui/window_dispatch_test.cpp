// The main window's message loop and dispatch: timers, commands and the
// accelerators, driven through the program's own loop.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/debug_capture.h"
#include "tests/ui/window_fixture.h"

namespace {

std::vector<UINT> commandsSeen;

LRESULT CALLBACK RecordCommands(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_COMMAND) commandsSeen.push_back(LOWORD(wParam));
    return DefSubclassProc(window, message, wParam, lParam);
}

class DispatchTest : public windowtest::MainWindowTest {
protected:
    void SetUp() override { commandsSeen.clear(); }
};

TEST_F(DispatchTest, NewEventsTimerRunsFromCreation) {
    ASSERT_TRUE(Create());
    EXPECT_TRUE(KillTimer(window_, NewEventsTimer));
    EXPECT_FALSE(KillTimer(window_, DrainTimer));  // started only by a load
    EXPECT_FALSE(KillTimer(window_, ApplyFiltersTimer));
}

TEST_F(DispatchTest, FilterEditChangesArmTheFilterTimer) {
    ASSERT_TRUE(Create());
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(40006, EN_SETFOCUS), reinterpret_cast<LPARAM>(mainState->filterEdit));
    EXPECT_FALSE(KillTimer(window_, FilterTextTimer));
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(40006, EN_CHANGE), reinterpret_cast<LPARAM>(mainState->filterEdit));
    EXPECT_TRUE(KillTimer(window_, FilterTextTimer));
    // Typing in the real edit control reaches the main window through the tool bar.
    SetWindowTextW(mainState->filterEdit, L"abc");
    EXPECT_TRUE(KillTimer(window_, FilterTextTimer));
}

TEST_F(DispatchTest, UnknownTimersNotificationsAndMessagesAfterShutdownAreIgnored) {
    ASSERT_TRUE(Create());
    EXPECT_EQ(SendMessageW(window_, WM_TIMER, 77, 0), 0);
    NMHDR stray{reinterpret_cast<HWND>(0x1234), 1, 0};
    EXPECT_EQ(SendMessageW(window_, WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&stray)), 0);
    // Sources commands do nothing while no channel is shown.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(1116, BN_CLICKED), 0);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(1114, EN_CHANGE), 0);
    EXPECT_EQ(shownNode, nullptr);
}

// F5 pressed while the tree view has the focus still reaches the main window:
// the loop translates accelerators against the main window.
TEST_F(DispatchTest, AcceleratorsWorkWhicheverChildHasTheFocus) {
    testsupport::DebugCapture capture;
    ASSERT_TRUE(Create());
    ASSERT_TRUE(WaitTreeShown());
    ASSERT_TRUE(SetWindowSubclass(window_, RecordCommands, 1, 0));
    SetFocus(mainState->treeView);
    ASSERT_EQ(GetFocus(), mainState->treeView);
    HACCEL accelerators = LoadMainAccelerators(windowtest::Instance());
    ASSERT_TRUE(accelerators);

    PostMessageW(mainState->treeView, WM_KEYDOWN, VK_F5, 0x003F0001);
    PostMessageW(mainState->treeView, WM_KEYUP, VK_F5, 0xC03F0001);
    // Exit, through the same loop; it ends with the quit message.
    PostMessageW(window_, WM_COMMAND, MAKEWPARAM(105, 0), 0);
    EXPECT_EQ(RunMessageLoop(window_, accelerators), 0);
    EXPECT_FALSE(IsWindow(window_));
    ASSERT_GE(commandsSeen.size(), 2u);
    EXPECT_EQ(commandsSeen[0], 32773u);  // Refresh; nothing selected, so it does nothing
    EXPECT_EQ(commandsSeen.back(), 105u);
    EXPECT_FALSE(capture.Contains("Refreshing"));
}

}  // namespace
