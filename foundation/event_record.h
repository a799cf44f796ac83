// One event's system values as the list shows and the filters test them.
// A record is made once on a loader thread and then shared read-only (through
// shared pointers to const) by the channel's node, the hand-off queue and the
// user-interface record store, so it needs no lock.
//
// A loaded log holds millions of records, so each is kept small: the number
// and date texts live inside the record, one byte a character, and the
// provider and source names are shared by all the records of a provider.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/ascii_text.h"
#include "foundation/block_pool.h"
#include "foundation/shared_text.h"

// Room for a provider name: at most 127 characters and the terminating zero.
constexpr size_t ProviderNameCapacity = 128;
// Decimal digits of a 32-bit process id.
constexpr size_t ProcessIdTextCapacity = 10;
// "dd/MM/yyyy HH:mm:ss", and one more digit for years past 9999.
constexpr size_t DateTimeTextCapacity = 20;

struct EventRecord {
    uint64_t recordId = 0;
    uint32_t eventId = 0;
    AsciiText<ProcessIdTextCapacity> processIdText;
    uint8_t level = 0;
    SharedText providerName;  // at most 127 characters (SetProviderName cuts it)
    uint64_t keywords = 0;
    AsciiText<DateTimeTextCapacity> dateTimeText;  // local time, "dd/MM/yyyy HH:mm:ss"
    SharedText sourceName;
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

// A provider name as a record stores it: its first 127 characters.
std::wstring_view CutProviderName(std::wstring_view name);
// Sets record.providerName to name, cut to its first 127 characters.
void SetProviderName(EventRecord& record, std::wstring_view name);

// The one way records are made: a single allocation holding the record and its
// shared count, handed out as a pointer to const.  The blocks come from a pool
// of their own (foundation/block_pool.h).
inline std::shared_ptr<const EventRecord> MakeEventRecord(EventRecord&& values) {
    return std::allocate_shared<const EventRecord>(PooledAllocator<EventRecord>(), std::move(values));
}

// "Information", "Critical", ... for 0..7; "Level N" for provider-defined
// levels above 7.  The pointer stays valid for the life of the process.
const wchar_t* LevelName(const EventRecord& record);

// Whether the record stays listed under the free-text filter text.
bool RecordMatchesText(const EventRecord& record, std::wstring_view text);

// Whether pattern occurs in text, folding only "A".."Z" onto "a".."z".
bool ContainsNoCase(std::wstring_view text, std::wstring_view pattern);
// The same for a text of ASCII characters (one byte each).
bool ContainsNoCase(std::string_view asciiText, std::wstring_view pattern);
