// The header pane's texts stay whole as the window and its panes change
// size, with a tree full of logs and a channel of Applications and Service
// Logs shown: after a drag of the tree's splitter a moved pane showed old
// pixels over its labels ("Total: :4", "Operationalalal"), and a title longer
// than its room was cut on its left where the counters cover it.
//
// What the pane shows is read from the screen through the main window's DC
// and compared with what a full repaint of the pane draws; each counter's
// text must fit its box; the title's ink must keep clear of the counters'
// boxes, and a title that has the room is drawn whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_logs.h"
#include "tests/ui/window_fixture.h"
#include "ui/channel_title.h"
#include "ui/status_bar.h"

namespace {

using testsupport::WindowText;
using windowtest::ClientRectOf;

constexpr wchar_t kLongChannel[] = L"Tarnwick-Ledger-Reconciliation-Nightly-Settlement-Service-Operational";
constexpr wchar_t kShortChannel[] = L"Tarnwick-Short";

// The pane as it is on screen, read through the main window (whose DC is not
// clipped by the pane's children).
struct Capture {
    int width = 0, height = 0;
    std::vector<COLORREF> pixels;
    COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool Ink(int x, int y) const { return GetRValue(At(x, y)) < 128; }
};

Capture CapturePane(HWND mainWindow, HWND pane) {
    const RECT r = ClientRectOf(pane, mainWindow);
    Capture c;
    c.width = r.right - r.left;
    c.height = r.bottom - r.top;
    HDC dc = GetDC(mainWindow);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) c.pixels.push_back(GetPixel(dc, x, y));
    ReleaseDC(mainWindow, dc);
    return c;
}

// The columns of the pane (its x) where the capture has ink between x0 and x1.
std::vector<int> InkColumns(const Capture& c, int x0, int x1) {
    std::vector<int> columns;
    for (int x = std::max(x0, 0); x < std::min(x1, c.width); ++x)
        for (int y = 0; y < c.height; ++y)
            if (c.Ink(x, y)) {
                columns.push_back(x);
                break;
            }
    return columns;
}

// Width of a static's visible text in its own font (a trailing space draws
// nothing).
int TextWidth(HWND control, std::wstring text) {
    while (!text.empty() && text.back() == L' ') text.pop_back();
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size.cx;
}

RECT InPane(HWND control) { return ClientRectOf(control, mainState->headerPane); }

class HeaderTextsTest : public windowtest::MainWindowTest {
protected:
    static void SetUpTestSuite() {
        MainWindowTest::SetUpTestSuite();
        // Many logs in the tree, so that its pixels are everywhere a pane
        // can move from.
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(testsupport::WriteVariedLog(L"Tarnwick-Filler-Log-Number-" + std::to_wstring(i), 3), "");
        ASSERT_EQ(testsupport::WriteVariedLog(kLongChannel, 358), "");
        ASSERT_EQ(testsupport::WriteVariedLog(kShortChannel, 358), "");
    }

    void ShowChannel(const std::wstring& path) {
        ASSERT_TRUE(WaitTreeShown());
        HTREEITEM item = FindItem(path, true);
        ASSERT_NE(item, nullptr);
        TreeView_SelectItem(mainState->treeView, item);
        ASSERT_TRUE(Pump([] {
            return WindowText(mainState->loadedValue) == L"358" && WindowText(mainState->totalValue) == L"358";
        })) << "loaded " << testing::PrintToString(WindowText(mainState->loadedValue));
    }

    // Lets every pending paint happen, as it would on screen.
    void Settle() {
        testsupport::PumpUntil([] { return false; }, 100, window_, accel_);
        RedrawWindow(window_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    }

    void Drag(int fromX, int toX) {
        const int y = 300;
        SendMessageW(window_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(fromX, y));
        const int step = toX > fromX ? 10 : -10;
        for (int x = fromX; (toX - x) * step > 0; x += step) {
            SendMessageW(window_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
            Settle();
        }
        SendMessageW(window_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(toX, y));
        SendMessageW(window_, WM_LBUTTONUP, 0, MAKELPARAM(toX, y));
    }

    void ExpectWhole(bool titleHasRoom, bool someCounterFits = true) {
        Settle();
        const MainWindowState& s = *mainState;
        const Capture shown = CapturePane(window_, s.headerPane);
        RedrawWindow(s.headerPane, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        const Capture clean = CapturePane(window_, s.headerPane);
        ASSERT_EQ(shown.pixels.size(), clean.pixels.size());
        std::vector<int> stale;
        for (int x = 0; x < clean.width; ++x)
            for (int y = 0; y < clean.height; ++y)
                if (shown.At(x, y) != clean.At(x, y)) {
                    stale.push_back(x);
                    break;
                }
        EXPECT_TRUE(stale.empty()) << stale.size() << " columns of the pane show old pixels, the first at x "
                                   << (stale.empty() ? 0 : stale.front());

        // Each counter shown has its text fit its box, and its box the pane
        // (a pane too narrow for a counter leaves it out rather than cut
        // it); the title's ink stays clear of every counter's box.
        int countersRight = 0;
        std::vector<HWND> counters;
        for (HWND counter : {s.loadedLabel, s.loadedValue, s.totalLabel, s.totalValue}) {
            if (!IsWindowVisible(counter)) continue;
            counters.push_back(counter);
            const RECT box = InPane(counter);
            const std::wstring text = WindowText(counter);
            EXPECT_LE(TextWidth(counter, text), box.right - box.left) << testing::PrintToString(text) << " is cut";
            EXPECT_LE(box.right, clean.width) << testing::PrintToString(text) << " is cut by the pane";
            countersRight = std::max<int>(countersRight, box.right);
        }
        EXPECT_EQ(!counters.empty(), someCounterFits) << counters.size() << " counters shown";
        const RECT title = InPane(s.channelTitle);
        if (!IsWindowVisible(s.channelTitle)) {
            EXPECT_FALSE(titleHasRoom) << "the title is left out though it has the room";
            EXPECT_TRUE(InkColumns(clean, countersRight, clean.width).empty()) << "ink right of the counters";
            return;
        }
        const std::vector<int> titleInk = InkColumns(clean, countersRight, title.right);
        ASSERT_FALSE(titleInk.empty()) << "no title drawn";
        EXPECT_GT(titleInk.front(), countersRight + 1) << "the title runs into the total's box: cut on its left";
        EXPECT_LT(titleInk.back(), title.right) << "the title runs past its box";
        const std::vector<int> gapInk = InkColumns(clean, title.left, countersRight);
        for (int x : gapInk) {
            // Ink left of the counters' end inside the title's box is a
            // counter's own text, never the title's.
            bool inCounter = false;
            for (HWND counter : counters) {
                const RECT box = InPane(counter);
                inCounter |= x >= box.left && x < box.left + TextWidth(counter, WindowText(counter));
            }
            EXPECT_TRUE(inCounter) << "title ink at x " << x << " among the counters";
        }
        if (titleHasRoom) {
            const int drawn = titleInk.back() - titleInk.front() + 1;
            const int whole = TextWidth(s.channelTitle, WindowText(s.channelTitle));
            EXPECT_GE(drawn, whole - 2) << "the title is drawn in part though it has the room";
        }
    }
};

TEST_F(HeaderTextsTest, TextsStayWholeAfterSplitterDragsAndAtEveryWidth) {
    ASSERT_TRUE(Create());
    SetClientSize(952, 700);
    ShowChannel(kLongChannel);
    {
        SCOPED_TRACE("952 px");
        ExpectWhole(false);
    }
    Drag(mainState->treeWidth + 2, 150);
    {
        SCOPED_TRACE("tree dragged narrower");
        ExpectWhole(false);
    }
    Drag(mainState->treeWidth + 2, 320);
    {
        SCOPED_TRACE("tree dragged wider");
        ExpectWhole(false);
    }
    Drag(mainState->treeWidth + 2, 250);
    for (int width : {1280, 1000, 956, 800, 640, 480}) {
        SCOPED_TRACE(std::to_string(width) + " px");
        SetClientSize(width, 700);
        ExpectWhole(false);
    }
    // In a pane 92 px wide the loaded count's box keeps 32 px: room for
    // "358", not for a count that grows to "1,234,567" there, nor after.
    SetClientSize(600, 700);
    {
        SCOPED_TRACE("600 px");
        ExpectWhole(false);
        EXPECT_TRUE(IsWindowVisible(mainState->loadedValue));
    }
    SetVisibleCount(1234567);
    {
        SCOPED_TRACE("600 px, the count grown");
        ExpectWhole(false, false);
    }
    SetClientSize(1000, 700);
    {
        SCOPED_TRACE("1000 px, the count grown");
        ExpectWhole(false);
        EXPECT_TRUE(IsWindowVisible(mainState->loadedValue));
    }
}

TEST_F(HeaderTextsTest, AShortTitleIsDrawnWholeAtEveryWidth) {
    ASSERT_TRUE(Create());
    SetClientSize(1000, 700);
    ShowChannel(kShortChannel);
    const std::wstring title = WindowText(mainState->channelTitle);
    for (int width : {1280, 1000, 952}) {
        SCOPED_TRACE(std::to_string(width) + " px");
        SetClientSize(width, 700);
        ExpectWhole(true);
    }
    Drag(mainState->treeWidth + 2, 150);
    SCOPED_TRACE("tree dragged narrower");
    ExpectWhole(true);
    EXPECT_EQ(WindowText(mainState->channelTitle), title);
}

}  // namespace

namespace {

// How a title is shortened for its room, measured in the title's own bold
// font: whole when it fits; otherwise the name gives up its end to an
// ellipsis and the filter summary stays whole; never wider than the room.
TEST_F(HeaderTextsTest, ALongTitleKeepsItsFilterSummaryAndFitsItsRoom) {
    ASSERT_TRUE(Create());
    HDC dc = GetDC(mainState->channelTitle);
    HGDIOBJ old = SelectObject(dc, mainState->boldFont);
    auto width = [&](const std::wstring& text) {
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        return static_cast<int>(size.cx);
    };
    const std::wstring name = kLongChannel;
    const struct {
        std::wstring title;
        int room;
        std::wstring ending;  // what the fitted title ends with
    } cases[] = {
        {L"System (time range)", 400, L"System (time range)"},
        {name + L" (2 sources, time range)", 200, L"\u2026 (2 sources, time range)"},
        {name + L" (1 source)", 120, L"\u2026 (1 source)"},
        {name, 150, L"\u2026"},
        // No room for the summary: the whole title gives up its end.
        {name + L" (2 sources, time range)", 60, L"\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.title) + " in " + std::to_string(c.room) + " px");
        const std::wstring fitted = FitChannelTitle(dc, c.title, c.room);
        EXPECT_LE(width(fitted), c.room);
        ASSERT_GE(fitted.size(), c.ending.size());
        EXPECT_EQ(fitted.substr(fitted.size() - c.ending.size()), c.ending);
        EXPECT_EQ(fitted.substr(0, 3), c.title.substr(0, 3)) << testing::PrintToString(fitted);
        // As long as the room allows: one more letter of the name would not fit.
        if (fitted != c.title && fitted.size() > c.ending.size()) {
            const size_t kept = fitted.size() - c.ending.size();
            EXPECT_GT(width(c.title.substr(0, kept + 1) + c.ending), c.room) << testing::PrintToString(fitted);
        }
    }
    SelectObject(dc, old);
    ReleaseDC(mainState->channelTitle, dc);
}

}  // namespace
