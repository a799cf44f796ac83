// The real main window under Wine, created in the test process as the entry
// point creates it, for the tests that drive it over logs they write: open
// it, wait for the channel tree, find tree items, pump until a condition
// holds, read its controls.  Header only: it drives tarnwick_core, which the
// GUI test folders link and tarnwick_test_support does not.
//
// Logs are written before the window opens (the channel tree is read when it
// is created); everything is waited for by pumping messages until it holds.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "channels/channels_tree.h"
#include "channels/event_node.h"
#include "tests/support/debug_capture.h"
#include "tests/support/pump.h"
#include "ui/app_state.h"
#include "ui/main_window.h"

namespace testsupport {

// Generous: the stand-in reads real files and Wine is slower than Windows.
constexpr DWORD kWindowWaitMs = 30000;

inline std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

// The status bar's count part.
inline std::wstring StatusText() {
    if (!mainState) return {};
    const LRESULT info = SendMessageW(mainState->statusBar, SB_GETTEXTLENGTHW, 1, 0);
    std::wstring text(LOWORD(info) + 1, L'\0');
    SendMessageW(mainState->statusBar, SB_GETTEXTW, 1, reinterpret_cast<LPARAM>(text.data()));
    text.resize(LOWORD(info));
    return text;
}

// Rows the event list shows.
inline size_t ListCount() {
    return static_cast<size_t>(SendMessageW(mainState->eventList, LVM_GETITEMCOUNT, 0, 0));
}

class MainWindowFixture : public ::testing::Test {
protected:
    void TearDown() override { CloseWindow(); }

    // Creates and shows the main window as the entry point does; returns it
    // (null when it could not be created).  Nothing is waited for.
    HWND CreateShown(int showCommand = SW_SHOW) {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        EXPECT_TRUE(InitCommonControlsForApp());
        RegisterMainWindowClass(instance);
        window_ = CreateMainWindow(instance);
        if (!window_) return nullptr;
        ShowWindow(window_, showCommand);
        UpdateWindow(window_);
        accel_ = LoadMainAccelerators(instance);
        return window_;
    }

    // Creates the main window and waits until the channel tree is shown.
    void OpenWindow() {
        ASSERT_NE(CreateShown(), nullptr);
        ASSERT_TRUE(WaitTreeShown()) << "the channel tree never appeared";
    }

    // The channel tree view holds its items.
    bool WaitTreeShown() {
        return Pump([] { return mainState && TreeView_GetCount(mainState->treeView) > 0; });
    }

    void CloseWindow() {
        if (window_ && IsWindow(window_)) DestroyWindow(window_);
        window_ = nullptr;
        // Destroying the window resets the drain state itself (the next
        // window's tests would see it otherwise), so nothing is reset here.
        PumpFor(0);
    }

    bool Pump(const std::function<bool()>& done, DWORD timeoutMs = kWindowWaitMs) {
        return PumpUntil(done, timeoutMs, window_, accel_);
    }

    // The tree item whose node has this path and is (or is not) a channel.
    static HTREEITEM FindItem(const std::wstring& path, bool channel) {
        std::vector<HTREEITEM> pending{TreeView_GetRoot(mainState->treeView)};
        while (!pending.empty()) {
            HTREEITEM item = pending.back();
            pending.pop_back();
            if (item == nullptr) continue;
            TVITEMW data = {};
            data.mask = TVIF_PARAM;
            data.hItem = item;
            TreeView_GetItem(mainState->treeView, &data);
            auto node = apiContext->tree->GetNode(static_cast<VertexDescriptor>(data.lParam));
            if (node->path == path && node->IsChannel() == channel) return item;
            pending.push_back(TreeView_GetChild(mainState->treeView, item));
            pending.push_back(TreeView_GetNextSibling(mainState->treeView, item));
        }
        return nullptr;
    }

    HWND window_ = nullptr;
    HACCEL accel_ = nullptr;
    DebugCapture debug_;
};

}  // namespace testsupport
