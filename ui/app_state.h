// Application state of the main window: the handles of every child control,
// the pane sizes and drag flags, and the process-wide values that the
// user-interface thread owns.  Everything here is touched only on the
// user-interface thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct EventNode;
class ChannelsTree;
class EventWrapper;
struct ChannelWorker;

// Messages posted to the main window by worker threads.
constexpr UINT WM_TREE_BUILT = WM_USER + 1;   // the channel-tree builder finished
constexpr UINT WM_RECORD_COUNT = WM_USER + 2; // wParam: count, lParam: EventNode address
constexpr UINT WM_COUNT_THREAD_ENDED = WM_USER + 20; // wParam: the count thread's token

// Timers of the main window.
constexpr UINT_PTR DrainTimer = 1;         // 50 ms, periodic
constexpr UINT_PTR FilterTextTimer = 2;    // 200 ms, one shot
constexpr UINT_PTR NewEventsTimer = 3;     // 2000 ms, periodic
constexpr UINT_PTR ApplyFiltersTimer = 4;  // 500 ms, one shot

struct MainWindowState {
    HWND toolbar = nullptr;
    HWND treeView = nullptr;
    HWND sourcesPane = nullptr;
    HWND detailsPane = nullptr;
    HWND statusBar = nullptr;
    HWND eventList = nullptr;
    HWND headerPane = nullptr;
    HWND loadedLabel = nullptr;
    HWND totalLabel = nullptr;
    HWND loadedValue = nullptr;
    HWND totalValue = nullptr;
    HWND channelTitle = nullptr;
    HWND filterEdit = nullptr;
    HWND fromPicker = nullptr;
    HWND toPicker = nullptr;
    HWND sourcesLabel = nullptr;
    HWND sourcesSearch = nullptr;
    HWND sourcesList = nullptr;
    HWND showAllSourcesButton = nullptr;
    std::vector<std::wstring> sourceNames;
    bool suppressSourceNotify = false;
    HWND detailsTabs = nullptr;
    HWND detailsPage = nullptr;
    HWND detailsText = nullptr;
    int32_t detailsHeight = 150;
    int32_t treeWidth = 250;
    int32_t sourcesWidth = 250;
    // The sizes the panes are given when the window has room for them: the
    // initial ones, or the ones the user last set with a splitter.  The three
    // above are what the layout made of them for the window's current size,
    // so a window made small and large again gives the panes back their sizes.
    int32_t chosenDetailsHeight = 150;
    int32_t chosenTreeWidth = 250;
    int32_t chosenSourcesWidth = 250;
    bool draggingTreeSplitter = false;
    bool draggingSourcesSplitter = false;
    bool draggingDetailsSplitter = false;
    HFONT boldFont = nullptr;
    bool fromEnabled = false;
    bool toEnabled = false;
    // The picker's month calendar is dropped down: a change now is a date the
    // user picked there.
    bool fromCalendarOpen = false;
    bool toCalendarOpen = false;
};

// The channel-tree builder's context: the wrapper that enumerates channels and
// the tree it fills, shared with the builder thread.
struct EventAPIContext {
    EventAPIContext();
    ~EventAPIContext();
    std::unique_ptr<EventWrapper> wrapper;
    std::shared_ptr<ChannelsTree> tree;
};

extern HINSTANCE appInstance;
extern wchar_t windowTitle[100];      // string resource 103
extern wchar_t windowClassName[100];  // string resource 109
extern std::unique_ptr<MainWindowState> mainState;  // none before WM_CREATE and after WM_DESTROY
extern std::shared_ptr<EventAPIContext> apiContext;
extern EventNode* shownNode;                        // node last selected in the tree
extern std::shared_ptr<EventNode> selectedNode;     // owning reference to the same node
extern std::map<const EventNode*, uint64_t> recordCounts;
extern std::map<const EventNode*, ChannelWorker> channelWorkers;
extern std::vector<std::thread> countThreads;       // tree builder and record counters

// The main window handle, for code that needs it outside a window procedure.
extern HWND mainWindow;
