#include "standin/catalog/channel_catalog.h"

#include <algorithm>
#include <cwctype>

#include "standin/base/log_folder.h"
#include "standin/catalog/registry.h"

namespace standin {
namespace {

const wchar_t kChannelsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Channels";
const wchar_t kPublishersKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Publishers";
const wchar_t kClassicKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog";

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

bool LessNoCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_LESS_THAN;
}

bool IsClassicName(const std::wstring& n) {
    for (const wchar_t* c : {L"Application", L"Security", L"Setup", L"System", L"ForwardedEvents"})
        if (EqualNoCase(n, c)) return true;
    return false;
}

// The type a channel name implies when nothing is registered for it.
DWORD TypeFromKind(const std::wstring& kind) {
    if (EqualNoCase(kind, L"Admin")) return 0;
    if (EqualNoCase(kind, L"Operational")) return 1;
    if (EqualNoCase(kind, L"Analytic")) return 2;
    if (EqualNoCase(kind, L"Debug")) return 3;
    return 1;
}

// OwningPublisher holds the provider's GUID on Windows; the name comes from
// WINEVT\Publishers\{guid}.  A value that is not a registered GUID is taken
// as the name itself.
std::wstring PublisherName(const std::wstring& stored) {
    if (stored.size() > 2 && stored.front() == L'{') {
        RegKey pub(HKEY_LOCAL_MACHINE, std::wstring(kPublishersKey) + L"\\" + stored);
        if (pub.ok()) {
            if (auto n = pub.String(nullptr)) return *n;
        }
    }
    return stored;
}

// The real spelling of an existing file in the log folder, or empty.  The
// lookup may answer with another file than the one asked for (a short 8.3
// name matches its long name): only the file of exactly this name counts,
// so no channel name can be served from another channel's file.
std::wstring ExistingFileStem(const std::wstring& stem) {
    WIN32_FIND_DATAW fd;
    std::wstring file = stem + L".evtx";
    std::wstring pattern = LogFolder() + L"\\" + file;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return {};
    FindClose(h);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    std::wstring name = fd.cFileName;
    if (!EqualNoCase(name, file)) return {};
    return name.substr(0, name.size() - 5);
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with the superscript digits),
// CONIN$ and CONOUT$ name devices in every folder, with or without an
// extension: a file name starting with one never reaches a file.
bool IsDeviceName(const std::wstring& name) {
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (const wchar_t* d : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (EqualNoCase(base, d)) return true;
    if (base.size() == 4) {
        std::wstring prefix = base.substr(0, 3);
        wchar_t digit = base[3];
        bool isDigit = (digit >= L'0' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' ||
                       digit == L'\u00b3';
        if (isDigit && (EqualNoCase(prefix, L"COM") || EqualNoCase(prefix, L"LPT"))) return true;
    }
    return false;
}

}  // namespace

std::wstring ChannelToFileStem(const std::wstring& name) {
    std::wstring out;
    for (wchar_t c : name) {
        if (c == L'/') out += L"%4";
        else out += c;
    }
    return out;
}

std::wstring FileStemToChannel(const std::wstring& stem) {
    std::wstring out;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] == L'%' && i + 1 < stem.size() && stem[i + 1] == L'4') {
            out += L'/';
            ++i;
        } else {
            out += stem[i];
        }
    }
    return out;
}

bool IsPlausibleChannelName(const std::wstring& name) {
    if (name.empty() || name.size() > 255) return false;
    if (name == L"." || name == L"..") return false;
    for (wchar_t c : name) {
        if (c < 0x20 || c == L'\\' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
            c == L'>' || c == L'|')
            return false;
    }
    // "%4" is how "/" is written in file names; a name holding it literally
    // would alias another channel's file.
    if (name.find(L"%4") != std::wstring::npos) return false;
    // A device name would open the device instead of a log file.
    if (IsDeviceName(ChannelToFileStem(name))) return false;
    return true;
}

std::vector<std::wstring> ListChannelNames() {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    std::wstring pattern = LogFolder() + L"\\*.evtx";
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            std::wstring file = fd.cFileName;
            if (file.size() <= 5) continue;
            std::wstring ext = file.substr(file.size() - 5);
            if (!EqualNoCase(ext, L".evtx")) continue;
            std::wstring name = FileStemToChannel(file.substr(0, file.size() - 5));
            if (IsPlausibleChannelName(name)) names.push_back(name);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RegKey channels(HKEY_LOCAL_MACHINE, kChannelsKey);
    for (auto& n : channels.SubkeyNames()) {
        if (IsPlausibleChannelName(n)) names.push_back(n);
    }
    std::sort(names.begin(), names.end(), LessNoCase);
    names.erase(std::unique(names.begin(), names.end(), EqualNoCase), names.end());
    return names;
}

std::optional<ChannelInfo> FindChannel(const std::wstring& name) {
    if (!IsPlausibleChannelName(name)) return std::nullopt;
    ChannelInfo info;
    info.name = name;
    std::wstring stem = ChannelToFileStem(name);
    std::wstring realStem = ExistingFileStem(stem);
    if (!realStem.empty()) {
        info.hasFile = true;
        stem = realStem;
        info.name = FileStemToChannel(realStem);
    }

    RegKey reg(HKEY_LOCAL_MACHINE, std::wstring(kChannelsKey) + L"\\" + name);
    RegKey classic(HKEY_LOCAL_MACHINE, std::wstring(kClassicKey) + L"\\" + name);
    if (!info.hasFile && !reg.ok() && !classic.ok()) return std::nullopt;

    // Defaults from the name: the classic logs have no publisher and are
    // Admin logs; "Publisher/Kind" belongs to Publisher with the type Kind.
    std::size_t slash = info.name.rfind(L'/');
    if (slash != std::wstring::npos) {
        info.owningPublisher = info.name.substr(0, slash);
        info.type = TypeFromKind(info.name.substr(slash + 1));
    } else {
        info.type = 0;
    }
    // A classic log: no publisher, an Admin log.  (Manifest channels, with a
    // "/" in their name, may have sources under Services\EventLog too; that
    // does not make them classic logs.)
    if (IsClassicName(info.name) || (classic.ok() && slash == std::wstring::npos)) {
        info.classic = true;
        info.owningPublisher.clear();
        info.type = 0;
    }
    if (EqualNoCase(info.name, L"Security")) info.isolation = 2;

    if (reg.ok()) {
        info.registered = true;
        if (auto v = reg.String(L"OwningPublisher")) info.owningPublisher = PublisherName(*v);
        if (auto v = reg.Dword(L"Type")) info.type = *v;
        if (auto v = reg.Dword(L"Enabled")) info.enabled = *v != 0;
        if (auto v = reg.Dword(L"Isolation")) info.isolation = *v;
        if (auto v = reg.String(L"ChannelAccess")) info.access = *v;
        if (auto v = reg.Dword(L"MaxSize")) info.maxSize = *v;
    }
    if (classic.ok()) {
        info.registered = true;
        if (info.access.empty()) {
            if (auto v = classic.String(L"CustomSD")) info.access = *v;
        }
        if (auto v = classic.Dword(L"MaxSize")) info.maxSize = *v;
    }
    info.filePath = LogFolder() + L"\\" + stem + L".evtx";
    info.logFileText = L"%SystemRoot%\\System32\\Winevt\\Logs\\" + stem + L".evtx";
    return info;
}

}  // namespace standin
