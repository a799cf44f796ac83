// Writing the demo set: one .evtx file per channel of the catalog, and the
// registry entries that go with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "demo_catalog.h"
#include "reg_file.h"

namespace demo {

struct Options {
    std::filesystem::path logs;                 // the prefix's winevt\Logs folder
    std::uint64_t now = 0;                      // FILETIME of the newest events
    std::uint64_t seed = 1;
    std::string messageDll = "%SystemRoot%\\System32\\tarnwick_demo_messages.dll";
};

// Writes every channel's log (replacing what is there).  Prints one line
// per channel to stdout.  False and *why on a write error.
bool WriteDemoLogs(const Options& o, std::string* why);

// Writes `count` events of one demo channel's kinds (e.g. "Security": the
// audit events of the demo's Security log, about 950 bytes each on disk)
// to `path`, replacing it only once the whole log is written.
bool WriteChannelLog(const Options& o, const std::string& channel, std::size_t count,
                     const std::filesystem::path& path, std::string* why);

// The registry entries: channel registrations (with the access descriptor
// of the channel no one may read), owning publishers, and the event
// sources of the classic logs (the demo source with its message DLL).
RegFile DemoRegistry(const Options& o);

// Appends a few fresh events to Application and Security, for the live
// demo; returns false and *why on a write error.
bool AppendLiveEvents(const Options& o, std::uint64_t round, std::string* why);

}  // namespace demo
