#include "demo_logs.h"

#include <cstdio>
#include <set>

#include "evtx/utf.h"
#include "evtx/writer.h"

namespace demo {
namespace {

constexpr std::uint64_t kSecond = 10000000ull;
constexpr std::uint64_t kDay = 86400ull * kSecond;

const char* LevelName(std::uint8_t level) {
    switch (level) {
    case 1: return "Critical";
    case 2: return "Error";
    case 3: return "Warning";
    case 5: return "Verbose";
    default: return "Information";
    }
}

evtx::EventToWrite Build(const ChannelPlan& plan, const EventKind& k, Random& r, const Context& c) {
    evtx::EventToWrite e;
    e.providerName = evtx::Utf8ToUtf16(k.provider);
    if (!k.providerGuid.empty()) e.providerGuid = evtx::ParseGuid(k.providerGuid);
    if (!k.eventSourceName.empty()) e.eventSourceName = evtx::Utf8ToUtf16(k.eventSourceName);
    e.eventId = k.eventId;
    if (k.qualifiers >= 0) e.qualifiers = std::uint16_t(k.qualifiers);
    e.version = k.version;
    e.level = k.level;
    e.task = k.task;
    e.opcode = k.opcode;
    e.keywords = k.keywords;
    e.timeCreated = c.time;
    // Classic sources log from their own process; security auditing from lsass.
    e.processId = k.provider == "Microsoft-Windows-Security-Auditing" ? 812 : std::uint32_t(r.Between(300, 12000) & ~3ull);
    e.threadId = std::uint32_t(r.Between(100, 16000) & ~3ull);
    e.channel = evtx::Utf8ToUtf16(plan.name == "ForwardedEvents" ? "Security" : plan.name);
    e.computer = evtx::Utf8ToUtf16(c.computer);
    if (k.provider == "Microsoft-Windows-TaskScheduler" || k.provider == "Microsoft-Windows-Windows Defender" ||
        k.provider == "Microsoft-Windows-Sysmon" || k.provider == "Service Control Manager")
        e.userSid = "S-1-5-18";
    else if (k.provider == "Microsoft-Windows-PowerShell" || k.provider == "PowerShell")
        e.userSid = "S-1-5-21-3623811015-3361044348-30300820-1106";
    if (k.provider == "Microsoft-Windows-Security-Auditing" && r.Chance(30)) e.activityId = evtx::ParseGuid("{b864d168-0b7b-0000-89d1-64b87b0bd201}");
    Data data;
    if (k.data) k.data(r, c, data);
    e.data.reserve(data.size());
    for (auto& [n, v] : data) e.data.push_back({evtx::Utf8ToUtf16(n), evtx::Utf8ToUtf16(v)});
    if (k.message) {
        e.rendering.present = true;
        e.rendering.message = evtx::Utf8ToUtf16(k.message);
        e.rendering.level = u"Information";
        e.rendering.task = u"Logon";
        e.rendering.opcode = u"Info";
        e.rendering.channel = u"Security";
        e.rendering.provider = u"Microsoft Windows security auditing.";
        e.rendering.keywords = {k.keywords == 0x8010000000000000ull ? u"Audit Failure" : u"Audit Success"};
    }
    (void)LevelName;
    return e;
}

const EventKind& PickKind(const ChannelPlan& plan, Random& r, std::uint64_t index) {
    if (index == 0)
        for (const auto& k : plan.kinds)
            if (k.weight == 0) return k;
    int total = 0;
    for (const auto& k : plan.kinds) total += k.weight;
    int pick = int(r.Below(std::uint64_t(total)));
    for (const auto& k : plan.kinds) {
        if (pick < k.weight) return k;
        pick -= k.weight;
    }
    return plan.kinds.front();
}

std::uint64_t ChannelSeed(const std::string& name, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ull ^ seed;
    for (char c : name) h = (h ^ std::uint8_t(c)) * 1099511628211ull;
    return h;
}

// Writes `count` events of the plan's kinds to `path`, their times spread
// evenly over the plan's days up to `now`, with jitter.
bool WriteChannel(const ChannelPlan& plan, std::size_t count, const std::filesystem::path& path, const Options& o,
                  std::string* why) {
    static const std::vector<std::string> kForwardingHosts = {"SRV-FS01.corp.contoso.com", "SRV-SQL02.corp.contoso.com", "DC01.corp.contoso.com"};
    Random r(ChannelSeed(plan.name, o.seed));
    evtx::WriterError werr;
    auto w = evtx::LogWriter::Create(path, &werr);
    if (!w) { if (why) *why = werr.message; return false; }
    const std::uint64_t span = std::uint64_t(plan.days) * kDay;
    const std::uint64_t start = o.now - span;
    const std::uint64_t gap = count ? span / count : span;
    Context c;
    std::vector<evtx::EventToWrite> batch;
    batch.reserve(10000);
    for (std::uint64_t i = 0; i < count; ++i) {
        c.index = i;
        c.time = start + i * gap + r.Below(gap ? gap : 1);
        if (plan.name == "ForwardedEvents") c.computer = r.Pick(kForwardingHosts);
        batch.push_back(Build(plan, PickKind(plan, r, i), r, c));
        if (batch.size() == batch.capacity() || i + 1 == count) {
            if (!w->AppendBatch(batch, nullptr, &werr)) { if (why) *why = werr.message; return false; }
            batch.clear();
        }
    }
    return true;
}

}  // namespace

bool WriteDemoLogs(const Options& o, std::string* why) {
    for (const ChannelPlan& plan : DemoChannels()) {
        if (!WriteChannel(plan, plan.count, o.logs / evtx::ChannelFileName(plan.name), o, why)) return false;
        std::printf("%-72s %7zu events\n", plan.name.c_str(), plan.count);
    }
    return true;
}

bool WriteChannelLog(const Options& o, const std::string& channel, std::size_t count,
                     const std::filesystem::path& path, std::string* why) {
    for (const ChannelPlan& plan : DemoChannels()) {
        if (plan.name != channel) continue;
        // Written beside the target and renamed over it, so a reader never
        // sees a half-written log.
        std::filesystem::path tmp = path;
        tmp += ".part";
        if (!WriteChannel(plan, count, tmp, o, why)) return false;
        std::error_code ec;
        std::filesystem::rename(tmp, path, ec);
        if (ec) { if (why) *why = "cannot rename " + tmp.string() + ": " + ec.message(); return false; }
        return true;
    }
    if (why) *why = "no demo channel named " + channel;
    return false;
}

RegFile DemoRegistry(const Options& o) {
    RegFile reg;
    const std::string channels = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Channels\\";
    const std::string publishers = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Publishers\\";
    const std::string eventlog = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\";
    std::set<std::string> donePublishers;
    for (const ChannelPlan& plan : DemoChannels()) {
        reg.Key(channels + plan.name);
        if (!plan.publisherGuid.empty()) reg.String("OwningPublisher", plan.publisherGuid);
        // Analytic and Debug channels are read while disabled: Windows
        // refuses queries on an enabled one (15022), so the demo leaves them
        // disabled, as they ship, with events from an earlier trace.
        reg.Dword("Enabled", plan.type >= 2 ? 0 : 1);
        reg.Dword("Type", std::uint32_t(plan.type));
        reg.Dword("Isolation", 0);
        if (!plan.channelAccess.empty()) reg.String("ChannelAccess", plan.channelAccess);
        if (!plan.publisherGuid.empty() && donePublishers.insert(plan.publisherGuid).second) {
            reg.Key(publishers + plan.publisherGuid);
            reg.String("", plan.publisherName);
            reg.Dword("Enabled", 1);
        }
        if (!plan.registerSources) continue;
        reg.Key(eventlog + plan.name);
        std::set<std::string> sources;
        for (const EventKind& k : plan.kinds) sources.insert(k.provider);
        for (const std::string& s : sources) {
            reg.Key(eventlog + plan.name + "\\" + s);
            if (s == kDemoSource) {
                reg.ExpandString("EventMessageFile", o.messageDll);
                reg.ExpandString("CategoryMessageFile", o.messageDll);
                reg.ExpandString("ParameterMessageFile", o.messageDll);
                reg.Dword("CategoryCount", 3);
            }
            reg.Dword("TypesSupported", 7);
        }
    }
    return reg;
}

bool AppendLiveEvents(const Options& o, std::uint64_t round, std::string* why) {
    Random r(o.seed * 7919 + round);
    for (const ChannelPlan& plan : DemoChannels()) {
        if (plan.name != "Application" && plan.name != "Security") continue;
        Context c;
        c.time = o.now + r.Below(kSecond);
        c.index = round;
        std::vector<evtx::EventToWrite> events;
        int n = plan.name == "Security" ? int(r.Between(1, 4)) : 1;
        for (int i = 0; i < n; ++i) {
            const EventKind* k = &PickKind(plan, r, 1);
            // Application's live events come from the demo source, so their descriptions format.
            if (plan.name == "Application")
                for (const auto& kind : plan.kinds)
                    if (kind.provider == kDemoSource && kind.eventId == (round % 2 ? 101 : 200)) k = &kind;
            events.push_back(Build(plan, *k, r, c));
        }
        evtx::WriterError werr;
        if (!evtx::AppendEvents(o.logs / evtx::ChannelFileName(plan.name), events, &werr)) {
            if (why) *why = werr.message;
            return false;
        }
    }
    return true;
}

}  // namespace demo
