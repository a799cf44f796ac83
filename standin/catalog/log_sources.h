// Turning a channel name or a log file path from a caller into a source the
// service reads, with the checks Windows makes on the way: the channel must
// exist (ERROR_EVT_CHANNEL_NOT_FOUND), an enabled Analytic or Debug channel
// cannot be read (ERROR_EVT_INVALID_OPERATION_OVER_ENABLED_DIRECT_CHANNEL)
// nor subscribed to (ERROR_EVT_SUBSCRIPTION_TO_DIRECT_CHANNEL), and the
// caller needs read access by the channel's descriptor (ERROR_ACCESS_DENIED).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace standin {

// Where events come from: a channel (name as the system spells it) or a log
// file given by path.
struct LogSource {
    std::wstring channel;   // empty for a file query
    std::wstring path;      // the file read
    bool direct = false;    // an Analytic or Debug channel
};

enum class SourceUse { Query, Subscribe, OpenLog };

DWORD OpenChannelSource(const std::wstring& name, SourceUse use, std::shared_ptr<const LogSource>& out);
// An absolute path to a .evtx file (EvtQueryFilePath / EvtOpenFilePath).
DWORD OpenFileSource(const std::wstring& path, std::shared_ptr<const LogSource>& out);

}  // namespace standin
