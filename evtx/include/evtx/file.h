// evtx::File — reading a Windows XML Event Log (.evtx) file.
//
// How a caller uses it:
//
//   std::span<const std::uint8_t> bytes = ...;   // e.g. a memory-mapped file
//   evtx::Error why;
//   std::unique_ptr<evtx::File> f = evtx::File::Open(bytes, &why);
//   if (!f) { /* not an EVTX file at all: why.ToString() */ }
//   for (const evtx::Error& e : f->Problems()) { /* damaged chunks/records, skipped */ }
//   for (const evtx::RecordRef& r : f->Records()) {          // oldest first
//       evtx::SystemValues sys;
//       if (f->ReadSystem(r, sys, &why)) { ... sys[evtx::SystemProperty::EventID].u ... }
//   }
//   // newest first: iterate f->Records() backwards (rbegin/rend).
//   const evtx::RecordRef* r = f->Find(1234);                 // lookup by record id
//   std::u16string xml; f->RenderXml(*r, xml, &why);          // as EvtRenderEventXml
//   std::vector<evtx::DataItem> data; f->ReadEventData(*r, data, &why);
//
// Lifetime: File keeps pointers into `bytes`; the caller keeps the bytes alive
// (and unchanged) for as long as the File and every Value read from it.
// Nothing else is retained: Value::data points into `bytes`, into storage
// owned by the File, or (system values that had to be converted, e.g. a GUID
// stored as text) into SystemValues::storage, shared by its copies.  A
// failed ReadSystem leaves its output empty.
//
// Threads: Open does all the work that needs writing (it validates every
// chunk, indexes and checks every record and compiles every distinct
// template it meets), on the calling thread or, when asked, on several
// (each reads a range of chunks; the File is the same); after that every
// member is const and may be called from any number of threads at once,
// on one File as on several.  A TemplateCache may be shared by Files on
// any threads, and its compiled templates hold copies of what they need,
// never pointers into another File's bytes.  An EventDataReader belongs
// to one thread at a time.  (evtx/README.md, "Threads".)
//
// Memory: a large log need not be held whole: a reader may open it in runs
// of chunks (the header block and a few chunks, OpenOptions::firstChunk)
// with one TemplateCache, as evtx-dump does.  Besides the caller's bytes,
// a File holds its record index (one
// RecordRef per record, reserved up front from the chunk headers), a chunk
// table, and each distinct template (recognised by its content, whatever
// chunk holds the copy) compiled once into an arena of large blocks, shared
// by every chunk that defines it: its programs for listing, for XML, for
// the Data items and its recorded walk (MemoryUsed() tells the total;
// about 40 bytes per record on real logs).  Open makes no heap
// allocation per record or per template, so its cost stays linear in the
// file's size on any heap.
//
// Damage: Open fails only when the file is not an EVTX file (bad file magic,
// too short).  A chunk with a bad magic is skipped; of a chunk the file cuts
// short, the records that lie whole before the end are read; a chunk whose checksums
// fail is reported and its records are still read one by one, each checked
// on its own (magic, size, a template reference that leads to a template);
// a damaged record is skipped and the next intact one is found.  Records()
// lists only records that read as events: a record whose binary XML does
// not walk whole within the walker's limits, or holds no Event element
// with a System element (spoiled names), is skipped, so every listed
// record reads and the count of Records() is the count of readable
// events.  A record whose trailing size copy alone is wrong is read when
// its binary XML reads whole, its event carries the record's own id and
// no intact record starts inside it; otherwise it is skipped.  In a chunk
// whose checksums hold, records outside its declared id range or past its
// last record are stale leftovers and are skipped.  Each id is listed
// once (evtx/record_copies.h, the rule every reader of a log follows): of copies in several chunks (a duplicated chunk, a stale copy),
// the copy of the first chunk that declares the id and whose checksums
// hold is kept (else of the first chunk that declares it); copies no chunk
// declares are one record when their bytes are the same, and all kept when
// they differ.  Each skip, each record read despite a fault, and each
// broken string or template table chain, is one entry in Problems().
// Reading one record (ReadSystem, RenderXml, ...) returns false with an
// Error when its binary XML is broken (a RecordRef the caller made itself;
// listed records read, barring the output caps on hostile events and the
// records of a chunk past its checking budget), and ReadSystem fails for an event without
// a System element instead of returning empty values; no input makes the
// reader crash, hang or allocate without bound.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evtx/chunk_header.h"
#include "evtx/errors.h"
#include "evtx/record.h"
#include "evtx/values.h"

namespace evtx {

namespace detail {
class DataItemsSink;
}

constexpr std::uint32_t kFileHeaderFlagDirty = 0x1;
constexpr std::uint32_t kFileHeaderFlagFull = 0x2;
constexpr std::size_t kChunkSize = 0x10000;
constexpr std::size_t kFileHeaderBlockSize = 0x1000;

struct FileHeader {
    std::uint64_t firstChunkNumber = 0;
    std::uint64_t lastChunkNumber = 0;
    std::uint64_t nextRecordId = 0;
    std::uint32_t headerSize = 0;        // 128
    std::uint16_t minorVersion = 0;      // 1 or 2
    std::uint16_t majorVersion = 0;      // 3
    std::uint16_t headerBlockSize = 0;   // 4096
    std::uint16_t chunkCount = 0;        // as stored in the header
    std::uint32_t flags = 0;
    std::uint32_t storedCrc = 0;
    std::uint32_t computedCrc = 0;       // CRC32 of the first 120 bytes
    bool dirty() const { return flags & kFileHeaderFlagDirty; }
    bool full() const { return flags & kFileHeaderFlagFull; }
    bool crcOk() const { return storedCrc == computedCrc; }
};

struct ChunkInfo {
    std::uint64_t fileOffset = 0;
    std::uint64_t firstRecordId = 0;     // as stored in the chunk header
    std::uint64_t lastRecordId = 0;
    std::uint32_t freeSpaceOffset = 0;
    bool headerCrcOk = false;
    bool dataCrcOk = false;
    bool used = false;                   // false: skipped (bad magic / header)
    std::uint32_t recordCount = 0;       // intact records indexed from it
};

struct RecordRef {
    std::uint64_t recordId = 0;
    std::uint64_t writtenTime = 0;       // FILETIME from the record header
    std::uint32_t chunk = 0;             // index into Chunks()
    std::uint32_t offset = 0;            // offset of the record inside its chunk
    std::uint32_t size = 0;              // record size including header and trailer
    std::uint64_t FileOffset() const {
        return kFileHeaderBlockSize + std::uint64_t(chunk) * kChunkSize + offset;
    }
};

// Compiled templates that several Files share.  A reader that opens a log
// in parts (runs of its chunks, one after another) passes the same cache to
// every Open, so each distinct template is compiled once, not once per part.
// Any number of threads may open Files with one cache at the same time; each
// File keeps its cache alive.  A compiled template owns its names, texts
// and constants, so a cache may outlive the bytes it was compiled from (a
// run read, indexed, rendered and released while the next ones share its
// templates).  A cache only grows: its owner starts a new
// one when MemoryUsed() gets too large.
class TemplateCache {
public:
    static std::shared_ptr<TemplateCache> Make();
    ~TemplateCache();
    TemplateCache(const TemplateCache&) = delete;
    TemplateCache& operator=(const TemplateCache&) = delete;
    // Bytes held by the compiled templates and their keys.
    std::size_t MemoryUsed() const;

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    TemplateCache();
    std::unique_ptr<Impl> impl_;
};

// How File::Open reads: on how many threads, with whose compiled
// templates, and where the bytes lie in the log.
struct OpenOptions {
    // More than 1 reads the chunks on that many threads (the result is the
    // same); the calling thread waits for them.
    unsigned threads = 1;
    // Compiled templates are taken from and added to this cache instead of
    // one of the File's own.
    std::shared_ptr<TemplateCache> templates;
    // The bytes are the log's header block followed by its chunks from
    // chunk `firstChunk` on (a run of a large log's chunks, read by
    // itself): Problems() and read errors name file offsets and chunk
    // numbers of the whole log.  Chunks() and RecordRef::chunk still count
    // from the run's first chunk.
    std::uint64_t firstChunk = 0;
    // The records checksums already found of the bytes' chunks (index 0:
    // their first chunk), by a reader that checked them before; a chunk
    // beyond it, or whose header changed since, is checked here.
    std::span<const ChunkChecked> checked;
    // When not empty: the bytes are the log's header block followed by
    // these chunks of the log (file chunk numbers, ascending; a set of
    // chunks read together, not one after another in the file), and
    // Problems() and read errors name these chunks.  firstChunk is then
    // not used.
    std::vector<std::uint64_t> chunkNumbers;
};

class File {
public:
    // Returns null (and fills *why) when `bytes` is not an EVTX file.
    // `threads` > 1 reads the chunks on that many threads (the result is the
    // same); the calling thread waits for them.  With `templates`, compiled
    // templates are taken from and added to that cache instead of one of
    // the File's own.
    static std::unique_ptr<File> Open(std::span<const std::uint8_t> bytes, Error* why, unsigned threads = 1,
                                      std::shared_ptr<TemplateCache> templates = nullptr);
    static std::unique_ptr<File> Open(std::span<const std::uint8_t> bytes, Error* why, const OpenOptions& options);
    // The records found in the unused space of `live`'s bytes (evtx/README.md,
    // "Recovered records"): past each chunk's last record and free space
    // offset, in the slack of a reused chunk, in chunks whose header is
    // gone, in a chunk the file ends inside.  Each holds up as a record
    // (signature, size and its copy at the end, a plausible id and time),
    // its template instances name the templates defined where they point,
    // and its binary XML reads as an event with its chunk's strings (each
    // name's hash holds); no copy of a record `live` lists (same id, same event
    // XML), each place once.  The result reads as `live` does and shares
    // its bytes and templates (keep `live`'s bytes alive); its Records()
    // are in file order, not by id (Find looks through them all), its
    // Problems() are empty.  Work is bounded per chunk.  Never null.
    static std::unique_ptr<File> OpenRecovered(const File& live);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const FileHeader& Header() const;
    // Every 64 KiB chunk present in the bytes (index = position in the file),
    // and last a chunk the bytes end inside, when its header is whole.
    const std::vector<ChunkInfo>& Chunks() const;
    // Every record that reads as an event, sorted by record id (oldest
    // first), each id once except for differing copies no chunk declares
    // (possible in damaged files; then the one from the earlier chunk
    // comes first).
    const std::vector<RecordRef>& Records() const;
    // Damaged chunks and records found by Open, in file order.
    const std::vector<Error>& Problems() const;
    // Bytes of memory the File holds beside the file's own bytes (the
    // record index, chunk table, compiled templates, problems).
    std::size_t MemoryUsed() const;

    // The record with this id, or null.
    const RecordRef* Find(std::uint64_t recordId) const;
    // Index in Records() of the first record with id >= recordId (may be size()).
    std::size_t LowerBound(std::uint64_t recordId) const;
    // Where record `r` starts in the whole log: its chunk's number in the
    // log (OpenOptions::firstChunk or chunkNumbers) and its offset in it.
    // RecordRef::FileOffset counts from the bytes' own first chunk.
    std::uint64_t LogOffset(const RecordRef& r) const;

    // The 18 system properties, without building XML.  EventRecordID is
    // the number the XML's EventRecordID element shows (its text as a
    // decimal UInt64), or Null when that text is no such number.
    bool ReadSystem(const RecordRef& r, SystemValues& out, Error* err) const;
    // Data elements of EventData, then of UserData, in document order.
    bool ReadEventData(const RecordRef& r, std::vector<DataItem>& out, Error* err) const;
    // The RenderingInfo element, when the event carries one.
    bool ReadRenderingInfo(const RecordRef& r, RenderingInfo& out, Error* err) const;
    // The substitution values of the record's top-level template instance.
    bool ReadSubstitutions(const RecordRef& r, std::vector<Value>& out, Error* err) const;

    // The event as EvtRenderEventXml writes it (no declaration, no white space
    // between elements, single-quoted attributes).  Appends to `out`; on
    // failure `out` is left as it was.  Always well-formed XML, whatever the
    // damage: names that are no XML names are encoded as .NET's
    // XmlConvert.EncodeName does (_xHHHH_ per character), characters XML does
    // not allow are written as U+FFFD, two attributes never share a name,
    // and an event that cannot be one XML document (content beside its
    // element) fails here while the other readers still read it
    // (evtx/README.md, "Event XML").
    bool RenderXml(const RecordRef& r, std::u16string& out, Error* err) const;
    // As UTF-8.  With `lineBreaksAsReferences`, the line breaks of string
    // values (and tabs in attribute values) are written as character
    // references (&#10; &#13; &#9;), which XML reads as the same text: for
    // a writer that keeps each event on one line.  Line breaks elsewhere
    // (the template's own text, nested binary XML, records rendered by the
    // walk) are written as they are.  `oneLine`, when given, is set to
    // whether the output is known to hold no line break, and no tab, '"' or
    // processing instruction outside element text (false where that is not
    // known: the walk, nested binary XML, ANSI strings, failure): such a
    // writer has nothing more to rewrite.
    bool RenderXmlUtf8(const RecordRef& r, std::string& out, Error* err, bool lineBreaksAsReferences = false,
                       bool* oneLine = nullptr) const;
    // A BinXml substitution value of record `r` (from ReadSubstitutions) as
    // XML text, rendered like the event's own XML.  Appends to `out`.
    bool RenderBinXmlValue(const RecordRef& r, const Value& v, std::u16string& out, Error* err) const;

    struct Impl;
private:
    friend class EventDataReader;
    friend class TemplateRecordReader;
    explicit File(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Reads the Data items of one event after another, as ReadEventData does,
// keeping its buffers from one event to the next (no allocation once they
// have grown).  One per thread.
class EventDataReader {
public:
    EventDataReader();
    ~EventDataReader();
    EventDataReader(const EventDataReader&) = delete;
    EventDataReader& operator=(const EventDataReader&) = delete;
    // Reads record `r` of `f`; on failure the items are empty.
    bool Read(const File& f, const RecordRef& r, Error* err);
    // As Read, but an item's text is worked out only when ValueText asks
    // for it, and its name and element are seen through NameOf and ElementOf
    // (the items' `value`, `name` and `element` may be empty): a filter that
    // compares one item's value pays for that one, and copies no name.  `f`
    // stays open until the next Read.
    bool ReadDeferred(const File& f, const RecordRef& r, Error* err);
    // The items read, EventData's then UserData's, in document order;
    // valid until the next Read.
    std::span<const DataItem> EventDataItems() const;
    std::span<const DataItem> UserDataItems() const;
    // The text of item `i` (EventData's items, then UserData's; below the
    // count of both), after either Read.
    const std::u16string& ValueText(std::size_t i);
    // Its Name attribute's value and its element's name, after either Read.
    std::u16string_view NameOf(std::size_t i) const;
    std::u16string_view ElementOf(std::size_t i) const;
    // After ReadDeferred, the one value item `i`'s text is to come from
    // while ValueText has not been asked for it (its text is that value's
    // as AppendValueText writes it), else null: a caller that writes
    // another encoding writes it straight from the record's bytes.
    const Value* PendingValue(std::size_t i) const;

private:
    bool ReadItems(const File& f, const RecordRef& r, bool deferValues, Error* err);

    std::unique_ptr<detail::DataItemsSink> sink_;
    std::vector<Value> values_;
};

}  // namespace evtx
