#include "tests/standin/fixtures.h"

#include <gtest/gtest.h>

namespace standin_test {
namespace {

const wchar_t kChannelsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Channels\\";
const wchar_t kClassicKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\";

std::u16string U(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

void SetString(HKEY k, const wchar_t* name, const std::wstring& v) {
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
}
void SetDword(HKEY k, const wchar_t* name, DWORD v) {
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
}

}  // namespace

std::wstring LogPath(const std::wstring& channel) {
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    std::wstring file;
    for (wchar_t c : channel) {
        if (c == L'/') file += L"%4";
        else file += c;
    }
    return std::wstring(sys, n) + L"\\winevt\\Logs\\" + file + L".evtx";
}

std::uint64_t Utc(int year, int month, int day, int hour, int minute, int second, int ms) {
    SYSTEMTIME st{};
    st.wYear = WORD(year); st.wMonth = WORD(month); st.wDay = WORD(day);
    st.wHour = WORD(hour); st.wMinute = WORD(minute); st.wSecond = WORD(second); st.wMilliseconds = WORD(ms);
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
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
    evtx::WriterError why;
    auto w = evtx::LogWriter::Create(LogPath(channel), &why);
    ASSERT_TRUE(w) << why.message;
    std::uint64_t first = 0;
    if (!events.empty()) ASSERT_TRUE(w->AppendBatch(events, &first, &why)) << why.message;
}

void AppendLog(const std::wstring& channel, const std::vector<evtx::EventToWrite>& events) {
    evtx::WriterError why;
    ASSERT_TRUE(evtx::AppendEvents(LogPath(channel), events, &why)) << why.message;
}

void ClearLog(const std::wstring& channel) {
    evtx::WriterError why;
    ASSERT_TRUE(evtx::ClearLog(LogPath(channel), &why)) << why.message;
}

void WriteNumberedLog(const std::wstring& channel, int count, std::uint64_t start, const std::wstring& provider) {
    std::vector<evtx::EventToWrite> events;
    for (int i = 0; i < count; ++i)
        events.push_back(Event(channel, provider, std::uint16_t(100 + i % 50), start + std::uint64_t(i) * 10000000ull));
    WriteLog(channel, events);
}

void RegisterChannel(const ChannelRegistration& r) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kChannelsKey) + r.name).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (!r.owningPublisher.empty()) SetString(k, L"OwningPublisher", r.owningPublisher);
    if (r.type >= 0) SetDword(k, L"Type", DWORD(r.type));
    if (r.enabled >= 0) SetDword(k, L"Enabled", DWORD(r.enabled));
    if (!r.channelAccess.empty()) SetString(k, L"ChannelAccess", r.channelAccess);
    RegCloseKey(k);
}

void UnregisterChannel(const std::wstring& name) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kChannelsKey) + name).c_str());
}

void RegisterSource(const std::wstring& log, const std::wstring& source, const std::wstring& messageFile,
                    const std::wstring& parameterFile) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kClassicKey) + log + L"\\" + source).c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (!messageFile.empty()) SetString(k, L"EventMessageFile", messageFile);
    if (!parameterFile.empty()) SetString(k, L"ParameterMessageFile", parameterFile);
    SetDword(k, L"TypesSupported", 7);
    RegCloseKey(k);
}

std::wstring TestMessagesDll() {
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring dir(exe, n);
    dir.resize(dir.rfind(L'\\'));
    return dir + L"\\standin_test_messages.dll";
}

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

std::wstring RenderXml(EVT_HANDLE event) {
    DWORD used = 0, count = 0;
    EvtRender(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &count);
    std::vector<wchar_t> buf(used / 2 + 1);
    if (!EvtRender(nullptr, event, EvtRenderEventXml, used, buf.data(), &used, &count)) return {};
    return std::wstring(buf.data());
}

}  // namespace standin_test
