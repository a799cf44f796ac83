#include "ui/about_dialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include "resources/resource.h"

namespace {

// A click on either link opens its address with the user's default handler.
// The box does not wait for the browser, and a link that cannot be opened
// fails silently: there is nothing the user could do about it here.
void OnLinkClick(const NMLINK& link) {
    ShellExecuteW(nullptr, L"open", link.item.szUrl, nullptr, nullptr, SW_SHOWNORMAL);
}

// Centres the box on its owner, the main window, kept within the work area
// of the owner's monitor; without this it opens at its template position,
// the screen's top-left corner.
void CentreOnOwner(HWND dialog) {
    HWND owner = GetWindow(dialog, GW_OWNER);
    RECT box{}, over{};
    if (!owner || !GetWindowRect(dialog, &box) || !GetWindowRect(owner, &over)) return;
    const int w = box.right - box.left, h = box.bottom - box.top;
    int x = over.left + ((over.right - over.left) - w) / 2;
    int y = over.top + ((over.bottom - over.top) - h) / 2;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& work = monitor.rcWork;
        if (x + w > work.right) x = work.right - w;
        if (y + h > work.bottom) y = work.bottom - h;
        if (x < work.left) x = work.left;
        if (y < work.top) y = work.top;
    }
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        CentreOnOwner(dialog);
        return TRUE;  // the system puts the focus on the default button
    case WM_COMMAND: {
        // Enter, the OK button, Escape and the close box all arrive here.
        const WORD id = LOWORD(wParam);
        if (id == IDOK || id == IDCANCEL) {
            EndDialog(dialog, id);
            return TRUE;
        }
        return FALSE;
    }
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if ((header->idFrom == IDC_ICONS_LINK || header->idFrom == IDC_TIP_LINK) && header->code == NM_CLICK)
            OnLinkClick(*reinterpret_cast<const NMLINK*>(lParam));
        return FALSE;
    }
    default:
        return FALSE;
    }
}
