// evtx-dump's command line.
#pragma once

#include <string>
#include <vector>

namespace evtxdump {

struct Options {
    bool json = false;
    // After each file's records, those found in its unused space.
    bool recovered = false;
    // Only the number of records found in each file's unused space.
    bool countRecovered = false;
    unsigned threads = 0;  // 0: one per core
    // Chunks of a large log read and indexed together (a run).
    unsigned runChunks = 8;
    std::vector<std::string> files;
};

enum class Command { Dump, Help, Version, Error };

// Parses the arguments after the program name.  Options and files may come
// in any order; "--" ends the options.  On Command::Error, `error` says why.
Command ParseCommandLine(int argc, const char* const* argv, Options& out, std::string& error);

// The usage text (--help), ending with a line feed.
const char* UsageText();
// "evtx-dump VERSION" and a line feed.
const char* VersionText();

}  // namespace evtxdump
