// Commands besides clicks in the panes: the event list's context menu, the
// Refresh command (context menu and F5) and the About box.
#include "ui/menus.h"

#include <windowsx.h>

#include "channels/event_node.h"
#include "events/load_start.h"
#include "foundation/debug_log.h"
#include "foundation/handles.h"
#include "resources/resource.h"
#include "ui/app_state.h"

void ShowEventListContextMenu(HWND mainWindow, LPARAM screenPosition) {
    // Loaded afresh each time: the menu is small and this keeps no menu
    // handle alive between right-clicks.
    MenuHandle menu(LoadMenuW(appInstance, MAKEINTRESOURCEW(IDR_CONTEXT_MENU)));
    if (!menu) return;
    HMENU popup = GetSubMenu(menu.get(), 0);
    if (popup == nullptr) return;
    // From the keyboard the position is (-1, -1); it is passed on unchanged.
    // The chosen item comes back to the main window as WM_COMMAND.
    TrackPopupMenu(popup, TPM_RIGHTBUTTON, GET_X_LPARAM(screenPosition), GET_Y_LPARAM(screenPosition), 0,
                   mainWindow, nullptr);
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
