// The real main window under Wine, over logs the test writes, for the tests
// of showing a channel: loading, the list, the details pane, counts and the
// new-events notice.  Header only (each test executable is one *_test.cpp).
//
// Logs are written before the window opens (the channel tree is read when it
// is created); channels are selected through the tree view, the path a click
// takes; everything is waited for by pumping messages until it holds.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channels/channels_tree.h"
#include "channels/event_node.h"
#include "events/drain.h"
#include "foundation/record_store.h"
#include "tests/events/event_logs.h"
#include "tests/support/debug_capture.h"
#include "tests/support/pump.h"
#include "ui/app_state.h"
#include "ui/main_window.h"

namespace eventstest {

// Generous: the stand-in reads real files and Wine is slower than Windows.
constexpr DWORD kWaitMs = 30000;

inline std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

inline std::wstring StatusText() {
    if (!mainState) return {};
    const LRESULT info = SendMessageW(mainState->statusBar, SB_GETTEXTLENGTHW, 1, 0);
    std::wstring text(LOWORD(info) + 1, L'\0');
    SendMessageW(mainState->statusBar, SB_GETTEXTW, 1, reinterpret_cast<LPARAM>(text.data()));
    text.resize(LOWORD(info));
    return text;
}

inline std::wstring DetailsText() { return mainState ? WindowText(mainState->detailsText) : std::wstring(); }

inline size_t ListCount() {
    return static_cast<size_t>(SendMessageW(mainState->eventList, LVM_GETITEMCOUNT, 0, 0));
}

// The text the list shows in a cell (asked of the list, so through
// LVN_GETDISPINFOW).
inline std::wstring CellText(int row, int column) {
    wchar_t buffer[512] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 512;
    SendMessageW(mainState->eventList, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return buffer;
}

inline size_t LoopLines(const testsupport::DebugCapture& capture) {
    return capture.Matching("Inside thread Loop").size();
}

class EventWindowTest : public ::testing::Test {
protected:
    void TearDown() override { CloseWindow(); }

    // Creates the main window and waits until the channel tree is shown.
    void OpenWindow() {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        ASSERT_TRUE(InitCommonControlsForApp());
        RegisterMainWindowClass(instance);
        window_ = CreateMainWindow(instance);
        ASSERT_NE(window_, nullptr);
        ShowWindow(window_, SW_SHOW);
        UpdateWindow(window_);
        accel_ = LoadMainAccelerators(instance);
        ASSERT_TRUE(Pump([] { return mainState && TreeView_GetCount(mainState->treeView) > 0; }))
            << "the channel tree never appeared";
    }

    void CloseWindow() {
        if (window_ && IsWindow(window_)) DestroyWindow(window_);
        window_ = nullptr;
        testsupport::PumpFor(0);
        // The window's timers died with it.
        ResetDrainState();
    }

    bool Pump(const std::function<bool()>& done, DWORD timeoutMs = kWaitMs) {
        return testsupport::PumpUntil(done, timeoutMs, window_, accel_);
    }

    // The tree item whose node has this path (a channel or a folder).
    HTREEITEM FindItem(const std::wstring& path, bool channel) {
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

    // Selects a tree item through the tree view (TVN_SELCHANGEDW); returns the
    // node now shown.  (Selecting the item already selected sends nothing.)
    std::shared_ptr<EventNode> Select(const std::wstring& path, bool channel = true) {
        HTREEITEM item = FindItem(path, channel);
        EXPECT_NE(item, nullptr) << "no tree item " << testing::PrintToString(path);
        if (!item) return nullptr;
        TreeView_SelectItem(mainState->treeView, item);
        return selectedNode;
    }

    // The drain timer has stopped: the load ended and every record is listed.
    bool WaitDrained() { return Pump([] { return !drainTimerRunning; }); }

    HWND window_ = nullptr;
    HACCEL accel_ = nullptr;
    testsupport::DebugCapture debug_;
};

}  // namespace eventstest
