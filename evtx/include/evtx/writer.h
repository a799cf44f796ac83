// evtx::LogWriter — writing Windows XML Event Log (.evtx) files.
//
// How a caller uses it:
//
//   evtx::WriterError why;
//   auto log = evtx::LogWriter::Create("Application.evtx", &why);   // or Open() to append
//   evtx::EventToWrite e;
//   e.providerName = u"Demo";
//   e.eventId = 1000;
//   e.level = 4;
//   e.timeCreated = evtx::FileTimeNow();      // FILETIME, UTC
//   e.channel = u"Application";
//   e.computer = u"HOST";
//   e.data = {{u"", u"first insert"}, {u"", u"second insert"}};
//   std::uint64_t id = 0;
//   if (!log->Append(e, &id, &why)) { /* why.message */ }
//
// What a reader sees: after every Append/AppendBatch/Clear returns, the file
// is a complete, valid log.  The writer puts the new records into the chunk
// first, then rewrites the chunk header with its checksums, then the file
// header; a reader that opens the file in between sees either the old state or
// the new one (the old header still describes the records it counted).
//
// Records get ids in order, one after the last id in the file (1 for a new or
// cleared log).  A chunk that is full is closed and a new one started.  Each
// event shape (which elements and attributes it has, the names of its Data
// items, whether it carries RenderingInfo) becomes one template, defined in
// place in the first record of a chunk that uses it and referenced by offset
// afterwards, as Windows does.
//
// Threads and other writers: a LogWriter is not shared between threads
// without a lock.  The file is held open between calls; before each append
// the writer checks the file header and, when another writer appended to,
// cleared or replaced the file meanwhile, continues from the file as it now
// is.  Two writers appending at the same instant are not coordinated (there
// is no file lock), so tools take turns.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace evtx {

// A GUID as stored in the file: Data1, Data2 and Data3 little-endian, then
// the 8 bytes of Data4.
using GuidBytes = std::array<std::uint8_t, 16>;

// "{54849625-5478-4994-a5ba-3e3b0328c30d}" (braces optional, any case).
std::optional<GuidBytes> ParseGuid(std::string_view text);
std::optional<GuidBytes> ParseGuid(std::u16string_view text);

// True when `text` is a SID the writer accepts ("S-1-5-18", "S-1-5-21-...";
// at most 15 sub-authorities).
bool IsSidText(std::string_view text);

// FILETIME (100 ns units since 1601-01-01 UTC) of the current time.
std::uint64_t FileTimeNow();
// "2024-03-01T12:00:00Z" / "2024-03-01T12:00:00.1234567Z" to FILETIME.
std::optional<std::uint64_t> ParseIsoTime(std::string_view text);

// One Data element of EventData.  An empty name writes <Data> without a
// Name attribute, as classic events have.
struct EventDataPair {
    std::u16string name;
    std::u16string value;
};

// The RenderingInfo block that forwarded events carry.  Written only when
// `present` is set; Culture is always written (default "en-US").
struct RenderingText {
    bool present = false;
    std::u16string culture = u"en-US";
    std::u16string message, level, task, opcode, channel, provider;
    std::vector<std::u16string> keywords;
};

struct EventToWrite {
    std::u16string providerName;
    std::optional<GuidBytes> providerGuid;
    std::optional<std::u16string> eventSourceName;   // classic events
    std::uint16_t eventId = 0;
    std::optional<std::uint16_t> qualifiers;          // <EventID Qualifiers='..'>
    std::uint8_t version = 0;
    std::uint8_t level = 4;          // 0 LogAlways/audit, 1 Critical, 2 Error, 3 Warning, 4 Information, 5 Verbose
    std::uint16_t task = 0;
    std::uint8_t opcode = 0;
    std::uint64_t keywords = 0;
    std::uint64_t timeCreated = 0;   // FILETIME, UTC
    std::optional<GuidBytes> activityId;
    std::optional<GuidBytes> relatedActivityId;
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    std::u16string channel;
    std::u16string computer;
    std::optional<std::string> userSid;               // "S-1-5-18"; must parse
    std::vector<EventDataPair> data;
    RenderingText rendering;
    // The System element as older Windows wrote classic events: no Version,
    // Opcode, Correlation or Execution elements.
    bool legacySystemLayout = false;
    // Record header's written time; 0 means "same as timeCreated".
    std::uint64_t writtenTime = 0;
};

// UTF-8 convenience: fills an EventToWrite from UTF-8 texts.
struct EventToWriteUtf8 {
    std::string providerName;
    std::string providerGuid;        // empty: none
    std::string eventSourceName;     // empty: none
    std::uint16_t eventId = 0;
    std::optional<std::uint16_t> qualifiers;
    std::uint8_t version = 0;
    std::uint8_t level = 4;
    std::uint16_t task = 0;
    std::uint8_t opcode = 0;
    std::uint64_t keywords = 0;
    std::uint64_t timeCreated = 0;
    std::string activityId;          // empty: none
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    std::string channel;
    std::string computer;
    std::string userSid;             // empty: none
    std::vector<std::pair<std::string, std::string>> data;
};
// False (and *why) when a GUID or SID text does not parse.
bool ToEvent(const EventToWriteUtf8& in, EventToWrite& out, std::string* why);

struct WriterError {
    std::string message;
    bool empty() const { return message.empty(); }
};

class LogWriter {
public:
    // Creates a new empty log (replacing any file at `path`).
    static std::unique_ptr<LogWriter> Create(const std::filesystem::path& path, WriterError* why);
    // Opens an existing log to append to it.  Records continue after the
    // file's next record id; the last chunk is continued when it has room.
    // Fails when the file is not an EVTX file or its last chunk is damaged.
    static std::unique_ptr<LogWriter> Open(const std::filesystem::path& path, WriterError* why);
    // Open when the file exists, Create otherwise.
    static std::unique_ptr<LogWriter> OpenOrCreate(const std::filesystem::path& path, WriterError* why);

    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Appends one event; *recordId receives its id.
    bool Append(const EventToWrite& event, std::uint64_t* recordId, WriterError* why);
    // Appends several events with one header update per touched chunk;
    // *firstRecordId receives the first id (the rest follow in order).
    // An event that cannot be written (a value over 65535 bytes, a record
    // larger than a chunk, a malformed SID) stops the batch with an error
    // naming it; the events before it stay written and the file is valid.
    bool AppendBatch(std::span<const EventToWrite> events, std::uint64_t* firstRecordId, WriterError* why);
    // Empties the log: the file becomes a fresh log with no records and
    // record ids start again at 1.  The empty file replaces the old one in
    // one rename (a reader holding the old file keeps its old view); where
    // the OS refuses that, the file is rewritten in place.
    bool Clear(WriterError* why);

    std::uint64_t NextRecordId() const;
    std::uint64_t ChunkCount() const;
    const std::filesystem::path& Path() const;

    class Impl;
private:
    explicit LogWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// One-shot helpers for tools and tests.
bool CreateLog(const std::filesystem::path& path, WriterError* why);
bool AppendEvents(const std::filesystem::path& path, std::span<const EventToWrite> events, WriterError* why);
bool ClearLog(const std::filesystem::path& path, WriterError* why);

// The log file name Windows uses for a channel: "/" becomes "%4"
// ("Microsoft-Windows-Sysmon/Operational" -> "Microsoft-Windows-Sysmon%4Operational.evtx").
std::u16string ChannelFileName(std::u16string_view channel);
std::string ChannelFileName(std::string_view channel);

}  // namespace evtx
