// The channels this machine has: every .evtx file in the log folder
// (C:\Windows\System32\winevt\Logs, "%4" in a file name standing for "/")
// plus every channel registered under
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\WINEVT\Channels.
//
// A channel name never becomes a path by itself: it is looked up among the
// channels found, and a channel's file is always <log folder>\<file name>
// with "/" written as "%4", so no name can reach a file elsewhere.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace standin {

struct ChannelInfo {
    std::wstring name;              // as the system spells it
    std::wstring filePath;          // <log folder>\<file>.evtx (may not exist)
    std::wstring logFileText;       // "%SystemRoot%\System32\Winevt\Logs\<file>.evtx"
    bool hasFile = false;
    bool registered = false;        // WINEVT\Channels or Services\EventLog
    bool classic = false;           // one of the classic logs (Services\EventLog)
    std::wstring owningPublisher;   // provider name; empty when none
    DWORD type = 0;                 // EVT_CHANNEL_TYPE
    bool enabled = true;
    DWORD isolation = 0;
    std::wstring access;            // SDDL; empty: the default descriptor
    std::optional<DWORD> maxSize;
};

// Every channel, sorted by name ignoring case, each name once.
std::vector<std::wstring> ListChannelNames();

// The channel called `name` (case ignored), or nullopt when there is none.
std::optional<ChannelInfo> FindChannel(const std::wstring& name);

// True when `name` can be a channel name at all (no path separators,
// drive letters, wildcards or control characters).
bool IsPlausibleChannelName(const std::wstring& name);

// "/" -> "%4" and back.
std::wstring ChannelToFileStem(const std::wstring& name);
std::wstring FileStemToChannel(const std::wstring& stem);

}  // namespace standin
