#include "ui/app_state.h"

#include "channels/channel_enumeration.h"
#include "events/channel_worker.h"

HINSTANCE appInstance = nullptr;
wchar_t windowTitle[100] = L"";
wchar_t windowClassName[100] = L"";
std::unique_ptr<MainWindowState> mainState;
std::shared_ptr<EventAPIContext> apiContext;
EventNode* shownNode = nullptr;
std::shared_ptr<EventNode> selectedNode;
std::map<const EventNode*, uint64_t> recordCounts;
std::map<const EventNode*, ChannelWorker> channelWorkers;
std::vector<std::thread> countThreads;
HWND mainWindow = nullptr;

EventAPIContext::EventAPIContext() = default;
EventAPIContext::~EventAPIContext() = default;
