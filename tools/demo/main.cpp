// tarnwick-demo — makes the demo set of event logs, quickly and the
// same way every time (for a given seed and "now").
//
//   tarnwick-demo --logs DIR [--reg FILE] [--message-dll PATH]
//                      [--now ISO|now] [--seed N]
//       writes every demo channel's .evtx into DIR (the prefix's
//       drive_c/windows/system32/winevt/Logs) and, with --reg, the registry
//       entries as a .reg file for `wine regedit /S FILE`.
//   tarnwick-demo --live DIR [--interval SECONDS] [--rounds N]
//       appends a few new events to Application and Security every few
//       seconds (forever unless --rounds is given), for the new-events notice.
//   tarnwick-demo --log FILE --events N [--channel NAME] [--now ISO|now] [--seed N]
//       writes one log of N events with the kinds, providers and data of a
//       demo channel (default Security) to FILE, for benchmarks at any size.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "demo_logs.h"
#include "evtx/writer.h"

namespace {

int Usage() {
    std::fputs(
        "usage: tarnwick-demo --logs DIR [--reg FILE] [--message-dll PATH] [--now ISO|now] [--seed N]\n"
        "       tarnwick-demo --live DIR [--interval SECONDS] [--rounds N]\n"
        "       tarnwick-demo --log FILE --events N [--channel NAME] [--now ISO|now] [--seed N]\n",
        stderr);
    return 2;
}

bool Number(const char* s, std::uint64_t& out) {
    char* end = nullptr;
    out = std::strtoull(s, &end, 10);
    return end && *end == '\0' && *s;
}

}  // namespace

int main(int argc, char** argv) {
    demo::Options o;
    o.now = evtx::FileTimeNow();
    std::string reg, live, oneLog, channel = "Security";
    std::uint64_t interval = 5, rounds = 0, events = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) return Usage();
        ++i;
        if (a == "--logs") o.logs = v;
        else if (a == "--reg") reg = v;
        else if (a == "--message-dll") o.messageDll = v;
        else if (a == "--live") live = v;
        else if (a == "--log") oneLog = v;
        else if (a == "--channel") channel = v;
        else if (a == "--events") { if (!Number(v, events)) return Usage(); }
        else if (a == "--now") {
            if (std::strcmp(v, "now") != 0) {
                auto t = evtx::ParseIsoTime(v);
                if (!t) { std::fprintf(stderr, "tarnwick-demo: bad time %s\n", v); return 2; }
                o.now = *t;
            }
        } else if (a == "--seed") { if (!Number(v, o.seed)) return Usage(); }
        else if (a == "--interval") { if (!Number(v, interval) || interval == 0) return Usage(); }
        else if (a == "--rounds") { if (!Number(v, rounds)) return Usage(); }
        else return Usage();
    }
    std::string why;
    if (!oneLog.empty()) {
        auto start = std::chrono::steady_clock::now();
        if (!demo::WriteChannelLog(o, channel, events, oneLog, &why)) { std::fprintf(stderr, "tarnwick-demo: %s\n", why.c_str()); return 1; }
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%llu %s events written to %s in %.1f s\n", (unsigned long long)events, channel.c_str(), oneLog.c_str(), secs);
        return 0;
    }
    if (!live.empty()) {
        o.logs = live;
        for (std::uint64_t round = 1; rounds == 0 || round <= rounds; ++round) {
            o.now = evtx::FileTimeNow();
            if (!demo::AppendLiveEvents(o, round, &why)) { std::fprintf(stderr, "tarnwick-demo: %s\n", why.c_str()); return 1; }
            std::printf("live: round %llu appended\n", (unsigned long long)round);
            std::fflush(stdout);
            if (rounds == 0 || round < rounds) std::this_thread::sleep_for(std::chrono::seconds(interval));
        }
        return 0;
    }
    if (o.logs.empty()) return Usage();
    std::error_code ec;
    std::filesystem::create_directories(o.logs, ec);
    auto start = std::chrono::steady_clock::now();
    if (!demo::WriteDemoLogs(o, &why)) { std::fprintf(stderr, "tarnwick-demo: %s\n", why.c_str()); return 1; }
    if (!reg.empty() && !demo::DemoRegistry(o).Save(reg, &why)) { std::fprintf(stderr, "tarnwick-demo: %s\n", why.c_str()); return 1; }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("demo logs written to %s in %.1f s%s%s\n", o.logs.string().c_str(), secs, reg.empty() ? "" : ", registry in ", reg.c_str());
    return 0;
}
