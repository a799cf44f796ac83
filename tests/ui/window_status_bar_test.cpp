// Count formatting with the user's separators, and the status bar and header
// counters of the real main window.
#include <algorithm>
#include <functional>
#include <vector>

#include "tests/ui/window_fixture.h"
#include "ui/status_bar.h"

namespace {

using windowtest::WindowText;

// Sets the user's thousands separator (and grouping) for the rest of the
// process, and puts the old values back afterwards.
class UserLocale {
public:
    UserLocale() {
        GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousand_, 8);
        GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SGROUPING, grouping_, 16);
    }
    ~UserLocale() {
        SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousand_);
        SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SGROUPING, grouping_);
    }
    bool Set(const wchar_t* thousand, const wchar_t* grouping) {
        return SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousand) &&
               SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SGROUPING, grouping);
    }

private:
    wchar_t thousand_[8] = L",";
    wchar_t grouping_[16] = L"3;0";
};

TEST(FormatCount, GroupsByThreesWithTheUsersSeparator) {
    UserLocale locale;
    const struct {
        const wchar_t* separator;
        const wchar_t* grouping;
        uint64_t n;
        const wchar_t* shown;
    } cases[] = {
        {L",", L"3;0", 0, L"0"},
        {L",", L"3;0", 999, L"999"},
        {L",", L"3;0", 1000, L"1,000"},
        {L",", L"3;0", 1234567, L"1,234,567"},
        {L".", L"3;0", 1234567, L"1.234.567"},
        {L" ", L"3;0", 1234567, L"1 234 567"},
        {L"\u00A0", L"3;0", 1234567, L"1\u00A0234\u00A0567"},
        {L",", L"3;2;0", 1234567, L"1,234,567"},  // India's 3;2 grouping is not used
        {L",", L"3;0", 18446744073709551615ull, L"18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(locale.Set(c.separator, c.grouping)) << "the user locale cannot be changed here";
        wchar_t read[8] = L"";
        GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, read, 8);
        ASSERT_STREQ(read, c.separator);
        EXPECT_EQ(FormatCount(c.n), c.shown) << c.n;
    }
}

class StatusBarTest : public windowtest::MainWindowTest {};

TEST_F(StatusBarTest, ComputerNameInPartZeroAndMessagesInPartOne) {
    ASSERT_TRUE(Create());
    HWND bar = mainState->statusBar;
    int edges[4] = {};
    EXPECT_EQ(SendMessageW(bar, SB_GETPARTS, 4, reinterpret_cast<LPARAM>(edges)), 2);
    EXPECT_EQ(edges[0], 100);
    EXPECT_EQ(edges[1], -1);

    wchar_t name[16] = L"";
    DWORD size = 16;
    const std::wstring expected = GetComputerNameW(name, &size) ? name : L"-";
    wchar_t part[256] = L"";
    SendMessageW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(part));
    EXPECT_EQ(std::wstring(part), expected);

    SetStatusText(L"New events available - press F5 to refresh");
    SendMessageW(bar, SB_GETTEXTW, 1, reinterpret_cast<LPARAM>(part));
    EXPECT_STREQ(part, L"New events available - press F5 to refresh");
    SendMessageW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(part));
    EXPECT_EQ(std::wstring(part), expected);  // part 0 is untouched
}

TEST_F(StatusBarTest, CountersShowFormattedCounts) {
    UserLocale locale;
    ASSERT_TRUE(locale.Set(L",", L"3;0"));
    ASSERT_TRUE(Create());
    const MainWindowState& s = *mainState;
    EXPECT_EQ(WindowText(s.loadedLabel), L"Loaded: ");
    EXPECT_EQ(WindowText(s.totalLabel), L" Total: ");

    SetVisibleCount(12345);
    EXPECT_EQ(WindowText(s.loadedValue), L"12,345");
    EXPECT_EQ(SendMessageW(s.eventList, LVM_GETITEMCOUNT, 0, 0), 12345);
    SetVisibleCount(0);
    EXPECT_EQ(WindowText(s.loadedValue), L"0");
    EXPECT_EQ(SendMessageW(s.eventList, LVM_GETITEMCOUNT, 0, 0), 0);

    SetTotalCount(1234567);
    EXPECT_EQ(WindowText(s.totalValue), L"1,234,567");
    SetTotalCount(0);
    EXPECT_EQ(WindowText(s.totalValue), L"0");
}

// The pixels of a window's client area, row by row.
std::vector<COLORREF> Pixels(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    std::vector<COLORREF> pixels;
    HDC dc = GetDC(window);
    for (int y = 0; y < client.bottom; ++y)
        for (int x = 0; x < client.right; ++x) pixels.push_back(GetPixel(dc, x, y));
    ReleaseDC(window, dc);
    return pixels;
}

size_t Differing(const std::vector<COLORREF>& a, const std::vector<COLORREF>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// A header text that changes paints itself on its own, before the pane
// around it repaints: what it shows then must already be the new text alone,
// not the new text over the old one.
TEST_F(StatusBarTest, AChangedHeaderTextRepaintsItsOwnBackground) {
    UserLocale locale;
    ASSERT_TRUE(locale.Set(L",", L"3;0"));
    ASSERT_TRUE(Create());
    SetClientSize(1000, 700);
    const MainWindowState& s = *mainState;
    const struct {
        const char* name;
        HWND text;
        std::function<void(bool)> write;  // false: the old text, true: the new one
    } cases[] = {
        {"loaded value, longer", s.loadedValue, [](bool now) { SetVisibleCount(now ? 1152 : 0); }},
        {"total value, shorter", s.totalValue, [](bool now) { SetTotalCount(now ? 7 : 18446744); }},
        {"channel title", s.channelTitle,
         [&s](bool now) { SetWindowTextW(s.channelTitle, now ? L"System" : L"Application (time range)"); }},
    };
    for (const auto& c : cases) {
        c.write(false);
        RedrawWindow(s.headerPane, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        c.write(true);
        UpdateWindow(c.text);  // the text alone; the pane's own paint is still pending
        const std::vector<COLORREF> alone = Pixels(c.text);
        RedrawWindow(s.headerPane, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        const std::vector<COLORREF> clean = Pixels(c.text);
        ASSERT_FALSE(clean.empty()) << c.name;
        EXPECT_EQ(Differing(alone, clean), 0u) << c.name << ": pixels left from the old text";
        EXPECT_EQ(clean.front(), RGB(220, 220, 220)) << c.name << ": the text keeps the pane's grey";
    }
}

TEST(StatusBarWithoutWindow, WritersDoNothingWhenThereIsNoWindow) {
    ASSERT_EQ(mainState, nullptr);
    SetVisibleCount(5);
    SetTotalCount(5);
    SetStatusText(L"x");
}

}  // namespace
