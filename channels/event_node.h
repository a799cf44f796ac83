// One node of the channel tree: a folder or a log channel.  A channel's node
// also carries the state of loading its events, shared between the
// user-interface thread and the channel's loader thread.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/event_record.h"
#include "foundation/srw_mutex.h"

// Bits of EventNode::flags.
struct NodeFlags {
    static constexpr uint32_t Folder = 0x001;
    static constexpr uint32_t Channel = 0x002;  // the one bit that tells a channel from a folder
    static constexpr uint32_t ChannelAdmin = 0x004;
    static constexpr uint32_t ChannelOperational = 0x008;
    static constexpr uint32_t ChannelAnalytic = 0x010;
    static constexpr uint32_t ChannelDebug = 0x020;
    static constexpr uint32_t FolderWindowsLogs = 0x040;
    static constexpr uint32_t FolderServiceLogs = 0x080;
    static constexpr uint32_t FolderRoot = 0x100;
    static constexpr uint32_t FolderPublisher = 0x200;

    static constexpr uint32_t ChannelTypeMask = 0x03C;
    static constexpr uint32_t FolderTypeMask = 0x3C0;
    static constexpr uint32_t InvalidMask = 0xFFFFFC00;

    // The eight values the channel enumeration makes.
    static constexpr uint32_t RootKind = FolderRoot | Folder;                   // 0x101
    static constexpr uint32_t WindowsLogsKind = FolderWindowsLogs | Folder;     // 0x041
    static constexpr uint32_t ServiceLogsKind = FolderServiceLogs | Folder;     // 0x081
    static constexpr uint32_t PublisherFolderKind = FolderPublisher | Folder;   // 0x201
    static constexpr uint32_t AdminChannelKind = ChannelAdmin | Channel;        // 0x006
    static constexpr uint32_t OperationalChannelKind = ChannelOperational | Channel;  // 0x00A
    static constexpr uint32_t AnalyticChannelKind = ChannelAnalytic | Channel;  // 0x012
    static constexpr uint32_t DebugChannelKind = ChannelDebug | Channel;        // 0x022
};

// loadLimit value that lets the loader read to the end of the log.
constexpr uint64_t NoLoadLimit = ~0ull;
// The loader's first limit, and the step by which the list raises it.
constexpr uint64_t LoadLimitStep = 10000;

struct EventNode {
    EventNode(std::wstring displayName, std::wstring path, uint32_t flags);
    // The three fixed folders: flags RootKind, WindowsLogsKind or
    // ServiceLogsKind fill in their fixed name and key.  Any other value throws
    // std::invalid_argument.
    explicit EventNode(uint32_t fixedFolderFlags);

    EventNode(const EventNode&) = delete;
    EventNode& operator=(const EventNode&) = delete;

    bool IsChannel() const { return (flags & NodeFlags::Channel) != 0; }

    std::wstring displayName;
    std::wstring path;
    uint32_t flags;

    // Guarded by recordsMutex.
    std::vector<std::shared_ptr<const EventRecord>> records;
    SrwMutex recordsMutex;

    std::wstring query;  // user-interface thread only; empty = none built yet
    uint64_t handedOffCount = 0;  // guarded by recordsMutex

    std::atomic<bool> endOfLog{false};
    std::atomic<uint32_t> loadError{0};
    std::atomic<bool> loadStarted{false};
    std::atomic<uint64_t> loadedCount{0};

    // Guards loadLimit and the loader's wait; never held with recordsMutex.
    std::mutex controlMutex;
    std::condition_variable wakeCondition;
    uint64_t loadLimit = LoadLimitStep;
    std::atomic<bool> stopRequested{false};
};

// Fixed names and keys of the three top nodes.
inline constexpr const wchar_t* RootDisplayName = L"Event Viewer (Local)";
inline constexpr const wchar_t* RootPath = L"Event-Viewer-Local";
inline constexpr const wchar_t* WindowsLogsDisplayName = L"Windows Logs";
inline constexpr const wchar_t* WindowsLogsPath = L"Windows-Logs";
inline constexpr const wchar_t* ServiceLogsDisplayName = L"Applications and Service Logs";
inline constexpr const wchar_t* ServiceLogsPath = L"Applications-And-Service-Logs";
