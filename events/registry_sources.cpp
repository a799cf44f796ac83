#include "events/registry_sources.h"

#include <windows.h>

#include <string>

#include "channels/event_node.h"
#include "foundation/handles.h"
#include "foundation/record_store.h"

namespace {

constexpr DWORD kNameCapacity = 256;
// A broken registry must not keep the user-interface thread enumerating for
// ever; no real channel has anywhere near this many sources.
constexpr DWORD kMaxFailedIndexes = 4096;

}  // namespace

void ScanRegistrySources(const EventNode& node, ChannelSources& sources) {
    if (sources.registryScanned) return;
    sources.registryScanned = true;
    const std::wstring keyPath = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + node.path;
    RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, key.put()) != ERROR_SUCCESS) {
        return;
    }
    DWORD failures = 0;
    for (DWORD index = 0;; ++index) {
        wchar_t name[kNameCapacity];
        DWORD length = kNameCapacity;
        const LSTATUS status = RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) {
            // A name too long for the buffer, say: skip that one.
            if (++failures > kMaxFailedIndexes) break;
            continue;
        }
        sources.knownSources.insert(std::wstring(name, length));
    }
}
