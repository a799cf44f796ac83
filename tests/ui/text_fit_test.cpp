// The fixed texts of the real window and of the About box fit their controls
// at the controls' fixed sizes: each text is laid out as its control draws it
// (with the control's own font, broken at spaces unless the control keeps it
// on one line) and must need no more room than the control has.  Under Wine
// this holds only with the font substitutes the test prefix gets from
// scripts/wine-fonts.sh; the fallback font cuts "Loaded:" and "Icons by".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/ui/window_fixture.h"
#include "ui/about_dialog.h"

namespace {

using windowtest::WindowText;

struct Layout {
    SIZE needed{};
    SIZE room{};
    std::wstring face;
};

// The text as the control lays it out in its client rectangle.
Layout LayOut(HWND control, const std::wstring& text, UINT format) {
    Layout layout;
    RECT client{};
    GetClientRect(control, &client);
    layout.room = SIZE{client.right, client.bottom};
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    layout.face = face;
    RECT needed{0, 0, client.right, 0};
    DrawTextW(dc, text.c_str(), -1, &needed, format | DT_CALCRECT);
    layout.needed = SIZE{needed.right - needed.left, needed.bottom - needed.top};
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return layout;
}

// A static keeps its text on one line when it centres it vertically, and
// breaks it at spaces otherwise.
UINT StaticFormat(HWND control) {
    const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    if (style & SS_CENTERIMAGE) return DT_SINGLELINE | DT_NOPREFIX;
    return DT_WORDBREAK | DT_EXPANDTABS | ((style & SS_TYPEMASK) == SS_RIGHT ? DT_RIGHT : DT_LEFT);
}

// The visible text of link markup: everything outside the tags.
std::wstring LinkText(const std::wstring& markup) {
    std::wstring text;
    bool inTag = false;
    for (wchar_t c : markup) {
        if (c == L'<') inTag = true;
        else if (c == L'>') inTag = false;
        else if (!inTag) text += c;
    }
    return text;
}

void ExpectFits(HWND control, const std::wstring& text, UINT format) {
    ASSERT_NE(control, nullptr) << testing::PrintToString(text);
    const Layout l = LayOut(control, text, format);
    EXPECT_LE(l.needed.cx, l.room.cx) << testing::PrintToString(text) << " in " << testing::PrintToString(l.face)
                                      << " is cut at the right";
    EXPECT_LE(l.needed.cy, l.room.cy) << testing::PrintToString(text) << " in " << testing::PrintToString(l.face)
                                      << " breaks onto a line the control does not show";
}

BOOL CALLBACK CollectChildren(HWND child, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
    return TRUE;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> children;
    EnumChildWindows(parent, CollectChildren, reinterpret_cast<LPARAM>(&children));
    return children;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

HWND ChildWithText(HWND parent, const std::wstring& text) {
    for (HWND child : Children(parent))
        if (WindowText(child) == text) return child;
    return nullptr;
}

class TextFitTest : public windowtest::MainWindowTest {};

TEST_F(TextFitTest, HeaderCountersAndToolBarLabelsFit) {
    ASSERT_TRUE(Create());
    SetClientSize(1000, 700);
    const MainWindowState& s = *mainState;
    ExpectFits(s.loadedLabel, WindowText(s.loadedLabel), StaticFormat(s.loadedLabel));
    for (const wchar_t* label : {L" Total: ", L" In log: "}) {
        SetWindowTextW(s.totalLabel, label);
        ExpectFits(s.totalLabel, label, StaticFormat(s.totalLabel));
    }
    for (const wchar_t* label : {L"From:", L"To:"}) {
        HWND control = ChildWithText(s.toolbar, label);
        ExpectFits(control, label, StaticFormat(control));
    }
}

TEST_F(TextFitTest, AboutBoxTextsAndLinksFit) {
    ASSERT_TRUE(Create());
    // The box's own template and procedure, shown without its modal loop.
    HWND about = CreateDialogParamW(windowtest::Instance(), MAKEINTRESOURCEW(IDD_ABOUTBOX), window_, AboutDlgProc, 0);
    ASSERT_NE(about, nullptr);
    std::vector<std::wstring> seen;
    for (HWND child : Children(about)) {
        const std::wstring cls = ClassOf(child);
        const std::wstring text = WindowText(child);
        if (_wcsicmp(cls.c_str(), L"Static") == 0 && !text.empty() &&
            (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
            ExpectFits(child, text, StaticFormat(child));
            seen.push_back(text);
        } else if (cls == L"SysLink") {
            ExpectFits(child, LinkText(text), DT_WORDBREAK | DT_LEFT);
            seen.push_back(LinkText(text));
        }
    }
    DestroyWindow(about);
    const std::vector<std::wstring> expected = {L"Tarnwick event log viewer", L"Tarnwick", L"Icons by ",
                                                L"Find it useful? ", L"Tip me"};
    EXPECT_EQ(seen, expected);
}

}  // namespace
