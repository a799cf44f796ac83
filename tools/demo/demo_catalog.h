// The demo set: which channels exist, how they are registered, and the
// kinds of events each one holds (providers, ids, levels, data makers).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "demo_random.h"

namespace demo {

using Data = std::vector<std::pair<std::string, std::string>>;

// Values shared by the data makers of one channel (machine, users, ...).
struct Context {
    std::string computer = "WKS-0417.corp.contoso.com";
    std::string domain = "CORP";
    std::uint64_t time = 0;        // the event's FILETIME
    std::uint64_t index = 0;       // position in the channel
};

struct EventKind {
    std::string provider;
    std::string providerGuid;      // empty: none
    std::string eventSourceName;   // empty: none
    std::uint16_t eventId = 0;
    int qualifiers = -1;           // -1: none
    std::uint8_t version = 0;
    std::uint8_t level = 4;
    std::uint16_t task = 0;
    std::uint8_t opcode = 0;
    std::uint64_t keywords = 0;
    int weight = 1;                // 0: only as the channel's first event
    void (*data)(Random&, const Context&, Data&) = nullptr;
    // Forwarded events carry their own rendering.
    const char* message = nullptr;
};

struct ChannelPlan {
    std::string name;
    int type = 0;                  // 0 Admin, 1 Operational, 2 Analytic, 3 Debug
    bool classic = false;          // one of the classic logs (no owning publisher)
    std::string publisherGuid;     // owning publisher
    std::string publisherName;
    std::string channelAccess;     // SDDL; empty: default access
    std::size_t count = 0;
    int days = 30;                 // events spread over this many days up to now
    std::vector<EventKind> kinds;
    bool registerSources = false;  // list the providers under Services\EventLog\<name>
};

std::vector<ChannelPlan> DemoChannels();

// The demo classic source whose descriptions come from the message DLL.
constexpr const char* kDemoSource = "Tarnwick Demo Service";

}  // namespace demo
