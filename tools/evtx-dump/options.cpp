#include "options.h"

#include <charconv>
#include <string_view>

#ifndef EVTX_DUMP_VERSION
#define EVTX_DUMP_VERSION "unknown"
#endif

namespace evtxdump {

namespace {

// A whole decimal number in [1, max].
bool Count(std::string_view text, unsigned max, unsigned& out) {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v == 0 || v > max) return false;
    out = v;
    return true;
}

}  // namespace

const char* UsageText() {
    return "usage: evtx-dump [OPTION]... FILE...\n"
           "Prints every record of the .evtx files, oldest first.\n"
           "\n"
           "  --xml            each event's XML on a line (the default)\n"
           "  --jsonl          one JSON object per record\n"
           "  --recovered      after each file's records, the records found in its unused\n"
           "                   space, each marked as recovered\n"
           "  --count-recovered  only the number of records found in each file's unused\n"
           "                   space, as a line \"N<TAB>FILE\"\n"
           "  --threads N      read on N threads (default: one per core)\n"
           "  --run-chunks N   chunks of a large log read and indexed together (default 8)\n"
           "  --help           this text\n"
           "  --version        the version\n"
           "  --               the arguments after it are files\n"
           "\n"
           "Damage found in a file goes to stderr.  Exit status: 0 when every file was\n"
           "read, 1 when a file cannot be read, 2 when a file is not an EVTX file or the\n"
           "command line is wrong.\n";
}

const char* VersionText() { return "evtx-dump " EVTX_DUMP_VERSION "\n"; }

Command ParseCommandLine(int argc, const char* const* argv, Options& out, std::string& error) {
    bool filesOnly = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (filesOnly || arg.size() < 2 || arg[0] != '-') {
            out.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            filesOnly = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") return Command::Help;
        if (arg == "--version") return Command::Version;
        if (arg == "--xml") {
            out.json = false;
            continue;
        }
        if (arg == "--jsonl") {
            out.json = true;
            continue;
        }
        if (arg == "--recovered") {
            out.recovered = true;
            continue;
        }
        if (arg == "--count-recovered") {
            out.countRecovered = out.recovered = true;
            continue;
        }
        // Options with a number: "--name N" or "--name=N".
        struct Numbered {
            std::string_view name;
            unsigned max;
            unsigned* value;
        } numbered[] = {{"--threads", 1024, &out.threads}, {"--run-chunks", 4096, &out.runChunks}};
        bool known = false;
        for (const Numbered& n : numbered) {
            std::string_view value;
            if (arg == n.name) {
                if (i + 1 >= argc) {
                    error = std::string(n.name) + " needs a number";
                    return Command::Error;
                }
                value = argv[++i];
            } else if (arg.size() > n.name.size() && arg.substr(0, n.name.size()) == n.name &&
                       arg[n.name.size()] == '=') {
                value = arg.substr(n.name.size() + 1);
            } else {
                continue;
            }
            if (!Count(value, n.max, *n.value)) {
                error = std::string(n.name) + ": '" + std::string(value) + "' is not a number from 1 to " +
                        std::to_string(n.max);
                return Command::Error;
            }
            known = true;
            break;
        }
        if (!known) {
            error = "unknown option '" + std::string(arg) + "'";
            return Command::Error;
        }
    }
    if (out.files.empty()) {
        error = "no file given";
        return Command::Error;
    }
    return Command::Dump;
}

}  // namespace evtxdump
