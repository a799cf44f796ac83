// The real main window under Wine, over logs the test writes, for the tests
// of showing a channel: loading, the list, the details pane, counts and the
// new-events notice.  Header only (each test executable is one *_test.cpp).
//
// Channels are selected through the tree view, the path a click takes.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "channels/event_node.h"
#include "events/drain.h"
#include "foundation/record_store.h"
#include "tests/events/event_logs.h"
#include "tests/support/debug_capture.h"
#include "tests/support/main_window_fixture.h"
#include "ui/app_state.h"

namespace eventstest {

using testsupport::ListCount;
using testsupport::StatusText;
using testsupport::WindowText;

inline std::wstring DetailsText() { return mainState ? WindowText(mainState->detailsText) : std::wstring(); }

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

class EventWindowTest : public testsupport::MainWindowFixture {
protected:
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
};

}  // namespace eventstest
