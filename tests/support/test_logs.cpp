/*
 * Builds events, writes them to .evtx files and sets registry values, so that a test can prepare
 * what an Event Log reader will find. The log functions turn a channel name into a path through
 * LogPath, which creates the folder on the way, and hand the work to the evtx writer. Generated
 * sequences come from VariedRange, either whole or one batch at a time. Registrations create or
 * open a key under HKEY_LOCAL_MACHINE and stop at the first value that fails, so a failed call can
 * leave a partly filled key.
 */
#include "tests/support/test_logs.h"

#include <algorithm>
#include <system_error>

namespace testsupport {
namespace {

// Copies one wchar_t to one char16_t without converting, which is right where wchar_t holds UTF-16
// units, as on Windows.
std::u16string U16(std::wstring_view s) { return std::u16string(s.begin(), s.end()); }

// Owns one registry key.
class Key {
public:
    ~Key() { if (h_) RegCloseKey(h_); }
    // To be filled once per object: a second open through this pointer would overwrite the first
    // handle without closing it.
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }
private:
    HKEY h_ = nullptr;
};

LSTATUS SetString(HKEY key, const wchar_t* name, std::wstring_view value, DWORD type = REG_SZ) {
    std::wstring v(value);
    // The size is in bytes and includes the terminating null, so L"abc" gives (3 + 1) * 2 = 8. The
    // copy in v supplies that null, which a string_view does not promise.
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(v.c_str()),
                          DWORD((v.size() + 1) * sizeof(wchar_t)));
}

LSTATUS SetDword(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LSTATUS CreateKey(const std::wstring& path, Key& key) {
    // An existing key is opened, not emptied, so registering again keeps old values that the new
    // call leaves unset.
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
}

const wchar_t kChannels[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Channels\\";
const wchar_t kPublishers[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Publishers\\";
const wchar_t kEventLog[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\";

}  // namespace

std::filesystem::path LogFolder() {
    wchar_t sys[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    // GetSystemDirectoryW returns 0 on failure and the needed size when the buffer is too small;
    // both cases take the fixed path.
    std::filesystem::path dir = (n > 0 && n < MAX_PATH) ? std::filesystem::path(sys) : std::filesystem::path(L"C:\\Windows\\System32");
    dir /= L"winevt\\Logs";
    std::error_code ec;
    // A folder that already exists is no error. A real failure is not reported here, and the path
    // is returned all the same.
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::filesystem::path LogPath(std::wstring_view channel) {
    return LogFolder() / std::filesystem::path(evtx::ChannelFileName(U16(channel)));
}

std::uint64_t UtcTime(int year, int month, int day, int hour, int minute, int second, int ms) {
    SYSTEMTIME st{};
    st.wYear = WORD(year);
    st.wMonth = WORD(month);
    st.wDay = WORD(day);
    st.wHour = WORD(hour);
    st.wMinute = WORD(minute);
    st.wSecond = WORD(second);
    st.wMilliseconds = WORD(ms);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    // A FILETIME is one 64-bit count of 100 ns units split into two halves, so the high half is
    // shifted up by 32 bits.
    return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

evtx::EventToWrite MakeEvent(std::wstring_view channel, std::wstring_view provider, std::uint16_t eventId,
                             std::uint64_t time, std::uint8_t level,
                             const std::vector<std::pair<std::wstring, std::wstring>>& data) {
    evtx::EventToWrite e;
    e.providerName = U16(provider);
    e.eventId = eventId;
    e.level = level;
    e.timeCreated = time;
    e.processId = 4;
    e.threadId = 8;
    e.channel = U16(channel);
    e.computer = u"TESTHOST";
    for (const auto& [n, v] : data) e.data.push_back({U16(n), U16(v)});
    return e;
}

namespace {

// Events first .. first+count-1 of the varied sequence.
std::vector<evtx::EventToWrite> VariedRange(std::wstring_view channel, std::size_t first, std::size_t count,
                                            const VariedEvents& how) {
    static const char16_t* kUsers[] = {u"alice", u"bob", u"carol", u"SYSTEM", u"svc_sql"};
    std::vector<evtx::EventToWrite> out;
    out.reserve(count);
    for (std::size_t i = first; i < first + count; ++i) {
        evtx::EventToWrite e;
        // Each list is indexed by i modulo its length, so an event depends on its position alone
        // and separately built batches join into one sequence. With the default lists, i = 7 takes
        // provider 7 % 3 = 1, event id 7 % 6 = 1 (1001) and level 7 % 8 = 7 (5). The lists must
        // not be empty, since the modulo would divide by zero.
        e.providerName = U16(how.providers[i % how.providers.size()]);
        e.eventId = how.eventIds[i % how.eventIds.size()];
        // The default list has its single 0 at index 6, so audits fall on i = 6, 14, 22. Those are
        // all even, so the keyword goes by the pass through the list, i / 8 = 0, 1, 2, which gives
        // success, failure, success.
        e.level = how.levels[i % how.levels.size()];
        // Level 0 events are audits: alternate success and failure.
        if (e.level == 0) e.keywords = (i / how.levels.size()) % 2 ? 0x8010000000000000ull : 0x8020000000000000ull;
        else e.keywords = 0x8000000000000000ull;
        e.task = std::uint16_t(i % 4);
        e.timeCreated = how.start + i * how.step;
        e.processId = std::uint32_t(400 + i % 37);
        e.threadId = std::uint32_t(1200 + i % 91);
        e.channel = U16(channel);
        e.computer = U16(how.computer);
        const std::string index = std::to_string(i);
        // Index counts from 0 while record ids in a new log start at 1, so record 1 carries "0".
        e.data = {{u"Index", std::u16string(index.begin(), index.end())}, {u"User", kUsers[i % 5]}};
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

std::vector<evtx::EventToWrite> MakeVariedEvents(std::wstring_view channel, std::size_t count, const VariedEvents& how) {
    return VariedRange(channel, 0, count, how);
}

std::string WriteLog(std::wstring_view channel, const std::vector<evtx::EventToWrite>& events) {
    evtx::WriterError why;
    auto w = evtx::LogWriter::Create(LogPath(channel), &why);
    // The null test comes first because a failed Create leaves no writer to call. An empty message
    // is replaced by a fixed text, since an empty return means success.
    if (!w || !w->AppendBatch(events, nullptr, &why)) return why.message.empty() ? "write failed" : why.message;
    return {};
}

std::string AppendLog(std::wstring_view channel, const std::vector<evtx::EventToWrite>& events) {
    evtx::WriterError why;
    if (!evtx::AppendEvents(LogPath(channel), events, &why)) return why.message.empty() ? "append failed" : why.message;
    return {};
}

std::string ClearLog(std::wstring_view channel) {
    evtx::WriterError why;
    if (!evtx::ClearLog(LogPath(channel), &why)) return why.message.empty() ? "clear failed" : why.message;
    return {};
}

std::string WriteVariedLog(std::wstring_view channel, std::size_t count, const VariedEvents& how) {
    evtx::WriterError why;
    auto w = evtx::LogWriter::Create(LogPath(channel), &why);
    if (!w) return why.message;
    constexpr std::size_t kBatch = 20000;
    // One writer stays open over all batches, so only one batch of events is in memory at a time.
    // A count of 25000 makes two batches, 20000 and then 5000 starting at event 20000.
    for (std::size_t done = 0; done < count; done += kBatch) {
        auto events = VariedRange(channel, done, std::min(kBatch, count - done), how);
        if (!w->AppendBatch(events, nullptr, &why)) return why.message;
    }
    return {};
}

void DeleteLog(std::wstring_view channel) {
    std::error_code ec;
    // The error_code overload does not throw, so deleting a log that does not exist is harmless.
    std::filesystem::remove(LogPath(channel), ec);
}

LSTATUS RegisterChannel(std::wstring_view channel, const ChannelRegistration& how) {
    Key key;
    LSTATUS rc = CreateKey(kChannels + std::wstring(channel), key);
    if (rc != ERROR_SUCCESS) return rc;
    // ERROR_SUCCESS is 0, so the assignment inside the condition is true only when the write
    // failed. For the numbers below, -1 means unset, so 0 is a real value: enabled = 0 writes
    // Enabled as 0.
    if (!how.owningPublisher.empty() && (rc = SetString(key.get(), L"OwningPublisher", how.owningPublisher))) return rc;
    if (how.type >= 0 && (rc = SetDword(key.get(), L"Type", DWORD(how.type)))) return rc;
    if (how.enabled >= 0 && (rc = SetDword(key.get(), L"Enabled", DWORD(how.enabled)))) return rc;
    if (!how.channelAccess.empty() && (rc = SetString(key.get(), L"ChannelAccess", how.channelAccess))) return rc;
    return ERROR_SUCCESS;
}

LSTATUS UnregisterChannel(std::wstring_view channel) {
    // Removes the key with its values and subkeys. A key that does not exist gives an error
    // status, not success.
    return RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kChannels + std::wstring(channel)).c_str());
}

LSTATUS RegisterPublisher(std::wstring_view guid, std::wstring_view name, std::wstring_view messageFile,
                          std::wstring_view resourceFile) {
    Key key;
    LSTATUS rc = CreateKey(kPublishers + std::wstring(guid), key);
    if (rc != ERROR_SUCCESS) return rc;
    // A null value name addresses the key's default value.
    if ((rc = SetString(key.get(), nullptr, name))) return rc;
    if (!messageFile.empty() && (rc = SetString(key.get(), L"MessageFileName", messageFile, REG_EXPAND_SZ))) return rc;
    if (!resourceFile.empty() && (rc = SetString(key.get(), L"ResourceFileName", resourceFile, REG_EXPAND_SZ))) return rc;
    return SetDword(key.get(), L"Enabled", 1);
}

LSTATUS RegisterEventSource(std::wstring_view log, std::wstring_view source, const SourceRegistration& how) {
    Key key;
    LSTATUS rc = CreateKey(kEventLog + std::wstring(log) + L"\\" + std::wstring(source), key);
    if (rc != ERROR_SUCCESS) return rc;
    if (!how.eventMessageFile.empty() && (rc = SetString(key.get(), L"EventMessageFile", how.eventMessageFile, REG_EXPAND_SZ)))
        return rc;
    if (!how.parameterMessageFile.empty() &&
        (rc = SetString(key.get(), L"ParameterMessageFile", how.parameterMessageFile, REG_EXPAND_SZ)))
        return rc;
    // The count describes the category file, so the two are written together or not at all.
    if (!how.categoryMessageFile.empty()) {
        if ((rc = SetString(key.get(), L"CategoryMessageFile", how.categoryMessageFile, REG_EXPAND_SZ))) return rc;
        if ((rc = SetDword(key.get(), L"CategoryCount", how.categoryCount))) return rc;
    }
    return SetDword(key.get(), L"TypesSupported", how.typesSupported);
}

LSTATUS UnregisterEventSource(std::wstring_view log, std::wstring_view source) {
    return RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kEventLog + std::wstring(log) + L"\\" + std::wstring(source)).c_str());
}

namespace {

// A Linux path as Wine's Z: drive (the root of the Linux file system) sees it.
std::wstring UnderDriveZ(const std::string& unix) {
    std::wstring out = L"Z:";
    // "/opt/a.dll" becomes "Z:\opt\a.dll". Each byte becomes one wide character, so the mapping
    // holds for ASCII paths. The cast to unsigned char keeps a byte above 0x7F from being
    // sign-extended.
    for (char c : unix) out += c == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(c));
    return out;
}

}  // namespace

std::wstring TestMessageDllPath() { return UnderDriveZ(TARNWICK_TEST_MESSAGE_DLL); }

std::wstring SamplesFolder() { return UnderDriveZ(TARNWICK_EVTX_SAMPLES) + L"\\"; }

LSTATUS RegisterTestSource(std::wstring_view log, std::wstring_view source) {
    SourceRegistration how;
    how.eventMessageFile = TestMessageDllPath();
    how.parameterMessageFile = how.eventMessageFile;
    how.categoryMessageFile = how.eventMessageFile;
    // Matches the three category messages in the DLL, ids 1 to 3.
    how.categoryCount = 3;
    return RegisterEventSource(log, source, how);
}

}  // namespace testsupport
