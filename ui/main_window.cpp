#include "ui/main_window.h"

#include <commctrl.h>

#include "channels/channel_enumeration.h"
#include "channels/channel_selection.h"
#include "channels/channel_tree_view.h"
#include "channels/channels_tree.h"
#include "events/channel_retention.h"
#include "events/channel_worker.h"
#include "events/drain.h"
#include "events/record_count.h"
#include "events/subscription.h"
#include "foundation/debug_log.h"
#include "foundation/record_store.h"
#include "resources/resource.h"
#include "ui/app_state.h"
#include "ui/child_controls.h"
#include "ui/event_list.h"
#include "ui/filter_bar.h"
#include "ui/layout.h"
#include "ui/menus.h"
#include "ui/sources_panel.h"
#include "ui/splitters.h"

namespace {

bool ShownNodeIsChannel() { return shownNode != nullptr && shownNode->IsChannel(); }

// ---- WM_CREATE / WM_DESTROY ----

LRESULT OnCreate(HWND window, const CREATESTRUCTW& create) {
    mainWindow = window;
    mainState = std::make_unique<MainWindowState>();

    // A new window starts from an empty tree: nothing keyed by the nodes of a
    // previous tree (or by their reused addresses) may carry over.
    ClearRecordStore();
    channelSources.clear();
    recordCounts.clear();
    appliedTimeRange = AppliedTimeRange{};

    auto context = std::make_shared<EventAPIContext>();
    context->wrapper = std::make_unique<EventWrapper>();
    context->tree = std::make_shared<ChannelsTree>();
    apiContext = context;

    DebugLog(L"Initiating BuildChannlesTree of Event Log API Wrapper.");
    // The builder gets its own reference to the context, so it never reads
    // the user-interface thread's global.
    countThreads.emplace_back(RunTreeBuilder, window, context);

    CreateChildControls(*mainState, window, create.hInstance);
    SetTimer(window, NewEventsTimer, 2000, nullptr);
    return 0;
}

LRESULT OnDestroy(HWND window) {
    for (UINT_PTR timer : {DrainTimer, FilterTextTimer, NewEventsTimer, ApplyFiltersTimer}) KillTimer(window, timer);
    // The drain timer is gone with the window; a later window starts it anew.
    ResetDrainState();

    // Ask every loader to stop before waiting for any of them.
    for (auto& [node, worker] : channelWorkers)
        if (worker.node) RequestLoaderStop(*worker.node);
    for (auto& [node, worker] : channelWorkers) StopChannelWorker(worker);
    channelWorkers.clear();
    ForgetKeptChannels();

    // The tree builder and the record counters only post messages, so these
    // joins end; a builder still running is waited for here.
    for (std::thread& thread : countThreads)
        if (thread.joinable()) thread.join();
    countThreads.clear();

    selectedNode.reset();
    shownNode = nullptr;

    if (mainState) {
        if (mainState->boldFont) DeleteObject(mainState->boldFont);
        mainState->boldFont = nullptr;
        mainState->sourceNames.clear();
        mainState.reset();
    }
    mainWindow = nullptr;
    PostQuitMessage(0);
    return 0;
}

// ---- Simple messages ----

LRESULT OnSize(HWND window, WPARAM wParam) {
    // A minimised window has an empty client area; laying out then would
    // clamp every pane to its minimum and lose the user's sizes.
    if (mainState && wParam != SIZE_MINIMIZED) {
        RECT client{};
        GetClientRect(window, &client);
        if (client.right > 0 || client.bottom > 0) LayoutChildren(*mainState, window);
    }
    return 0;
}

LRESULT OnPaint(HWND window) {
    PAINTSTRUCT ps;
    BeginPaint(window, &ps);
    EndPaint(window, &ps);  // the class brush paints the gaps between panes
    return 0;
}

LRESULT OnGetMinMaxInfo(LPARAM lParam) {
    reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize.x = 300;
    return 0;
}

LRESULT OnContextMenu(HWND window, WPARAM wParam, LPARAM lParam) {
    if (mainState && reinterpret_cast<HWND>(wParam) == mainState->eventList && mainState->eventList)
        ShowEventListContextMenu(window, lParam);
    return 0;
}

// ---- WM_COMMAND ----

LRESULT OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    switch (id) {
        case IDC_FILTER_EDIT:
            if (code == EN_CHANGE) {
                // Typing restarts the delay; only the last change filters.
                KillTimer(window, FilterTextTimer);
                SetTimer(window, FilterTextTimer, 200, nullptr);
            }
            return 0;
        case IDM_SET_AS_TO: SetTimeBoundFromSelection(window, TimeBound::To); return 0;
        case IDM_REFRESH: OnRefresh(window); return 0;
        case IDM_SET_AS_FROM: SetTimeBoundFromSelection(window, TimeBound::From); return 0;
        case IDC_SHOW_ALL_SOURCES:
            if (code == BN_CLICKED && ShownNodeIsChannel()) OnShowAllSources(window);
            return 0;
        case IDC_SOURCES_SEARCH:
            if (code == EN_CHANGE && ShownNodeIsChannel()) OnSourcesSearchChanged(window);
            return 0;
        case IDM_ABOUT: ShowAboutBox(window); return 0;
        case IDM_EXIT: DestroyWindow(window); return 0;
        default: return DefWindowProcW(window, WM_COMMAND, wParam, lParam);
    }
}

// ---- WM_NOTIFY ----

LRESULT OnNotify(HWND window, LPARAM lParam) {
    if (!mainState) return 0;
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header) return 0;
    const MainWindowState& s = *mainState;
    const HWND from = header->hwndFrom;
    if (!from) return 0;
    if (from == s.treeView)
        return header->code == TVN_SELCHANGEDW
                   ? OnTreeSelectionChanged(window, *reinterpret_cast<const NMTREEVIEWW*>(lParam))
                   : 0;
    if (from == s.fromPicker || from == s.toPicker) return OnDatePickerNotify(window, *header);
    if (from == s.sourcesList)
        return header->code == LVN_ITEMCHANGED
                   ? OnSourcesItemChanged(window, *reinterpret_cast<const NMLISTVIEW*>(lParam))
                   : 0;
    if (from == s.eventList) return OnEventListNotify(window, header);
    return 0;
}

// ---- WM_TIMER ----

bool FilterTextIsEmpty() {
    return !mainState || !mainState->filterEdit || GetWindowTextLengthW(mainState->filterEdit) == 0;
}

LRESULT OnTimer(HWND window, WPARAM timerId) {
    switch (timerId) {
        case DrainTimer:
            // A loader's early tick (events/channel_worker.cpp) may arrive after
            // the drain has stopped.
            if (drainTimerRunning) OnDrainTimer(window);
            return 0;
        case FilterTextTimer:
            KillTimer(window, FilterTextTimer);
            // A filter must see the whole channel, not just what is loaded.
            if (ShownNodeIsChannel() && !FilterTextIsEmpty()) {
                ReserveForWholeChannel(*shownNode);
                RemoveLoadLimit(*shownNode);
            }
            ApplyTextFilter();
            return 0;
        case NewEventsTimer:
            UnloadChannelsShownLongAgo();
            CheckNewEvents();
            return 0;
        case ApplyFiltersTimer:
            KillTimer(window, ApplyFiltersTimer);
            ApplyFilters(window);
            return 0;
        default: return 0;
    }
}

}  // namespace

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: return OnCreate(window, *reinterpret_cast<const CREATESTRUCTW*>(lParam));
        case WM_DESTROY: return OnDestroy(window);
        case WM_SIZE: return OnSize(window, wParam);
        case WM_PAINT: return OnPaint(window);
        case WM_GETMINMAXINFO: return OnGetMinMaxInfo(lParam);
        case WM_SETCURSOR: return OnSetCursor(window, wParam, lParam);
        case WM_LBUTTONDOWN: return OnLButtonDown(window, lParam);
        case WM_MOUSEMOVE: return OnMouseMove(window, lParam);
        case WM_LBUTTONUP: return OnLButtonUp(window);
        case WM_CAPTURECHANGED: return OnCaptureChanged(window, lParam);
        case WM_CONTEXTMENU: return OnContextMenu(window, wParam, lParam);
        case WM_COMMAND: return OnCommand(window, wParam, lParam);
        case WM_NOTIFY: return OnNotify(window, lParam);
        case WM_TIMER: return OnTimer(window, wParam);
        case WM_TREE_BUILT: return mainState ? OnTreeBuilt(window) : 0;
        case WM_RECORD_COUNT:
            if (mainState) OnRecordCount(window, wParam, lParam);
            return 0;
        case WM_COUNT_THREAD_ENDED: OnCountThreadEnded(wParam); return 0;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool InitCommonControlsForApp() {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_DATE_CLASSES | ICC_COOL_CLASSES};
    return InitCommonControlsEx(&icc) != FALSE;
}

void RegisterMainWindowClass(HINSTANCE instance) {
    LoadStringW(instance, IDS_APP_TITLE, windowTitle, 100);
    LoadStringW(instance, IDS_WINDOW_CLASS, windowClassName, 100);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_TARNWICK));
    wc.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(IDI_TARNWICK));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszMenuName = MAKEINTRESOURCEW(IDR_MAIN_MENU);
    wc.lpszClassName = windowClassName;
    RegisterClassExW(&wc);  // a second registration in the same process fails harmlessly
}

HWND CreateMainWindow(HINSTANCE instance) {
    appInstance = instance;
    return CreateWindowExW(0, windowClassName, windowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                           nullptr, nullptr, instance, nullptr);
}

HACCEL LoadMainAccelerators(HINSTANCE instance) {
    return LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_ACCELERATORS));
}

int RunMessageLoop(HWND window, HACCEL accelerators) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (accelerators && mainState && TranslateAcceleratorW(window, accelerators, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

int RunTarnwick(HINSTANCE instance, int showCommand) {
    if (!InitCommonControlsForApp()) return 0;
    RegisterMainWindowClass(instance);
    HWND window = CreateMainWindow(instance);
    if (!window) return 0;
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    return RunMessageLoop(window, LoadMainAccelerators(instance));
}
