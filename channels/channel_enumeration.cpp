#include "channels/channel_enumeration.h"

#include <algorithm>
#include <cwchar>
#include <exception>

#include "channels/channels_tree.h"
#include "foundation/debug_log.h"
#include "foundation/handles.h"
#include "ui/app_state.h"

namespace {

// Channels that hang directly under "Windows Logs" (exact, case-sensitive).
// The forwarded-events log is named "ForwardedEvents" by the Event Log
// service; "Forwarded Events" is only its display name, so both are listed.
bool IsKnownLogName(const std::wstring& name) {
    static const wchar_t* const knownLogNames[] = {L"Application", L"Security", L"Setup", L"System",
                                                   L"Forwarded Events", L"ForwardedEvents"};
    return std::any_of(std::begin(knownLogNames), std::end(knownLogNames),
                       [&](const wchar_t* known) { return name == known; });
}

// A channel type no channel has: a channel whose type was not read keeps it
// and is refused visibly, instead of inheriting the previous channel's type.
constexpr uint32_t UnknownChannelType = 0xFFFFFFFF;

std::wstring ErrorText(DWORD error) { return std::to_wstring(error); }

// The two-call size protocol for one channel property, reusing buffer.
DWORD ReadProperty(EVT_HANDLE config, EVT_CHANNEL_CONFIG_PROPERTY_ID id, std::vector<BYTE>& buffer,
                   const wchar_t* failurePrefix) {
    DWORD used = 0;
    auto call = [&] {
        return EvtGetChannelConfigProperty(config, id, 0, static_cast<DWORD>(buffer.size()),
                                           reinterpret_cast<PEVT_VARIANT>(buffer.data()), &used);
    };
    if (call()) return 0;
    DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) return error;
    buffer.resize(std::max<size_t>(used, sizeof(EVT_VARIANT)), 0);
    if (call()) return 0;
    error = GetLastError();
    DebugLog(failurePrefix + ErrorText(error));
    return error;
}

struct Placement {
    VertexDescriptor parent;
    std::wstring displayName;
};

// Where a channel goes and what it is called.  Publisher folders are found
// through the path index, so publishers sharing leading parts share folders.
Placement PlaceChannel(ChannelsTree& tree, const std::wstring& path, const std::wstring& publisher,
                       VertexDescriptor windowsLogs, VertexDescriptor serviceLogs) {
    if (publisher.empty()) return {IsKnownLogName(path) ? windowsLogs : serviceLogs, path};

    std::wstring displayName = path;
    if (path.compare(0, publisher.size(), publisher) == 0) {
        size_t cut = path.rfind(L'/');
        if (cut == std::wstring::npos) cut = path.rfind(L'-');
        if (cut != std::wstring::npos) displayName = path.substr(cut + 1);
    }

    std::vector<std::wstring> parts;
    SplitPublisherName(publisher, parts);
    if (parts.empty()) parts.emplace_back();
    std::wstring joined = parts[0];
    VertexDescriptor folder = tree.AddChild(std::make_shared<EventNode>(parts[0], parts[0], NodeFlags::PublisherFolderKind),
                                            IsKnownLogName(parts[0]) ? windowsLogs : serviceLogs);
    for (size_t i = 1; i < parts.size(); ++i) {
        joined += L"-" + parts[i];
        folder = tree.AddChild(std::make_shared<EventNode>(parts[i], joined, NodeFlags::PublisherFolderKind), folder);
    }
    return {folder, displayName};
}

}  // namespace

uint32_t ChannelFlagsForType(uint32_t type) {
    switch (type) {
        case EvtChannelTypeAdmin: return NodeFlags::AdminChannelKind;
        case EvtChannelTypeOperational: return NodeFlags::OperationalChannelKind;
        case EvtChannelTypeAnalytic: return NodeFlags::AnalyticChannelKind;
        case EvtChannelTypeDebug: return NodeFlags::DebugChannelKind;
        default: return NodeFlags::Channel;
    }
}

size_t SplitPublisherName(const std::wstring& publisher, std::vector<std::wstring>& parts) {
    parts.clear();
    std::wstring current;
    int cuts = 0;
    for (wchar_t c : publisher) {
        if (c == L'-' && cuts < 2) {
            parts.push_back(current);  // even when empty: A--B gives A, "", B
            current.clear();
            ++cuts;
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    return std::min<size_t>(parts.size(), 3);
}

DWORD ReadChannelConfig(EVT_HANDLE config, std::wstring& publisher, uint32_t& type) {
    std::vector<BYTE> buffer(256, 0);
    if (DWORD error = ReadProperty(config, EvtChannelConfigOwningPublisher, buffer,
                                   L"EvtGetChannelConfigProperty(OwningPublisher) failed with "))
        return error;
    const auto* value = reinterpret_cast<const EVT_VARIANT*>(buffer.data());
    if (value->Type == EvtVarTypeString && value->StringVal) publisher = value->StringVal;

    if (DWORD error = ReadProperty(config, EvtChannelConfigType, buffer,
                                   L"EvtGetChannelConfigProperty(ChannelType) failed with "))
        return error;
    value = reinterpret_cast<const EVT_VARIANT*>(buffer.data());
    type = value->Type == EvtVarTypeUInt32 ? value->UInt32Val : UnknownChannelType;
    return 0;
}

int32_t EventWrapper::BuildChannlesTree(ChannelsTree& tree) {
    DebugLog(L"EventWrapper::BuildChannlesTree starting...");
    tree.AddRoot(std::make_shared<EventNode>(NodeFlags::RootKind));
    const VertexDescriptor windowsLogs = tree.AddChild(std::make_shared<EventNode>(NodeFlags::WindowsLogsKind));
    const VertexDescriptor serviceLogs = tree.AddChild(std::make_shared<EventNode>(NodeFlags::ServiceLogsKind));

    EvtHandle channels(EvtOpenChannelEnum(nullptr, 0));
    if (!channels) {
        DebugLog(L"EvtOpenChannelEnum failed with " + ErrorText(GetLastError()) + L"\n");
        return 1;
    }

    std::vector<wchar_t> pathBuffer;
    for (;;) {
        std::wstring path, publisher;
        uint32_t type = UnknownChannelType;

        DWORD needed = 0;
        if (EvtNextChannelPath(channels.get(), 0, nullptr, &needed)) break;  // a zero buffer cannot succeed
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) break;  // 259 ends; so does any error
        pathBuffer.assign(needed, L'\0');
        DWORD used = 0;
        if (!EvtNextChannelPath(channels.get(), needed, pathBuffer.data(), &used)) break;
        path.assign(pathBuffer.data(), wcsnlen(pathBuffer.data(), pathBuffer.size()));

        EvtHandle config(EvtOpenChannelConfig(nullptr, path.c_str(), 0));
        if (!config) {
            DebugLog(L"Failed to open config for " + path + L": " + ErrorText(GetLastError()) + L"\n");
            continue;
        }
        ReadChannelConfig(config.get(), publisher, type);

        Placement place = PlaceChannel(tree, path, publisher, windowsLogs, serviceLogs);
        tree.AddChild(std::make_shared<EventNode>(std::move(place.displayName), path, ChannelFlagsForType(type)),
                      place.parent);
    }

    DebugLog(L"EventWrapper::BuildChannlesTree completed.");
    return 0;
}

void RunTreeBuilder(HWND mainWindow, std::shared_ptr<EventAPIContext> context) {
    try {
        if (context && context->wrapper && context->tree) context->wrapper->BuildChannlesTree(*context->tree);
    } catch (const std::exception& e) {
        // An allocation failure must not take the process down; the tree keeps
        // what was built so far.
        DebugLogA(e.what());
    }
    // Posted in every case; after the window is gone it finds no window.
    PostMessageW(mainWindow, WM_TREE_BUILT, 0, 0);
}
