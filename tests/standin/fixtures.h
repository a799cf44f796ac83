// Test helpers for the stand-in: an owning EVT_HANDLE, reading results
// back, and gtest-asserting shorthands over tests/support/test_logs.h (logs
// written into the prefix's log folder, channels and event sources
// registered in the registry, the test message-table DLL).
#pragma once

#include <windows.h>
#include <winevt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "evtx/writer.h"

namespace standin_test {

// Owns one EVT_HANDLE and closes it once.
class EvtHandle {
public:
    EvtHandle() = default;
    explicit EvtHandle(EVT_HANDLE h) : h_(h) {}
    ~EvtHandle() { reset(); }
    EvtHandle(EvtHandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    EvtHandle& operator=(EvtHandle&& o) noexcept {
        if (this != &o) { reset(); h_ = o.h_; o.h_ = nullptr; }
        return *this;
    }
    EvtHandle(const EvtHandle&) = delete;
    EvtHandle& operator=(const EvtHandle&) = delete;
    EVT_HANDLE get() const { return h_; }
    EVT_HANDLE release() { EVT_HANDLE h = h_; h_ = nullptr; return h; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset() { if (h_) EvtClose(h_); h_ = nullptr; }

private:
    EVT_HANDLE h_ = nullptr;
};

// A pull subscription's signal: a manual-reset event, closed with it.
class Signal {
public:
    // Upper bound of Wait; the signal normally comes within a second.
    static constexpr DWORD kWaitMs = 10000;
    Signal() : h_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Signal() { CloseHandle(h_); }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    HANDLE get() const { return h_; }
    bool IsSet() const { return WaitForSingleObject(h_, 0) == WAIT_OBJECT_0; }
    bool Wait() const { return WaitForSingleObject(h_, kWaitMs) == WAIT_OBJECT_0; }

private:
    HANDLE h_;
};

// C:\Windows\System32\winevt\Logs\<channel with / as %4>.evtx
std::wstring LogPath(const std::wstring& channel);

// FILETIME of a UTC calendar time.
std::uint64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);

evtx::EventToWrite Event(const std::wstring& channel, const std::wstring& provider, std::uint16_t eventId,
                         std::uint64_t time, std::uint8_t level = 4,
                         std::vector<std::pair<std::wstring, std::wstring>> data = {});

// Replaces the channel's log with these events (oldest first).
void WriteLog(const std::wstring& channel, const std::vector<evtx::EventToWrite>& events);
void AppendLog(const std::wstring& channel, const std::vector<evtx::EventToWrite>& events);
void ClearLog(const std::wstring& channel);
// `count` events with ids 1..count, one second apart from `start`.
void WriteNumberedLog(const std::wstring& channel, int count, std::uint64_t start,
                      const std::wstring& provider = L"Numbered-Provider");

struct ChannelRegistration {
    std::wstring name;
    std::wstring owningPublisher;   // empty: no value
    int type = -1;                  // -1: no value
    int enabled = -1;               // -1: no value
    std::wstring channelAccess;     // empty: no value
};
void RegisterChannel(const ChannelRegistration& r);
void UnregisterChannel(const std::wstring& name);
// Services\EventLog\<log>\<source> with its message files.
void RegisterSource(const std::wstring& log, const std::wstring& source, const std::wstring& messageFile,
                    const std::wstring& parameterFile = L"");
// The test message-table DLL (tests/support/tarnwick_test_messages.mc).
std::wstring TestMessagesDll();

// EvtNext into owned handles; returns the error (0 on success).
DWORD NextEvents(EVT_HANDLE query, DWORD count, std::vector<EvtHandle>& out);
// The record ids of every remaining event of a result set.
std::vector<std::uint64_t> DrainRecordIds(EVT_HANDLE query, DWORD batch = 128);
// One system value of an event, by EVT_SYSTEM_PROPERTY_ID.
std::vector<std::uint8_t> RenderSystem(EVT_HANDLE event);
std::uint64_t RecordIdOf(EVT_HANDLE event);
std::wstring ProviderOf(EVT_HANDLE event);
std::wstring RenderXml(EVT_HANDLE event);
// The record id of the next event a query yields, 0 when none.
std::uint64_t NextRecordId(EVT_HANDLE query);
// EvtLogNumberOfLogRecords of a channel; ~0 when it cannot be had.
std::uint64_t ChannelRecordCount(const wchar_t* channel);
// Bytes this process has read from files so far, by Linux's count (the
// program is a Linux process under Wine); 0 when it cannot be seen.
std::uint64_t BytesReadSoFar();
// The bookmark XML the program keeps for one event of a channel (the
// channel name escaped for the attribute).
std::wstring BookmarkXml(const std::wstring& channel, std::uint64_t recordId);

}  // namespace standin_test
