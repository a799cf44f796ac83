// Shared set-up of the main-window tests: the real main window, created in
// the test process exactly as the entry point creates it, and helpers that
// read its controls.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/main_window_fixture.h"
#include "tests/support/pump.h"
#include "ui/app_state.h"
#include "ui/main_window.h"

namespace windowtest {

inline HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// Main-window client rectangle of a child window.
inline RECT ClientRectOf(HWND child, HWND parent) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

inline std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

using testsupport::WindowText;

// For the tests of the window itself: creating it, its layout, dispatch and
// shutdown.  Create() waits for nothing, so a test sees the window as it is
// right after CreateWindowEx.
class MainWindowTest : public testsupport::MainWindowFixture {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(InitCommonControlsForApp());
        RegisterMainWindowClass(Instance());
    }

    HWND Create() { return CreateShown(SW_SHOWNORMAL); }

    // Sizes the window so that its client area is w x h.
    void SetClientSize(int w, int h) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            RECT outer{}, client{};
            GetWindowRect(window_, &outer);
            GetClientRect(window_, &client);
            const int dw = w - client.right, dh = h - client.bottom;
            if (dw == 0 && dh == 0) return;
            SetWindowPos(window_, nullptr, 0, 0, (outer.right - outer.left) + dw, (outer.bottom - outer.top) + dh,
                         SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
            testsupport::PumpUntil([] { return true; }, 50);
        }
    }

    SIZE ClientSize() const {
        RECT r{};
        GetClientRect(window_, &r);
        return SIZE{r.right, r.bottom};
    }
};

}  // namespace windowtest
