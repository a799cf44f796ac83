// Test fixtures for the EVTX reader: the real sample logs, edits of single
// fields with checksums re-sealed, and a small builder of binary XML
// records for faults and value types no sample shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "evtx/file.h"

namespace evtxtest {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderBlock = 4096;
constexpr std::size_t kChunk = 65536;

std::string SamplesDir();
Bytes LoadFile(const std::string& path);
Bytes LoadSample(const std::string& relative);  // e.g. "format/security.evtx"
std::vector<std::string> AllSamples();          // every .evtx under the samples folder

std::uint32_t Get32(const Bytes& b, std::size_t off);
std::uint64_t Get64(const Bytes& b, std::size_t off);
void Put16(Bytes& b, std::size_t off, std::uint16_t v);
void Put32(Bytes& b, std::size_t off, std::uint32_t v);
void Put64(Bytes& b, std::size_t off, std::uint64_t v);

inline std::size_t ChunkOffset(std::size_t i) { return kHeaderBlock + i * kChunk; }
// The first `n` chunks of a file, with the header's chunk count set to n.
Bytes FirstChunks(const Bytes& file, std::size_t n);
// File offset of the k-th record (0-based) of chunk i, by walking sizes.
std::size_t RecordOffset(const Bytes& file, std::size_t chunk, std::size_t k);
// The k-th record of chunk i as a RecordRef, by walking sizes: also a
// record that Open leaves out of Records() because it does not read as an
// event (hostile or damaged binary XML, a fragment that is no event), so a
// test can check that the readers refuse it or read it safely.
evtx::RecordRef RecordRefAt(const Bytes& file, std::size_t chunk, std::size_t k);
// Recomputes a chunk's header and records checksums, or the file header's.
void SealChunk(Bytes& file, std::size_t chunk);
void SealFileHeader(Bytes& file);

// Writes binary XML tokens at a known chunk offset, so names can be stored
// inline (their offset pointing right behind the offset field).
class BinXml {
public:
    explicit BinXml(std::uint32_t chunkOffset) : base_(chunkOffset) {}
    std::uint32_t pos() const { return base_ + std::uint32_t(bytes.size()); }

    BinXml& Fragment();
    BinXml& Open(const std::u16string& name, bool hasAttributes = false, bool dependencyId = true);
    BinXml& Attr(const std::u16string& name, bool more = false);
    BinXml& CloseStart();
    BinXml& CloseEmpty();
    BinXml& End();
    BinXml& Text(const std::u16string& s, bool more = false);
    BinXml& Sub(std::uint16_t index, std::uint8_t type, bool optional = false);
    BinXml& CharRef(std::uint16_t c);
    BinXml& EntityRef(const std::u16string& name);
    BinXml& CData(const std::u16string& s);
    BinXml& ProcessingInstruction(const std::u16string& target, const std::u16string& data);
    BinXml& Eof();
    BinXml& Raw(const Bytes& b);
    // A name stored elsewhere in the chunk, by offset.
    BinXml& OpenByOffset(std::uint32_t nameOffset, bool hasAttributes = false);
    // The chunk offset where the next inline name will be stored.
    std::uint32_t NextNamePos() const { return pos() + 4; }

    Bytes bytes;

private:
    void Name(const std::u16string& name);
    std::uint32_t base_;
};

struct SubValue {
    std::uint8_t type = 0;
    Bytes data;
};
SubValue Str(const std::u16string& s);
SubValue U8(std::uint8_t v);
SubValue U16(std::uint16_t v);
SubValue U32(std::uint32_t v);
SubValue U64(std::uint64_t v, std::uint8_t type = 0x0a);
SubValue Typed(std::uint8_t type, Bytes data);

// Builds one chunk of records whose binary XML the test writes.
class ChunkBuilder {
public:
    // Starts a record; the returned writer is positioned at its binary XML.
    BinXml& Begin(std::uint64_t recordId, std::uint64_t fileTime = 0x01d1d9423a8a0000ull);
    // Writes a template instance with its definition in place:
    // body(tokens) must write the template's fragment, element and EOF.
    template <class F>
    std::uint32_t InlineTemplate(F&& body, const std::vector<SubValue>& values);
    // A template instance that refers to a definition at `defOffset`.
    void TemplateRef(std::uint32_t defOffset, const std::vector<SubValue>& values);
    void End();
    // The whole file: header block and this chunk, checksums sealed.
    Bytes File() const;

private:
    void Values(const std::vector<SubValue>& values);
    Bytes chunk_ = Bytes(kChunk, 0);
    std::uint32_t next_ = 512;
    std::uint32_t recordStart_ = 0;
    std::uint64_t firstId_ = 0, lastId_ = 0;
    std::uint32_t lastRecord_ = 0;
    bool any_ = false;
    BinXml* current_ = nullptr;
    std::vector<std::unique_ptr<BinXml>> writers_;
};

template <class F>
std::uint32_t ChunkBuilder::InlineTemplate(F&& body, const std::vector<SubValue>& values) {
    BinXml& x = *current_;
    x.bytes.push_back(0x0c);
    x.bytes.push_back(0x01);
    for (int i = 0; i < 4; ++i) x.bytes.push_back(0);  // template id
    const std::uint32_t defOffset = x.pos() + 4;
    for (int i = 0; i < 4; ++i) x.bytes.push_back(std::uint8_t(defOffset >> (8 * i)));
    for (int i = 0; i < 4 + 16; ++i) x.bytes.push_back(0);  // next, GUID
    const std::size_t sizeAt = x.bytes.size();
    for (int i = 0; i < 4; ++i) x.bytes.push_back(0);
    const std::size_t bodyStart = x.bytes.size();
    body(x);
    const std::uint32_t size = std::uint32_t(x.bytes.size() - bodyStart);
    for (int i = 0; i < 4; ++i) x.bytes[sizeAt + i] = std::uint8_t(size >> (8 * i));
    Values(values);
    return defOffset;
}

// The fragment, the open Event element and the common System element
// (Provider Name, EventID, Level, TimeCreated, EventRecordID, Channel,
// Computer from substitutions 0..6); the caller adds the rest and closes
// Event.
void StandardEventStart(BinXml& x);
// A whole event: the common System element (Provider Name, EventID,
// Level, TimeCreated, EventRecordID, Channel, Computer from substitutions
// 0..6) and EventData with one <Data Name='v'> holding substitution 7.
// `optionalData` makes that substitution optional.
void StandardEvent(BinXml& x, bool optionalData = false);
std::vector<SubValue> StandardValues(std::uint64_t recordId, const SubValue& data);

}  // namespace evtxtest

