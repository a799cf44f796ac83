// Logs and registrations for tests that run under Wine: .evtx files written
// with the EVTX writer into the prefix's log folder (where the stand-in
// Event Log service reads them), channel and event-source registrations in
// the registry, and the test message-table DLL.
//
// Each test executable gets a fresh prefix (cmake/wine-run.sh), so nothing
// here needs cleaning up between executables; the Unregister/Clear helpers
// are for tests in one executable that need a clean slate.
//
// Functions that write return an empty string on success and the reason
// otherwise, so a test says `ASSERT_EQ(WriteLog(...), "")` and sees why.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evtx/writer.h"

namespace testsupport {

// C:\Windows\System32\winevt\Logs (created when missing).
std::filesystem::path LogFolder();
// The channel's log file: "/" in the name becomes "%4".
std::filesystem::path LogPath(std::wstring_view channel);

// FILETIME of a UTC calendar time.
std::uint64_t UtcTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);
constexpr std::uint64_t kSecond = 10000000ull;

// One event with the usual defaults (computer "TESTHOST", process 4, thread 8).
// Data items with an empty name are written without a Name attribute.
evtx::EventToWrite MakeEvent(std::wstring_view channel, std::wstring_view provider, std::uint16_t eventId,
                             std::uint64_t time, std::uint8_t level = 4,
                             const std::vector<std::pair<std::wstring, std::wstring>>& data = {});

// `count` events, oldest first, deterministic: providers, levels (0..5 with
// the audit keywords on level 0), event ids and data cycle through their
// lists; times run from `start` in `step` increments.
struct VariedEvents {
    std::vector<std::wstring> providers = {L"Tarnwick-Test-Alpha", L"Tarnwick-Test-Beta", L"Tarnwick-Test-Gamma"};
    std::vector<std::uint8_t> levels = {4, 4, 3, 2, 4, 1, 0, 5};
    std::vector<std::uint16_t> eventIds = {1000, 1001, 1002, 2000, 4624, 7036};
    std::uint64_t start = 133537248000000000ull;  // 2024-03-01T00:00:00Z
    std::uint64_t step = kSecond;
    std::wstring computer = L"TESTHOST";
};
std::vector<evtx::EventToWrite> MakeVariedEvents(std::wstring_view channel, std::size_t count,
                                                 const VariedEvents& how = {});

// Replaces the channel's log with these events (record ids from 1).
std::string WriteLog(std::wstring_view channel, const std::vector<evtx::EventToWrite>& events);
// Appends to the channel's log (created when missing); ids continue.
std::string AppendLog(std::wstring_view channel, const std::vector<evtx::EventToWrite>& events);
// Empties the channel's log; ids start again at 1.
std::string ClearLog(std::wstring_view channel);
// Writes `count` varied events (written in batches, fast for large counts).
std::string WriteVariedLog(std::wstring_view channel, std::size_t count, const VariedEvents& how = {});
// Removes the channel's log file.
void DeleteLog(std::wstring_view channel);

// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\WINEVT\Channels\<name>.
// Values left at their "unset" defaults are not written.
struct ChannelRegistration {
    std::wstring owningPublisher;   // "{guid}"; empty: no value
    int type = -1;                  // 0 Admin, 1 Operational, 2 Analytic, 3 Debug; -1: no value
    int enabled = 1;                // -1: no value
    std::wstring channelAccess;     // SDDL, e.g. L"O:BAG:SYD:(D;;0x1;;;WD)"; empty: no value
};
LSTATUS RegisterChannel(std::wstring_view channel, const ChannelRegistration& how = {});
LSTATUS UnregisterChannel(std::wstring_view channel);

// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\WINEVT\Publishers\{guid}:
// (Default) = name, and the message/resource files when given.
LSTATUS RegisterPublisher(std::wstring_view guid, std::wstring_view name, std::wstring_view messageFile = L"",
                          std::wstring_view resourceFile = L"");

// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source>; file
// values are REG_EXPAND_SZ and written only when not empty.
struct SourceRegistration {
    std::wstring eventMessageFile;
    std::wstring parameterMessageFile;
    std::wstring categoryMessageFile;
    DWORD categoryCount = 0;        // written with categoryMessageFile
    DWORD typesSupported = 7;       // Error | Warning | Information
};
LSTATUS RegisterEventSource(std::wstring_view log, std::wstring_view source, const SourceRegistration& how);
LSTATUS UnregisterEventSource(std::wstring_view log, std::wstring_view source);

// The test message-table DLL of the build tree (Z:\... path), built from
// tests/support/tarnwick_test_messages.mc.  Message ids:
//   1..3        categories "Startup", "Network", "Storage"
//   0x400003E8  EventID 1000 Qualifiers 16384: "The %1 service entered the %2 state.\r\n"
//   0x800003E9  EventID 1001 Qualifiers 32768: "The disk %1 has only %2 MB of free space left.\r\n"
//   0xC00003EA  EventID 1002 Qualifiers 49152: "The application %1 stopped unexpectedly: %2\r\n"
//   0x000003EB  EventID 1003 Qualifiers 0:     "User %1 signed in from %2." (ends with %0)
//   0x400003EC  EventID 1004 Qualifiers 16384: "Policy %%2001 was changed by %1.\r\n"
//   2001        parameter message "Audit Policy\r\n"
std::wstring TestMessageDllPath();

// The folder of real sample logs (format\ and attack\ below it) as a
// Windows path, with a trailing backslash.
std::wstring SamplesFolder();
// Registers `source` under `log` with the test DLL as its event, category
// and parameter message file.
LSTATUS RegisterTestSource(std::wstring_view log, std::wstring_view source);

}  // namespace testsupport
