// One event's system values as the list shows and the filters test them.
// A record is made once on a loader thread and then shared read-only (through
// shared pointers to const) by the channel's node, the hand-off queue and the
// user-interface record store, so it needs no lock.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Room for a provider name: at most 127 characters and the terminating zero.
constexpr size_t ProviderNameCapacity = 128;

struct EventRecord {
    uint64_t recordId = 0;
    uint32_t eventId = 0;
    std::wstring processIdText;
    uint8_t level = 0;
    wchar_t providerName[ProviderNameCapacity] = {};
    uint64_t keywords = 0;
    std::wstring dateTimeText;  // local time, "dd/MM/yyyy HH:mm:ss"
    std::wstring sourceName;
};

// Level codes the rest of the program names.
namespace EventLevel {
constexpr uint8_t LogAlways = 0;
constexpr uint8_t Critical = 1;
constexpr uint8_t Error = 2;
constexpr uint8_t Warning = 3;
constexpr uint8_t Information = 4;
constexpr uint8_t Verbose = 5;
constexpr uint8_t AuditSuccess = 6;  // given to level-0 audit events by the renderer
constexpr uint8_t AuditFailure = 7;
}  // namespace EventLevel

// Copies name into record.providerName, cut to its first 127 characters.
void SetProviderName(EventRecord& record, std::wstring_view name);

// The one way records are made: a single allocation holding the record and its
// shared count, handed out as a pointer to const.
inline std::shared_ptr<const EventRecord> MakeEventRecord(EventRecord&& values) {
    return std::make_shared<const EventRecord>(std::move(values));
}

// "Information", "Critical", ... for 0..7; "Level N" for provider-defined
// levels above 7.  The pointer stays valid for the life of the process.
const wchar_t* LevelName(const EventRecord& record);

// Whether the record stays listed under the free-text filter text.
bool RecordMatchesText(const EventRecord& record, std::wstring_view text);

// Whether pattern occurs in text, folding only "A".."Z" onto "a".."z".
bool ContainsNoCase(std::wstring_view text, std::wstring_view pattern);
