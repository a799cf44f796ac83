// Commands besides clicks in the panes: the event list's context menu, the
// Refresh command (context menu and F5) and the About box.
#include "ui/menus.h"

#include <commctrl.h>
#include <windowsx.h>

#include "channels/event_node.h"
#include "events/load_start.h"
#include "foundation/debug_log.h"
#include "foundation/handles.h"
#include "resources/resource.h"
#include "ui/app_state.h"

namespace {

// Where the menu opens.  A right-click gives the pointer's screen position;
// the keyboard (Shift+F10, the menu key) gives (-1, -1), and the menu then
// opens below the focused row, or at the list's top left corner when no row
// is in view, rather than in the corner of the screen.
POINT MenuPosition(LPARAM screenPosition) {
    POINT at = {GET_X_LPARAM(screenPosition), GET_Y_LPARAM(screenPosition)};
    if (at.x != -1 || at.y != -1 || !mainState) return at;
    HWND list = mainState->eventList;
    at = {0, 0};
    const int row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    RECT rowRect = {};
    rowRect.left = LVIR_BOUNDS;
    RECT client = {};
    GetClientRect(list, &client);
    if (row >= 0 && SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&rowRect)) &&
        rowRect.bottom > client.top && rowRect.bottom <= client.bottom)
        at = {client.left, rowRect.bottom};
    ClientToScreen(list, &at);
    return at;
}

}  // namespace

void ShowEventListContextMenu(HWND mainWindow, LPARAM screenPosition) {
    // Loaded afresh each time: the menu is small and this keeps no menu
    // handle alive between right-clicks.
    MenuHandle menu(LoadMenuW(appInstance, MAKEINTRESOURCEW(IDR_CONTEXT_MENU)));
    if (!menu) return;
    HMENU popup = GetSubMenu(menu.get(), 0);
    if (popup == nullptr) return;
    // The chosen item comes back to the main window as WM_COMMAND.
    const POINT at = MenuPosition(screenPosition);
    TrackPopupMenu(popup, TPM_RIGHTBUTTON, at.x, at.y, 0, mainWindow, nullptr);
}

void OnRefresh(HWND mainWindow) {
    const std::shared_ptr<EventNode> node = selectedNode;
    if (!node || !node->IsChannel()) return;
    // Forget the cached total so that the reload counts the records again.
    recordCounts.erase(node.get());
    DebugLog(L"Refreshing " + node->path);
    // Same sources and time range, and the free text stays as typed.
    const std::wstring query = node->query;
    ReloadChannel(mainWindow, node, query, true);
}

INT_PTR ShowAboutBox(HWND mainWindow) {
    return DialogBoxParamW(appInstance, MAKEINTRESOURCEW(IDD_ABOUTBOX), mainWindow, AboutDlgProc, 0);
}
