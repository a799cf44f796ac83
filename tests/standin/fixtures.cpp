#include "tests/standin/fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_logs.h"

namespace standin_test {
namespace {

std::u16string U(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

std::string Slurp(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string s;
    char b[4096];
    DWORD got = 0;
    while (ReadFile(h, b, sizeof b, &got, nullptr) && got) s.append(b, got);
    CloseHandle(h);
    return s;
}

}  // namespace

// Bytes this process has read from files (Linux's count: under Wine the
// program is a Linux process; /proc/self would name wineserver, which opens
// files for it, so the process is found by its prefix and its command line).
std::uint64_t BytesReadSoFar() {
    static std::wstring io = [] {
        wchar_t prefix[MAX_PATH] = {}, exe[MAX_PATH] = {};
        GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::string env = "WINEPREFIX=", cmd;
        for (const wchar_t* c = prefix; *c; ++c) env += char(*c);
        for (const wchar_t* c = exe + 2; *c; ++c) cmd += *c == L'\\' ? '/' : char(*c);  // Z:\a\b -> /a/b
        WIN32_FIND_DATAW fd;
        HANDLE f = FindFirstFileW(L"Z:\\proc\\*", &fd);
        std::wstring found;
        if (f == INVALID_HANDLE_VALUE) return found;
        do {
            const std::wstring pid = fd.cFileName;
            if (pid.empty() || pid[0] < L'0' || pid[0] > L'9') continue;
            const std::string cmdline = Slurp(L"Z:\\proc\\" + pid + L"\\cmdline");
            if (cmdline.compare(0, cmd.size() + 1, cmd + '\0') != 0) continue;
            if (Slurp(L"Z:\\proc\\" + pid + L"\\environ").find(env + '\0') == std::string::npos) continue;
            found = L"Z:\\proc\\" + pid + L"\\io";
        } while (found.empty() && FindNextFileW(f, &fd));
        FindClose(f);
        return found;
    }();
    const std::string text = Slurp(io);
    const std::size_t at = text.find("rchar: ");
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 7, nullptr, 10);
}



std::wstring LogPath(const std::wstring& channel) { return testsupport::LogPath(channel).wstring(); }

std::uint64_t Utc(int year, int month, int day, int hour, int minute, int second, int ms) {
    return testsupport::UtcTime(year, month, day, hour, minute, second, ms);
}

evtx::EventToWrite Event(const std::wstring& channel, const std::wstring& provider, std::uint16_t eventId,
                         std::uint64_t time, std::uint8_t level,
                         std::vector<std::pair<std::wstring, std::wstring>> data) {
    evtx::EventToWrite e;
    e.providerName = U(provider);
    e.eventId = eventId;
    e.level = level;
    e.timeCreated = time;
    e.channel = U(channel);
    e.computer = u"TESTHOST";
    e.processId = 4242;
    e.threadId = 7;
    for (auto& [n, v] : data) e.data.push_back({U(n), U(v)});
    return e;
}

void WriteLog(const std::wstring& channel, const std::vector<evtx::EventToWrite>& events) {
    ASSERT_EQ(testsupport::WriteLog(channel, events), "");
}

void AppendLog(const std::wstring& channel, const std::vector<evtx::EventToWrite>& events) {
    ASSERT_EQ(testsupport::AppendLog(channel, events), "");
}

void ClearLog(const std::wstring& channel) { ASSERT_EQ(testsupport::ClearLog(channel), ""); }

void WriteNumberedLog(const std::wstring& channel, int count, std::uint64_t start, const std::wstring& provider) {
    std::vector<evtx::EventToWrite> events;
    for (int i = 0; i < count; ++i)
        events.push_back(Event(channel, provider, std::uint16_t(100 + i % 50), start + std::uint64_t(i) * 10000000ull));
    WriteLog(channel, events);
}

void RegisterChannel(const ChannelRegistration& r) {
    testsupport::ChannelRegistration how;
    how.owningPublisher = r.owningPublisher;
    how.type = r.type;
    how.enabled = r.enabled;
    how.channelAccess = r.channelAccess;
    ASSERT_EQ(testsupport::RegisterChannel(r.name, how), ERROR_SUCCESS);
}

void UnregisterChannel(const std::wstring& name) { testsupport::UnregisterChannel(name); }

void RegisterSource(const std::wstring& log, const std::wstring& source, const std::wstring& messageFile,
                    const std::wstring& parameterFile) {
    testsupport::SourceRegistration how;
    how.eventMessageFile = messageFile;
    how.parameterMessageFile = parameterFile;
    ASSERT_EQ(testsupport::RegisterEventSource(log, source, how), ERROR_SUCCESS);
}

std::wstring TestMessagesDll() { return testsupport::TestMessageDllPath(); }

DWORD NextEvents(EVT_HANDLE query, DWORD count, std::vector<EvtHandle>& out) {
    std::vector<EVT_HANDLE> raw(count);
    DWORD got = 0;
    if (!EvtNext(query, count, raw.data(), INFINITE, 0, &got)) return GetLastError();
    for (DWORD i = 0; i < got; ++i) out.emplace_back(raw[i]);
    return 0;
}

std::vector<std::uint8_t> RenderSystem(EVT_HANDLE event) {
    static EvtHandle ctx(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
    DWORD used = 0, count = 0;
    std::vector<std::uint8_t> buf(4096);
    if (!EvtRender(ctx.get(), event, EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
        buf.resize(used);
        if (!EvtRender(ctx.get(), event, EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count)) return {};
    }
    buf.resize(used);
    return buf;
}

std::uint64_t RecordIdOf(EVT_HANDLE event) {
    auto buf = RenderSystem(event);
    if (buf.size() < sizeof(EVT_VARIANT) * EvtSystemPropertyIdEND) return 0;
    return reinterpret_cast<const EVT_VARIANT*>(buf.data())[EvtSystemEventRecordId].UInt64Val;
}

std::wstring ProviderOf(EVT_HANDLE event) {
    auto buf = RenderSystem(event);
    if (buf.size() < sizeof(EVT_VARIANT) * EvtSystemPropertyIdEND) return {};
    const auto& v = reinterpret_cast<const EVT_VARIANT*>(buf.data())[EvtSystemProviderName];
    return v.Type == EvtVarTypeString && v.StringVal ? v.StringVal : L"";
}

std::vector<std::uint64_t> DrainRecordIds(EVT_HANDLE query, DWORD batch) {
    std::vector<std::uint64_t> ids;
    for (;;) {
        std::vector<EvtHandle> events;
        if (NextEvents(query, batch, events) != 0) break;
        for (auto& e : events) ids.push_back(RecordIdOf(e.get()));
    }
    return ids;
}

std::uint64_t NextRecordId(EVT_HANDLE query) {
    std::vector<EvtHandle> events;
    if (NextEvents(query, 1, events) != 0 || events.empty()) return 0;
    return RecordIdOf(events[0].get());
}

std::uint64_t ChannelRecordCount(const wchar_t* channel) {
    EvtHandle log(EvtOpenLog(nullptr, channel, EvtOpenChannelPath));
    EVT_VARIANT v{};
    DWORD used = 0;
    if (!log || !EvtGetLogInfo(log.get(), EvtLogNumberOfLogRecords, sizeof(v), &v, &used)) return ~0ull;
    return v.UInt64Val;
}

std::wstring BookmarkXml(const std::wstring& channel, std::uint64_t recordId) {
    std::wstring escaped;
    for (wchar_t c : channel) {
        if (c == L'\'') escaped += L"&apos;";
        else if (c == L'&') escaped += L"&amp;";
        else escaped += c;
    }
    return L"<BookmarkList><Bookmark Channel='" + escaped + L"' RecordId='" + std::to_wstring(recordId) +
           L"' IsCurrent='true'/></BookmarkList>";
}

std::wstring RenderXml(EVT_HANDLE event) {
    DWORD used = 0, count = 0;
    EvtRender(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &count);
    std::vector<wchar_t> buf(used / 2 + 1);
    if (!EvtRender(nullptr, event, EvtRenderEventXml, used, buf.data(), &used, &count)) return {};
    return std::wstring(buf.data());
}

}  // namespace standin_test
