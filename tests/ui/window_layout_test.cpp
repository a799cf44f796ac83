// Layout of the real main window, its splitters and its minimum width.
#include <windowsx.h>

#include "tests/ui/window_fixture.h"
#include "ui/layout.h"
#include "ui/splitters.h"

namespace {

using windowtest::ClientRectOf;
using windowtest::Describe;

void ExpectRect(const RECT& actual, int left, int top, int right, int bottom, const char* what) {
    EXPECT_EQ(Describe(actual), Describe(RECT{left, top, right, bottom})) << what;
}

// The worked example: a 1000 x 700 client, 28-pixel tool bar, 22-pixel status bar.
TEST(ComputePaneLayout, ThousandBySevenHundredExample) {
    const PaneLayout l = ComputePaneLayout(1000, 700, 28, 22, PaneSizes{250, 250, 150});
    EXPECT_EQ(l.sizes.treeWidth, 250);
    EXPECT_EQ(l.sizes.sourcesWidth, 250);
    EXPECT_EQ(l.sizes.detailsHeight, 150);
    ExpectRect(l.treeView, 0, 28, 250, 678, "tree");
    ExpectRect(l.sourcesPane, 750, 28, 1000, 678, "sources pane");
    ExpectRect(l.headerPane, 254, 28, 746, 60, "header");
    ExpectRect(l.eventList, 254, 60, 746, 524, "list");
    ExpectRect(l.detailsPane, 254, 528, 746, 678, "details");
    ExpectRect(l.channelTitle, 254, 8, 484, 24, "title in header");
    ExpectRect(l.sourcesLabel, 756, 34, 994, 54, "sources caption");
    ExpectRect(l.sourcesSearch, 756, 60, 994, 82, "sources search");
    ExpectRect(l.sourcesList, 756, 88, 994, 640, "sources list");
    ExpectRect(l.showAllSourcesButton, 756, 646, 994, 672, "show all");
}

TEST(ComputePaneLayout, ClampsSidePanesAndDetailsArea) {
    const struct {
        int W, H;
        PaneSizes in;
        PaneSizes out;
    } cases[] = {
        // Side panes shrink in proportion when they do not fit...
        {400, 600, {250, 250, 150}, {104, 104, 150}},
        {600, 600, {400, 200, 150}, {302, 106, 150}},  // 394 and 198 first, then clamped
        // ...never below 100 each, even if the centre then has no room.
        {300, 600, {250, 250, 150}, {100, 100, 150}},
        {300, 600, {1000, 10, 150}, {100, 100, 150}},
        // The details area keeps 80 pixels...
        {1000, 700, {250, 250, 10}, {250, 250, 80}},
        // ...and its top stays 50 pixels below the tool bar.
        {1000, 700, {250, 250, 1000}, {250, 250, 700 - 22 - 78}},
        // In a window too short for 80 pixels the 50 below the bar win.
        {1000, 120, {250, 250, 150}, {250, 250, 120 - 22 - 78}},
    };
    for (const auto& c : cases) {
        const PaneLayout l = ComputePaneLayout(c.W, c.H, 28, 22, c.in);
        EXPECT_EQ(l.sizes.treeWidth, c.out.treeWidth) << c.W << "x" << c.H;
        EXPECT_EQ(l.sizes.sourcesWidth, c.out.sourcesWidth) << c.W << "x" << c.H;
        EXPECT_EQ(l.sizes.detailsHeight, c.out.detailsHeight) << c.W << "x" << c.H;
        // Sizes handed to the sources controls never go negative.
        EXPECT_GE(l.sourcesList.bottom - l.sourcesList.top, 0);
        EXPECT_GE(l.sourcesLabel.right - l.sourcesLabel.left, 0);
    }
}

class LayoutWindowTest : public windowtest::MainWindowTest {
protected:
    int32_t ToolbarHeight() const { return WindowHeight(mainState->toolbar); }
    int32_t StatusHeight() const { return WindowHeight(mainState->statusBar); }

    // The panes of the real window are where the arithmetic puts them for the
    // bar heights this platform gives.
    void ExpectPanesMatchLayout() {
        const SIZE size = ClientSize();
        const MainWindowState& s = *mainState;
        const PaneLayout l = ComputePaneLayout(size.cx, size.cy, ToolbarHeight(), StatusHeight(),
                                               PaneSizes{s.treeWidth, s.sourcesWidth, s.detailsHeight});
        EXPECT_EQ(l.sizes.treeWidth, s.treeWidth);  // the stored sizes are already clamped
        EXPECT_EQ(l.sizes.sourcesWidth, s.sourcesWidth);
        EXPECT_EQ(l.sizes.detailsHeight, s.detailsHeight);
        EXPECT_EQ(Describe(ClientRectOf(s.treeView, window_)), Describe(l.treeView)) << "tree";
        EXPECT_EQ(Describe(ClientRectOf(s.sourcesPane, window_)), Describe(l.sourcesPane)) << "sources pane";
        EXPECT_EQ(Describe(ClientRectOf(s.headerPane, window_)), Describe(l.headerPane)) << "header";
        EXPECT_EQ(Describe(ClientRectOf(s.eventList, window_)), Describe(l.eventList)) << "list";
        EXPECT_EQ(Describe(ClientRectOf(s.detailsPane, window_)), Describe(l.detailsPane)) << "details";
        EXPECT_EQ(Describe(ClientRectOf(s.sourcesList, window_)), Describe(l.sourcesList)) << "sources list";
        EXPECT_EQ(Describe(ClientRectOf(s.showAllSourcesButton, window_)), Describe(l.showAllSourcesButton));
        EXPECT_EQ(Describe(ClientRectOf(s.channelTitle, s.headerPane)), Describe(l.channelTitle)) << "title";
    }

    void Press(int x, int y) { SendMessageW(window_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y)); }
    void Move(int x, int y) { SendMessageW(window_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y)); }
    void Release(int x, int y) { SendMessageW(window_, WM_LBUTTONUP, 0, MAKELPARAM(x, y)); }
};

TEST_F(LayoutWindowTest, PanesFollowTheClientSize) {
    ASSERT_TRUE(Create());
    SetClientSize(1000, 700);
    ASSERT_EQ(ClientSize().cx, 1000);
    ASSERT_EQ(ClientSize().cy, 700);
    EXPECT_GT(ToolbarHeight(), 0);
    EXPECT_GT(StatusHeight(), 0);
    EXPECT_EQ(mainState->treeWidth, 250);
    EXPECT_EQ(mainState->sourcesWidth, 250);
    EXPECT_EQ(mainState->detailsHeight, 150);
    ExpectPanesMatchLayout();
    // The header statics sit at their fixed places.
    EXPECT_EQ(Describe(ClientRectOf(mainState->loadedLabel, mainState->headerPane)), Describe(RECT{8, 8, 48, 24}));
    EXPECT_EQ(Describe(ClientRectOf(mainState->totalValue, mainState->headerPane)), Describe(RECT{198, 8, 278, 24}));

    // Narrowing shares the room in proportion, never below 100 each.
    SetClientSize(400, 600);
    EXPECT_EQ(mainState->treeWidth, 104);
    EXPECT_EQ(mainState->sourcesWidth, 104);
    ExpectPanesMatchLayout();
    SetClientSize(1000, 700);
    EXPECT_EQ(mainState->treeWidth, 250);  // the room comes back to the panes
    ExpectPanesMatchLayout();
}

TEST_F(LayoutWindowTest, EventListColumnsAreResetAtEveryLayout) {
    ASSERT_TRUE(Create());
    SetClientSize(1000, 700);
    HWND list = mainState->eventList;
    ASSERT_TRUE(list);
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(33, 0));
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 2, MAKELPARAM(400, 0));
    const int fixed[5] = {120, 140, 200, 140, 140};
    for (int width : {1400, 1100}) {
        SetClientSize(width, 700);
        for (int c = 0; c < 5; ++c) EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0), fixed[c]) << c;
        RECT client{};
        GetClientRect(list, &client);
        // The last column takes the client width minus 600; a list narrower
        // than that gets a zero-width last column, not an autosize code.
        EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 5, 0), std::max<LONG>(client.right - 600, 0)) << width;
    }
}

TEST_F(LayoutWindowTest, SplittersDragWithinTheirLimits) {
    ASSERT_TRUE(Create());
    SetClientSize(1000, 700);
    const int W = 1000, H = 700;
    const int T = ToolbarHeight(), S = StatusHeight();
    MainWindowState& s = *mainState;

    // Left splitter: to the far right it stops where the centre keeps 92 pixels.
    Press(s.treeWidth + 2, 300);
    EXPECT_TRUE(s.draggingTreeSplitter);
    EXPECT_EQ(GetCapture(), window_);
    Move(5000, 300);
    EXPECT_EQ(s.treeWidth, W - s.sourcesWidth - 100);
    const RECT list = ClientRectOf(s.eventList, window_);
    EXPECT_EQ(list.right - list.left, 92);
    ExpectPanesMatchLayout();
    // Past the left window edge (negative, captured coordinates): 100 wide.
    Move(-50, 300);
    EXPECT_EQ(s.treeWidth, 100);
    Move(300, 300);
    EXPECT_EQ(s.treeWidth, 300);
    Release(300, 300);
    EXPECT_FALSE(s.draggingTreeSplitter);
    EXPECT_NE(GetCapture(), window_);
    ExpectPanesMatchLayout();

    // Right splitter.
    Press(W - s.sourcesWidth - 2, 300);
    EXPECT_TRUE(s.draggingSourcesSplitter);
    Move(W - 180, 300);
    EXPECT_EQ(s.sourcesWidth, 180);
    Move(W + 50, 300);
    EXPECT_EQ(s.sourcesWidth, 100);
    Move(-1000, 300);
    EXPECT_EQ(s.sourcesWidth, W - s.treeWidth - 100);
    Move(W - 250, 300);
    Release(W - 250, 300);
    EXPECT_EQ(s.sourcesWidth, 250);
    ExpectPanesMatchLayout();

    // Bottom splitter: above the tool bar it leaves the details area starting
    // 80 pixels below the bar; below the status bar it leaves 80 pixels.
    const int y = H - s.detailsHeight - S - 2;
    Press(400, y);
    EXPECT_TRUE(s.draggingDetailsSplitter);
    Move(400, -200);
    EXPECT_EQ(s.detailsHeight, H - S - T - 80);
    EXPECT_EQ(ClientRectOf(s.detailsPane, window_).top, T + 80);
    Move(400, H + 200);
    EXPECT_EQ(s.detailsHeight, 80);
    Move(400, H - S - 200);
    EXPECT_EQ(s.detailsHeight, 200);
    Release(400, H - S - 200);
    EXPECT_FALSE(s.draggingDetailsSplitter);
    ExpectPanesMatchLayout();

    // A press away from the splitters starts nothing, and moves change nothing.
    Press(600, 300);
    EXPECT_FALSE(s.draggingTreeSplitter || s.draggingSourcesSplitter || s.draggingDetailsSplitter);
    Move(700, 350);
    EXPECT_EQ(s.treeWidth, 300);
    EXPECT_EQ(s.detailsHeight, 200);
}

TEST_F(LayoutWindowTest, LosingTheCaptureEndsADrag) {
    ASSERT_TRUE(Create());
    SetClientSize(1000, 700);
    Press(mainState->treeWidth + 2, 300);
    ASSERT_TRUE(mainState->draggingTreeSplitter);
    Move(300, 300);
    // Another window takes the mouse; the button-up then never reaches us.
    HWND other = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, windowtest::Instance(), nullptr);
    SetCapture(other);
    EXPECT_FALSE(mainState->draggingTreeSplitter);
    ReleaseCapture();
    DestroyWindow(other);
    Move(500, 300);  // a plain move over the window resizes nothing
    EXPECT_EQ(mainState->treeWidth, 300);
}

TEST_F(LayoutWindowTest, SplitterHitAreasAndCursors) {
    ASSERT_TRUE(Create());
    SetClientSize(1000, 700);
    const MainWindowState& s = *mainState;
    const int S = StatusHeight();
    const int bottom = 700 - s.detailsHeight - S;
    const struct {
        int x, y;
        Splitter expected;
    } cases[] = {
        {249, 300, Splitter::None}, {250, 300, Splitter::Tree},     {254, 300, Splitter::Tree},
        {255, 300, Splitter::None}, {745, 300, Splitter::None},     {746, 300, Splitter::Sources},
        {750, 300, Splitter::Sources}, {751, 300, Splitter::None},
        {500, bottom - 5, Splitter::None}, {500, bottom - 4, Splitter::Details}, {500, bottom, Splitter::Details},
        {500, bottom + 1, Splitter::None},
        {252, bottom - 2, Splitter::Tree},  // the vertical splitters win where they cross
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<int>(SplitterAt(s, c.x, c.y, 1000, 700, S)), static_cast<int>(c.expected))
            << c.x << "," << c.y;

    // The cursor follows the pointer position, whatever the hit-test code says.
    const struct {
        int x, y;
        LPCWSTR cursor;
    } pointers[] = {{252, 300, IDC_SIZEWE}, {748, 300, IDC_SIZEWE}, {500, bottom - 2, IDC_SIZENS}, {500, ToolbarHeight() + 10, IDC_ARROW}};
    for (const auto& p : pointers) {
        POINT screen{p.x, p.y};
        ClientToScreen(window_, &screen);
        if (!SetCursorPos(screen.x, screen.y)) GTEST_SKIP() << "the pointer cannot be moved on this display";
        // The display reports pointer moves asynchronously: an older move may
        // still be on its way.  Only a WM_SETCURSOR during which the pointer
        // stood at the target, before and after, counts.
        auto at = [&] {
            POINT now{};
            GetCursorPos(&now);
            return now.x == screen.x && now.y == screen.y;
        };
        bool measured = false;
        for (int attempt = 0; attempt < 100 && !measured; ++attempt) {
            if (!testsupport::PumpUntil(at, 2000)) SetCursorPos(screen.x, screen.y);
            if (!at()) continue;
            SetCursor(nullptr);
            const LRESULT handled =
                SendMessageW(window_, WM_SETCURSOR, reinterpret_cast<WPARAM>(window_), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
            const HCURSOR shown = GetCursor();
            if (!at()) continue;
            measured = true;
            EXPECT_EQ(handled, TRUE);
            EXPECT_EQ(shown, LoadCursorW(nullptr, p.cursor)) << p.x << "," << p.y;
        }
        if (!measured) GTEST_SKIP() << "the pointer does not stay where it was put on this display";
    }
}

TEST_F(LayoutWindowTest, MinimumTrackingWidthIs300) {
    ASSERT_TRUE(Create());
    MINMAXINFO info{};
    info.ptMinTrackSize = POINT{10, 10};
    EXPECT_EQ(SendMessageW(window_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_EQ(info.ptMinTrackSize.x, 300);
    EXPECT_EQ(info.ptMinTrackSize.y, 10);  // the height is left as the system gives it
}

TEST_F(LayoutWindowTest, MinimisingKeepsThePaneSizes) {
    ASSERT_TRUE(Create());
    SetClientSize(1000, 700);
    Press(mainState->treeWidth + 2, 300);
    Move(321, 300);
    Release(321, 300);
    ShowWindow(window_, SW_MINIMIZE);
    testsupport::PumpUntil([] { return true; }, 50);
    EXPECT_EQ(mainState->treeWidth, 321);
    ShowWindow(window_, SW_RESTORE);
    testsupport::PumpUntil([] { return true; }, 50);
    EXPECT_EQ(mainState->treeWidth, 321);
}

// A window made small squeezes the panes; made large again, it gives them
// back the sizes they had (the initial ones, or the ones a splitter set).
TEST_F(LayoutWindowTest, ShrinkingAndEnlargingTheWindowGivesThePanesBackTheirSizes) {
    ASSERT_TRUE(Create());
    SetClientSize(1000, 700);
    struct Sizes {
        int32_t tree, sources, details;
    };
    auto sizes = [] { return Sizes{mainState->treeWidth, mainState->sourcesWidth, mainState->detailsHeight}; };
    auto expectSizes = [&](const Sizes& want) {
        const Sizes got = sizes();
        EXPECT_EQ(got.tree, want.tree);
        EXPECT_EQ(got.sources, want.sources);
        EXPECT_EQ(got.details, want.details);
        EXPECT_EQ(ClientRectOf(mainState->treeView, window_).right, want.tree);
    };
    const Sizes initial{250, 250, 150};
    expectSizes(initial);

    SetClientSize(500, 200);
    EXPECT_LT(mainState->treeWidth, 250);
    EXPECT_LT(mainState->detailsHeight, 150);
    SetClientSize(1000, 700);
    {
        SCOPED_TRACE("initial sizes");
        expectSizes(initial);
    }

    // A splitter dragged in the small window sets the size it keeps.
    Press(mainState->treeWidth + 2, 300);
    Move(321, 300);
    Release(321, 300);
    SetClientSize(500, 200);
    Press(mainState->treeWidth + 2, 100);
    Move(180, 100);
    Release(180, 100);
    const Sizes dragged = sizes();
    EXPECT_EQ(dragged.tree, 180);
    SetClientSize(1000, 700);
    {
        SCOPED_TRACE("after a drag in the small window");
        expectSizes(Sizes{180, dragged.sources, 150});
    }
}

// The pane paints its grey around its counters and title, never over them:
// a repaint of the pane alone (it is invalidated with every count) leaves
// their texts on screen instead of blanking them until they repaint.
TEST_F(LayoutWindowTest, RepaintingTheHeaderPaneLeavesItsTextsOnScreen) {
    ASSERT_TRUE(Create());
    SetClientSize(1000, 700);
    SetWindowTextW(mainState->loadedValue, L"6,000");
    SetWindowTextW(mainState->channelTitle, L"Application");
    // Dark pixels of a static's text, read through the main window (whose
    // drawing is not clipped by the pane's children).
    auto textPixels = [&](HWND staticWindow) {
        const RECT r = ClientRectOf(staticWindow, window_);
        HDC dc = GetDC(window_);
        int dark = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (GetRValue(GetPixel(dc, x, y)) < 128) ++dark;
        ReleaseDC(window_, dc);
        return dark;
    };
    for (HWND text : {mainState->loadedLabel, mainState->loadedValue, mainState->channelTitle}) {
        SCOPED_TRACE(testsupport::WindowText(text));
        RedrawWindow(mainState->headerPane, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        ASSERT_GT(textPixels(text), 0) << "the text was not painted at all";
        RedrawWindow(mainState->headerPane, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_NOCHILDREN);
        EXPECT_GT(textPixels(text), 0) << "the pane painted over the text";
    }
}

TEST_F(LayoutWindowTest, HeaderPaneIsPaintedLightGrey) {
    ASSERT_TRUE(Create());
    SetClientSize(1000, 700);
    RedrawWindow(mainState->headerPane, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    HDC dc = GetDC(mainState->headerPane);
    RECT pane{};
    GetClientRect(mainState->headerPane, &pane);
    // A point between the counters and the title, where no text is drawn.
    const COLORREF colour = GetPixel(dc, 300, 28);
    ReleaseDC(mainState->headerPane, dc);
    EXPECT_EQ(colour, RGB(220, 220, 220));
}

}  // namespace
