// The About box on the real window: Alt+?, Alt+/ and the Help menu open it,
// Enter and Escape close it with IDOK and IDCANCEL, and a click on a link
// hands its address to the shell's default handler.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/ui/filter_test_window.h"
#include "ui/menus.h"

namespace filtertest {
namespace {

std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

// What a thread timer saw of the About box while its modal loop ran, and the
// key it then pressed.
struct AboutWatch {
    UINT closeKey = VK_ESCAPE;
    int clickLink = 0;  // control id of a link to click before closing, or 0
    HWND dialog = nullptr;
    std::wstring caption;
    HWND owner = nullptr;
    bool ownerEnabled = true;
    std::wstring okText;
    std::wstring iconsLinkText;
    std::wstring tipLinkText;
    int ticksWithoutDialog = 0;
    RECT rect{};  // where the box opened, in screen coordinates
};
AboutWatch watch;

// The first visible window of this thread's whose class is `className`
// ("#32770" a dialog, "#32768" a popup menu), or null.
HWND VisibleThreadWindow(const wchar_t* className) {
    struct Search {
        const wchar_t* className;
        HWND found = nullptr;
    } search{className};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM lParam) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lParam);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (std::wstring(name) != s->className || !IsWindowVisible(window)) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void CALLBACK WatchForAbout(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = VisibleThreadWindow(L"#32770");
    if (dialog == nullptr) {
        // Give up after a while so that a broken command cannot hang the test.
        if (++watch.ticksWithoutDialog > 500) KillTimer(nullptr, timer);
        return;
    }
    KillTimer(nullptr, timer);
    watch.dialog = dialog;
    watch.caption = WindowText(dialog);
    GetWindowRect(dialog, &watch.rect);
    watch.owner = GetWindow(dialog, GW_OWNER);
    watch.ownerEnabled = IsWindowEnabled(mainWindow) != FALSE;
    watch.okText = WindowText(GetDlgItem(dialog, IDOK));
    watch.iconsLinkText = WindowText(GetDlgItem(dialog, 1000));
    watch.tipLinkText = WindowText(GetDlgItem(dialog, 1001));
    if (watch.clickLink != 0) {
        // A click on the link's text, as the mouse delivers it to the control.
        HWND link = GetDlgItem(dialog, watch.clickLink);
        UpdateWindow(dialog);
        SendMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
        SendMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    }
    // The key goes where the keyboard would send it: the focused control,
    // which the dialog's own message loop then interprets.
    HWND focus = GetFocus();
    HWND target = (focus == dialog || IsChild(dialog, focus)) ? focus : dialog;
    PostMessageW(target, WM_KEYDOWN, watch.closeKey, 1);
    PostMessageW(target, WM_KEYUP, watch.closeKey, 0xC0000001);
}

void StartWatching(UINT closeKey, int clickLink = 0) {
    watch = AboutWatch{};
    watch.closeKey = closeKey;
    watch.clickLink = clickLink;
    ASSERT_NE(SetTimer(nullptr, 0, 20, WatchForAbout), 0u);
}

class AboutBoxTest : public FilterWindowTest {
protected:
    void SetUp() override { OpenWindow(); }

    // The dialog seen was the About box, modal over the main window, and it
    // is gone again.
    void ExpectAboutBoxWasShownAndClosed() {
        ASSERT_NE(watch.dialog, nullptr) << "no About box appeared";
        EXPECT_EQ(watch.caption, L"About");
        EXPECT_EQ(watch.owner, window_);
        EXPECT_FALSE(watch.ownerEnabled) << "the main window took input while the box was open";
        EXPECT_EQ(watch.okText, L"OK");
        EXPECT_NE(watch.iconsLinkText.find(L"<a href="), std::wstring::npos) << testing::PrintToString(watch.iconsLinkText);
        EXPECT_NE(watch.tipLinkText.find(L">Tip me</a>"), std::wstring::npos) << testing::PrintToString(watch.tipLinkText);
        EXPECT_FALSE(IsWindow(watch.dialog));
        EXPECT_TRUE(IsWindowEnabled(window_));
    }
};

// Holds the Alt key down in this thread's keyboard state, as a user does while
// typing the character: accelerators test the key state, not only the
// message's Alt bit.
class AltKeyHeld {
public:
    AltKeyHeld() { SetAlt(true); }
    ~AltKeyHeld() { SetAlt(false); }

private:
    static void SetAlt(bool down) {
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        keys[VK_MENU] = down ? 0x80 : 0;
        keys[VK_LMENU] = down ? 0x80 : 0;
        SetKeyboardState(keys);
    }
};

// The keyboard's Alt+character accelerators: WM_SYSCHAR with Alt held, sent
// to whichever control has the focus (here the filter box).
TEST_F(AboutBoxTest, AltQuestionMarkAndAltSlashOpenIt) {
    for (wchar_t key : {L'?', L'/'}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(1, key)));
        StartWatching(VK_ESCAPE);
        AltKeyHeld alt;
        PostMessageW(mainState->filterEdit, WM_SYSCHAR, key, 0x20000001);
        // Returns once the modal loop inside the accelerator has ended.
        Pump([] { return watch.dialog != nullptr && !IsWindow(watch.dialog); });
        ExpectAboutBoxWasShownAndClosed();
    }
}

// What a thread timer saw of the menu the keyboard opened, and the key it
// then typed into it.
struct MenuWatch {
    wchar_t key = 0;
    HMENU opened = nullptr;  // the popup menu that was open, or null
    int ticks = 0;
};
MenuWatch menuWatch;

// Runs inside the menu's own modal loop: once a popup menu shows, types the
// item's mnemonic, as a user does; gives up (and closes any menu) after a
// while so that a menu that never opens or never chooses cannot hang the test.
void CALLBACK TypeIntoOpenMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND popup = VisibleThreadWindow(L"#32768");
    if (popup == nullptr) {
        if (++menuWatch.ticks > 500) {
            KillTimer(nullptr, timer);
            EndMenu();
        }
        return;
    }
    KillTimer(nullptr, timer);
    menuWatch.opened = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    PostMessageW(popup, WM_CHAR, menuWatch.key, 1);
}

// The item chosen the way a user chooses it: Alt+H opens the Help menu from
// the menu bar (with the focus in the filter box, as after start), A picks
// "About ...".  A menu whose item is missing, disabled, bound to another
// command or not on the window's menu bar opens no About box.
TEST_F(AboutBoxTest, HelpMenuAboutOpensIt) {
    HMENU bar = GetMenu(window_);
    ASSERT_NE(bar, nullptr);
    wchar_t text[64] = {};
    GetMenuStringW(bar, 1, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"&Help");
    HMENU help = GetSubMenu(bar, 1);
    GetMenuStringW(help, 0, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"&About ...");
    EXPECT_EQ(GetMenuItemID(help, 0), 104u);

    StartWatching(VK_ESCAPE);
    menuWatch = MenuWatch{};
    menuWatch.key = L'a';
    ASSERT_NE(SetTimer(nullptr, 0, 20, TypeIntoOpenMenu), 0u);
    SetFocus(mainState->filterEdit);
    PostMessageW(mainState->filterEdit, WM_SYSCHAR, L'h', 0x20000001);
    Pump([] { return watch.dialog != nullptr && !IsWindow(watch.dialog); });
    EXPECT_EQ(menuWatch.opened, help) << "Alt+H did not open the Help menu";
    ExpectAboutBoxWasShownAndClosed();
}

TEST_F(AboutBoxTest, EnterClosesWithOkAndEscapeWithCancel) {
    const struct {
        UINT key;
        INT_PTR result;
    } cases[] = {{VK_RETURN, IDOK}, {VK_ESCAPE, IDCANCEL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        StartWatching(c.key);
        EXPECT_EQ(ShowAboutBox(window_), c.result);
        ExpectAboutBoxWasShownAndClosed();
    }
}

// The box opens centred on the main window, wherever that window stands.
TEST_F(AboutBoxTest, OpensCentredOnTheMainWindow) {
    const RECT places[] = {{300, 200, 1100, 760}, {40, 30, 640, 470}};
    for (const RECT& place : places) {
        MoveWindow(window_, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
        RECT main{};
        GetWindowRect(window_, &main);
        SCOPED_TRACE(Describe(main));
        StartWatching(VK_ESCAPE);
        EXPECT_EQ(ShowAboutBox(window_), IDCANCEL);
        ASSERT_NE(watch.dialog, nullptr);
        const RECT& box = watch.rect;
        EXPECT_NEAR((box.left + box.right) / 2, (main.left + main.right) / 2, 1) << Describe(box);
        EXPECT_NEAR((box.top + box.bottom) / 2, (main.top + main.bottom) / 2, 1) << Describe(box);
    }
}

// Makes the shell's default handler for https addresses a command that writes
// the address it was given into a file, instead of starting a browser.
std::wstring RecordOpenedAddresses() {
    const std::wstring file = L"C:\\opened-address.txt";
    const std::wstring command = L"C:\\windows\\system32\\cmd.exe /c echo %1> " + file;
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\https\\shell\\open\\command", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return file;
}

std::string ReadTrimmed(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

TEST_F(AboutBoxTest, ClickingALinkOpensItsAddressWithTheDefaultHandler) {
    const std::wstring file = RecordOpenedAddresses();
    const struct {
        int link;
        const char* address;
    } cases[] = {{1000, "https://github.com/tarnwick/tarnwick"}, {1001, "https://github.com/tarnwick/tarnwick#support"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        DeleteFileW(file.c_str());
        StartWatching(VK_ESCAPE, c.link);
        // The box does not wait for the handler and stays open until Escape.
        EXPECT_EQ(ShowAboutBox(window_), IDCANCEL);
        ASSERT_NE(watch.dialog, nullptr);
        EXPECT_TRUE(Pump([&] { return ReadTrimmed(file) == c.address; }))
            << "opened: " << ReadTrimmed(file);
    }
}

TEST_F(AboutBoxTest, FileMenuExitDestroysTheWindow) {
    HMENU file = GetSubMenu(GetMenu(window_), 0);
    wchar_t text[64] = {};
    GetMenuStringW(file, 0, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"E&xit");
    PostMessageW(window_, WM_COMMAND, MAKEWPARAM(GetMenuItemID(file, 0), 0), 0);
    EXPECT_TRUE(Pump([&] { return !IsWindow(window_); }));
    EXPECT_FALSE(mainState);
}

}  // namespace
}  // namespace filtertest
