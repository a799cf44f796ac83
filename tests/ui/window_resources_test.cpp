// The program's resources as the window loads them: strings, menu,
// accelerators, icons and the common-controls v6 manifest.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/resource.h"
#include "ui/main_window.h"

namespace {

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

std::wstring String(UINT id) {
    wchar_t text[100] = L"";
    LoadStringW(Instance(), id, text, 100);
    return text;
}

std::wstring MenuText(HMENU menu, int position) {
    wchar_t text[64] = L"";
    GetMenuStringW(menu, position, text, 64, MF_BYPOSITION);
    return text;
}

TEST(Resources, TitleAndClassName) {
    EXPECT_EQ(String(IDS_APP_TITLE), L"Tarnwick");
    EXPECT_EQ(String(IDS_WINDOW_CLASS), L"TARNWICK");
}

TEST(Resources, MainMenuHasExitAndAbout) {
    HMENU menu = LoadMenuW(Instance(), MAKEINTRESOURCEW(IDR_MAIN_MENU));
    ASSERT_TRUE(menu);
    ASSERT_EQ(GetMenuItemCount(menu), 2);
    EXPECT_EQ(MenuText(menu, 0), L"&File");
    EXPECT_EQ(MenuText(menu, 1), L"&Help");
    HMENU file = GetSubMenu(menu, 0), help = GetSubMenu(menu, 1);
    ASSERT_EQ(GetMenuItemCount(file), 1);
    EXPECT_EQ(MenuText(file, 0), L"E&xit");
    EXPECT_EQ(GetMenuItemID(file, 0), 105u);
    ASSERT_EQ(GetMenuItemCount(help), 1);
    EXPECT_EQ(MenuText(help, 0), L"&About ...");
    EXPECT_EQ(GetMenuItemID(help, 0), 104u);
    DestroyMenu(menu);
}

TEST(Resources, AcceleratorsForAboutAndRefresh) {
    HACCEL table = LoadAcceleratorsW(Instance(), MAKEINTRESOURCEW(IDR_ACCELERATORS));
    ASSERT_TRUE(table);
    std::vector<ACCEL> entries(CopyAcceleratorTableW(table, nullptr, 0));
    CopyAcceleratorTableW(table, entries.data(), static_cast<int>(entries.size()));
    ASSERT_EQ(entries.size(), 3u);
    auto find = [&](WORD key, BYTE virtKey) -> const ACCEL* {
        for (const ACCEL& a : entries)
            if (a.key == key && ((a.fVirt & FVIRTKEY) != 0) == (virtKey != 0)) return &a;
        return nullptr;
    };
    const ACCEL* question = find('?', 0);
    const ACCEL* slash = find('/', 0);
    const ACCEL* f5 = find(VK_F5, 1);
    ASSERT_TRUE(question && slash && f5);
    EXPECT_EQ(question->cmd, 104);
    EXPECT_TRUE(question->fVirt & FALT);
    EXPECT_EQ(slash->cmd, 104);
    EXPECT_TRUE(slash->fVirt & FALT);
    EXPECT_EQ(f5->cmd, 32773);
    EXPECT_TRUE(f5->fVirt & FNOINVERT);
    EXPECT_FALSE(f5->fVirt & (FALT | FCONTROL | FSHIFT));
}

TEST(Resources, EveryIconHasA16And32PixelImage) {
    for (int id : {IDI_TARNWICK, IDI_TREE_ROOT, IDI_TREE_PUBLISHER_FOLDER, IDI_TREE_WINDOWS_LOGS,
                   IDI_TREE_DEBUG_CHANNEL, IDI_TREE_SERVICE_LOGS, IDI_TREE_ADMIN_CHANNEL, IDI_TREE_ANALYTIC_CHANNEL,
                   IDI_TREE_OPERATIONAL_CHANNEL, IDI_LEVEL_INFORMATION, IDI_LEVEL_WARNING, IDI_LEVEL_ERROR,
                   IDI_LEVEL_AUDIT_FAILURE, IDI_LEVEL_AUDIT_SUCCESS}) {
        EXPECT_TRUE(LoadIconW(Instance(), MAKEINTRESOURCEW(id))) << id;
        for (int size : {16, 32}) {
            // The icon group must hold an image of exactly this size.
            HRSRC group = FindResourceW(Instance(), MAKEINTRESOURCEW(id), RT_GROUP_ICON);
            ASSERT_TRUE(group) << id;
            auto* dir = static_cast<BYTE*>(LockResource(LoadResource(Instance(), group)));
            const int image = LookupIconIdFromDirectoryEx(dir, TRUE, size, size, LR_DEFAULTCOLOR);
            HRSRC bits = FindResourceW(Instance(), MAKEINTRESOURCEW(image), RT_ICON);
            ASSERT_TRUE(bits) << id;
            const auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(Instance(), bits)));
            EXPECT_EQ(header->biWidth, size) << id;
            EXPECT_EQ(header->biBitCount, 32) << id;
        }
    }
}

// Cue banners exist only in the version 6 edit control, which the manifest
// selects; a version 5 edit control refuses EM_GETCUEBANNER.
TEST(Resources, ManifestSelectsCommonControlsVersion6) {
    ASSERT_TRUE(InitCommonControlsForApp());
    HWND edit = CreateWindowExW(0, L"Edit", L"", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, Instance(), nullptr);
    ASSERT_TRUE(edit);
    ASSERT_TRUE(SendMessageW(edit, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"Filter...")));
    wchar_t cue[32] = L"";
    EXPECT_TRUE(SendMessageW(edit, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 32));
    EXPECT_STREQ(cue, L"Filter...");
    DestroyWindow(edit);
}

}  // namespace
