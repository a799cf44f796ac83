// Logs for the event tests, in the shape these tests use (ASCII channel
// names, events made by index), over the shared helpers of
// tests/support/test_logs.h that write them into the prefix's log folder.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "evtx/writer.h"
#include "tests/support/test_logs.h"

namespace eventstest {

// Channel names here are ASCII.
inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

inline std::filesystem::path LogPathOf(const std::string& channel) { return testsupport::LogPath(Wide(channel)); }

// 2024-03-01T00:00:00Z; events are spaced one second apart from here.
constexpr uint64_t kBaseTime = 133537248000000000ull;
using testsupport::kSecond;

inline evtx::EventToWrite PlainEvent(const std::string& channel, uint64_t index) {
    evtx::EventToWrite e;
    e.providerName = u"Tarnwick-Test-Source";
    e.eventId = static_cast<uint16_t>(1000 + index % 50);
    e.level = 4;
    e.timeCreated = kBaseTime + index * kSecond;
    e.processId = 4000 + static_cast<uint32_t>(index % 7);
    e.threadId = 1;
    e.channel = std::u16string(channel.begin(), channel.end());
    e.computer = u"TESTHOST";
    e.data = {{u"", u"value " + std::u16string(u"x")}};
    return e;
}

// Appends count events made by make(i) (i from 0) to the channel's log,
// creating it when needed.
inline void AppendEvents(const std::string& channel, uint64_t count,
                         const std::function<evtx::EventToWrite(uint64_t)>& make) {
    std::vector<evtx::EventToWrite> events;
    events.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) events.push_back(make(i));
    ASSERT_EQ(testsupport::AppendLog(Wide(channel), events), "");
}

inline void AppendPlainEvents(const std::string& channel, uint64_t count) {
    AppendEvents(channel, count, [&](uint64_t i) { return PlainEvent(channel, i); });
}

inline void ClearChannelLog(const std::string& channel) {
    ASSERT_EQ(testsupport::ClearLog(Wide(channel)), "");
}

inline void CopySampleLog(const std::string& sample, const std::string& channel) {
    std::filesystem::copy_file(std::filesystem::path(testsupport::SamplesFolder()) / sample, LogPathOf(channel),
                               std::filesystem::copy_options::overwrite_existing);
}

// Registers the channel under WINEVT\Channels with the given access
// descriptor (SDDL); an empty text removes the registration.
inline void SetChannelAccess(const std::wstring& channel, const std::wstring& sddl) {
    if (sddl.empty()) {
        testsupport::UnregisterChannel(channel);
        return;
    }
    testsupport::ChannelRegistration how;
    how.channelAccess = sddl;
    ASSERT_EQ(testsupport::RegisterChannel(channel, how), ERROR_SUCCESS);
}

// Nobody may read (an explicit deny of read access to Everyone).
inline const wchar_t* const kDenyReadSddl = L"O:BAG:SYD:(D;;0x1;;;WD)(A;;0x7;;;WD)";

}  // namespace eventstest
