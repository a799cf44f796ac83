// Looks at a running viewer from outside, through its controls: waits for the
// main window, then reports the channel tree's item count, the event list's
// row count and the details text.  Exits 0 when the tree holds at least
// --min-tree items, the list at least --min-rows rows, the details text
// contains --details TEXT and, with --label-fits, the "Loaded: " label's text
// fits the label in the viewer's font as this prefix resolves it (each only
// when given).
//
//   window_probe [--min-tree N] [--min-rows N] [--details TEXT] [--label-fits] [--timeout-ms N]
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "resources/resource.h"
#include "ui/fonts.h"

namespace {

struct Find {
    int id;
    HWND found;
};

HWND ChildById(HWND top, int id) {
    Find f{id, nullptr};
    EnumChildWindows(
        top,
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* f = reinterpret_cast<Find*>(param);
            if (GetDlgCtrlID(hwnd) == f->id) {
                f->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&f));
    return f.found;
}

std::wstring Text(HWND hwnd) {
    if (!hwnd) return {};
    LRESULT n = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    SendMessageW(hwnd, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(s.data()));
    s.resize(wcslen(s.c_str()));
    return s;
}

// The label's text laid out as the static draws it, in the viewer's font:
// true when it needs no more room than the label has.
bool LabelFits(HWND label, const std::wstring& text) {
    RECT client{};
    if (!label || !GetClientRect(label, &client)) return false;
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, UiFont());
    RECT needed{0, 0, client.right, 0};
    DrawTextW(dc, text.c_str(), -1, &needed, DT_WORDBREAK | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    std::printf("label: %ld x %ld needed, %ld x %ld there\n", needed.right, needed.bottom, client.right, client.bottom);
    return needed.right <= client.right && needed.bottom <= client.bottom;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    long minTree = -1, minRows = -1;
    DWORD timeoutMs = 60000;
    std::wstring details;
    bool labelFits = false;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--label-fits") {
            labelFits = true;
            continue;
        }
        if (i + 1 >= argc) break;
        if (a == L"--min-tree") minTree = wcstol(argv[i + 1], nullptr, 10);
        else if (a == L"--min-rows") minRows = wcstol(argv[i + 1], nullptr, 10);
        else if (a == L"--details") details = argv[i + 1];
        else if (a == L"--timeout-ms") timeoutMs = wcstoul(argv[i + 1], nullptr, 10);
        ++i;
    }
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    long treeCount = 0, rows = 0;
    std::wstring text;
    bool ok = false;
    HWND main = nullptr;
    do {
        main = FindWindowW(L"TARNWICK", nullptr);
        if (main) {
            treeCount = static_cast<long>(SendMessageW(ChildById(main, IDC_TREE_VIEW), TVM_GETCOUNT, 0, 0));
            rows = static_cast<long>(SendMessageW(ChildById(main, IDC_EVENT_LIST), LVM_GETITEMCOUNT, 0, 0));
            text = Text(ChildById(main, IDC_DETAILS_TEXT));
            ok = treeCount >= minTree && rows >= minRows &&
                 (details.empty() || text.find(details) != std::wstring::npos);
        }
        if (!ok) Sleep(200);
    } while (!ok && GetTickCount64() < deadline);
    std::printf("window: %s\ntree items: %ld\nlist rows: %ld\ndetails: %ls\n", main ? "found" : "missing",
                treeCount, rows, text.substr(0, 200).c_str());
    if (ok && labelFits) {
        HWND label = ChildById(main, IDC_LOADED_LABEL);
        ok = LabelFits(label, Text(label));
    }
    return ok ? 0 : 1;
}
