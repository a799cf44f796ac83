// Where the logs are: the folder of every channel's .evtx file, which the
// channel catalog lists and the subscription watcher watches.
#pragma once

#include <string>

namespace standin {

// <system directory>\winevt\Logs, without a trailing backslash.
const std::wstring& LogFolder();

}  // namespace standin
