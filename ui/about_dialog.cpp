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

}  // namespace

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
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
