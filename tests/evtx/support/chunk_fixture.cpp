#include "support/chunk_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "evtx/crc32.h"

namespace evtxtest {

std::string SamplesDir() {
    if (const char* env = std::getenv("EVTX_SAMPLES")) return env;
#ifdef EVTX_SAMPLES_DIR
    return EVTX_SAMPLES_DIR;
#else
    return "../shared/samples/evtx";
#endif
}

Bytes LoadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes LoadSample(const std::string& relative) { return LoadFile(SamplesDir() + "/" + relative); }

std::vector<std::string> AllSamples() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(SamplesDir()))
        if (e.is_regular_file() && e.path().extension() == ".evtx") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::uint32_t Get32(const Bytes& b, std::size_t off) {
    return std::uint32_t(b.at(off)) | std::uint32_t(b.at(off + 1)) << 8 | std::uint32_t(b.at(off + 2)) << 16 |
           std::uint32_t(b.at(off + 3)) << 24;
}
std::uint64_t Get64(const Bytes& b, std::size_t off) { return Get32(b, off) | std::uint64_t(Get32(b, off + 4)) << 32; }
void Put16(Bytes& b, std::size_t off, std::uint16_t v) {
    b.at(off) = std::uint8_t(v);
    b.at(off + 1) = std::uint8_t(v >> 8);
}
void Put32(Bytes& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(off + i) = std::uint8_t(v >> (8 * i));
}
void Put64(Bytes& b, std::size_t off, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.at(off + i) = std::uint8_t(v >> (8 * i));
}

Bytes FirstChunks(const Bytes& file, std::size_t n) {
    Bytes out(file.begin(), file.begin() + std::ptrdiff_t(ChunkOffset(n)));
    Put16(out, 42, std::uint16_t(n));
    SealFileHeader(out);
    return out;
}

std::size_t RecordOffset(const Bytes& file, std::size_t chunk, std::size_t k) {
    std::size_t off = ChunkOffset(chunk) + 512;
    for (std::size_t i = 0; i < k; ++i) off += Get32(file, off + 4);
    return off;
}

evtx::RecordRef RecordRefAt(const Bytes& file, std::size_t chunk, std::size_t k) {
    const std::size_t off = RecordOffset(file, chunk, k);
    evtx::RecordRef r;
    r.recordId = Get64(file, off + 8);
    r.writtenTime = Get64(file, off + 16);
    r.chunk = std::uint32_t(chunk);
    r.offset = std::uint32_t(off - ChunkOffset(chunk));
    r.size = Get32(file, off + 4);
    return r;
}

void SealChunk(Bytes& file, std::size_t chunk) {
    const std::size_t c = ChunkOffset(chunk);
    const std::uint32_t free = Get32(file, c + 48);
    Put32(file, c + 52, evtx::Crc32(file.data() + c + 512, free - 512));
    std::uint32_t crc = evtx::Crc32(file.data() + c, 120);
    crc = evtx::Crc32(file.data() + c + 128, 512 - 128, crc);
    Put32(file, c + 124, crc);
}

void SealFileHeader(Bytes& file) { Put32(file, 124, evtx::Crc32(file.data(), 120)); }

// --- binary XML writer -----------------------------------------------------

void BinXml::Name(const std::u16string& name) {
    const std::uint32_t at = pos() + 4;
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(at >> (8 * i)));
    for (int i = 0; i < 6; ++i) bytes.push_back(0);  // next offset, hash
    bytes.push_back(std::uint8_t(name.size()));
    bytes.push_back(std::uint8_t(name.size() >> 8));
    for (char16_t c : name) {
        bytes.push_back(std::uint8_t(c));
        bytes.push_back(std::uint8_t(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
}

BinXml& BinXml::Fragment() {
    bytes.insert(bytes.end(), {0x0f, 0x01, 0x01, 0x00});
    return *this;
}

BinXml& BinXml::Open(const std::u16string& name, bool hasAttributes, bool dependencyId) {
    bytes.push_back(hasAttributes ? 0x41 : 0x01);
    if (dependencyId) bytes.insert(bytes.end(), {0xff, 0xff});
    bytes.insert(bytes.end(), {0, 0, 0, 0});  // data size (not used by readers)
    Name(name);
    if (hasAttributes) bytes.insert(bytes.end(), {0, 0, 0, 0});  // attribute list size
    return *this;
}

BinXml& BinXml::OpenByOffset(std::uint32_t nameOffset, bool hasAttributes) {
    bytes.push_back(hasAttributes ? 0x41 : 0x01);
    bytes.insert(bytes.end(), {0xff, 0xff, 0, 0, 0, 0});
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(nameOffset >> (8 * i)));
    if (hasAttributes) bytes.insert(bytes.end(), {0, 0, 0, 0});
    return *this;
}

BinXml& BinXml::Attr(const std::u16string& name, bool more) {
    bytes.push_back(more ? 0x46 : 0x06);
    Name(name);
    return *this;
}
BinXml& BinXml::CloseStart() { bytes.push_back(0x02); return *this; }
BinXml& BinXml::CloseEmpty() { bytes.push_back(0x03); return *this; }
BinXml& BinXml::End() { bytes.push_back(0x04); return *this; }
BinXml& BinXml::Eof() { bytes.push_back(0x00); return *this; }
BinXml& BinXml::Raw(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); return *this; }

BinXml& BinXml::Text(const std::u16string& s, bool more) {
    bytes.push_back(more ? 0x45 : 0x05);
    bytes.push_back(0x01);
    bytes.push_back(std::uint8_t(s.size()));
    bytes.push_back(std::uint8_t(s.size() >> 8));
    for (char16_t c : s) {
        bytes.push_back(std::uint8_t(c));
        bytes.push_back(std::uint8_t(c >> 8));
    }
    return *this;
}

BinXml& BinXml::Sub(std::uint16_t index, std::uint8_t type, bool optional) {
    bytes.push_back(optional ? 0x0e : 0x0d);
    bytes.push_back(std::uint8_t(index));
    bytes.push_back(std::uint8_t(index >> 8));
    bytes.push_back(type);
    return *this;
}

BinXml& BinXml::CharRef(std::uint16_t c) {
    bytes.push_back(0x08);
    bytes.push_back(std::uint8_t(c));
    bytes.push_back(std::uint8_t(c >> 8));
    return *this;
}

BinXml& BinXml::EntityRef(const std::u16string& name) {
    bytes.push_back(0x09);
    Name(name);
    return *this;
}

BinXml& BinXml::CData(const std::u16string& s) {
    bytes.push_back(0x07);
    bytes.push_back(std::uint8_t(s.size()));
    bytes.push_back(std::uint8_t(s.size() >> 8));
    for (char16_t c : s) {
        bytes.push_back(std::uint8_t(c));
        bytes.push_back(std::uint8_t(c >> 8));
    }
    return *this;
}

BinXml& BinXml::ProcessingInstruction(const std::u16string& target, const std::u16string& data) {
    bytes.push_back(0x0a);
    Name(target);
    bytes.push_back(0x0b);
    bytes.push_back(std::uint8_t(data.size()));
    bytes.push_back(std::uint8_t(data.size() >> 8));
    for (char16_t c : data) {
        bytes.push_back(std::uint8_t(c));
        bytes.push_back(std::uint8_t(c >> 8));
    }
    return *this;
}

SubValue Str(const std::u16string& s) {
    SubValue v{0x01, {}};
    for (char16_t c : s) {
        v.data.push_back(std::uint8_t(c));
        v.data.push_back(std::uint8_t(c >> 8));
    }
    return v;
}
SubValue U8(std::uint8_t x) { return {0x04, {x}}; }
SubValue U16(std::uint16_t x) { return {0x06, {std::uint8_t(x), std::uint8_t(x >> 8)}}; }
SubValue U32(std::uint32_t x) {
    SubValue v{0x08, Bytes(4)};
    Put32(v.data, 0, x);
    return v;
}
SubValue U64(std::uint64_t x, std::uint8_t type) {
    SubValue v{type, Bytes(8)};
    Put64(v.data, 0, x);
    return v;
}
SubValue Typed(std::uint8_t type, Bytes data) { return {type, std::move(data)}; }

// --- chunk builder ---------------------------------------------------------

BinXml& ChunkBuilder::Begin(std::uint64_t recordId, std::uint64_t fileTime) {
    recordStart_ = next_;
    Bytes header(24, 0);
    Put32(header, 0, 0x00002a2a);
    Put64(header, 8, recordId);
    Put64(header, 16, fileTime);
    std::copy(header.begin(), header.end(), chunk_.begin() + recordStart_);
    if (!any_) firstId_ = recordId;
    lastId_ = recordId;
    any_ = true;
    writers_.push_back(std::make_unique<BinXml>(recordStart_ + 24));
    current_ = writers_.back().get();
    current_->Fragment();
    return *current_;
}

void ChunkBuilder::Values(const std::vector<SubValue>& values) {
    BinXml& x = *current_;
    const std::uint32_t n = std::uint32_t(values.size());
    for (int i = 0; i < 4; ++i) x.bytes.push_back(std::uint8_t(n >> (8 * i)));
    for (const SubValue& v : values) {
        x.bytes.push_back(std::uint8_t(v.data.size()));
        x.bytes.push_back(std::uint8_t(v.data.size() >> 8));
        x.bytes.push_back(v.type);
        x.bytes.push_back(0);
    }
    for (const SubValue& v : values) x.bytes.insert(x.bytes.end(), v.data.begin(), v.data.end());
}

void ChunkBuilder::TemplateRef(std::uint32_t defOffset, const std::vector<SubValue>& values) {
    BinXml& x = *current_;
    x.bytes.push_back(0x0c);
    x.bytes.push_back(0x01);
    for (int i = 0; i < 4; ++i) x.bytes.push_back(0);
    for (int i = 0; i < 4; ++i) x.bytes.push_back(std::uint8_t(defOffset >> (8 * i)));
    Values(values);
}

void ChunkBuilder::End() {
    BinXml& x = *current_;
    x.Eof();
    const std::uint32_t size = std::uint32_t(24 + x.bytes.size() + 4);
    if (recordStart_ + size > kChunk) throw std::runtime_error("fixture chunk full");
    std::copy(x.bytes.begin(), x.bytes.end(), chunk_.begin() + recordStart_ + 24);
    Put32(chunk_, recordStart_ + 4, size);
    Put32(chunk_, recordStart_ + size - 4, size);
    lastRecord_ = recordStart_;
    next_ = recordStart_ + size;
    current_ = nullptr;
}

Bytes ChunkBuilder::File() const {
    Bytes file(kHeaderBlock, 0);
    const char magic[] = "ElfFile";
    std::copy(magic, magic + 8, file.begin());
    Put64(file, 8, 0);
    Put64(file, 16, 0);
    Put64(file, 24, lastId_ + 1);
    Put32(file, 32, 128);
    Put16(file, 36, 1);
    Put16(file, 38, 3);
    Put16(file, 40, 4096);
    Put16(file, 42, 1);
    file.insert(file.end(), chunk_.begin(), chunk_.end());
    const std::size_t c = kHeaderBlock;
    const char cmagic[] = "ElfChnk";
    std::copy(cmagic, cmagic + 8, file.begin() + c);
    Put64(file, c + 8, firstId_);
    Put64(file, c + 16, lastId_);
    Put64(file, c + 24, firstId_);
    Put64(file, c + 32, lastId_);
    Put32(file, c + 40, 128);
    Put32(file, c + 44, lastRecord_);
    Put32(file, c + 48, next_);
    SealChunk(file, 0);
    SealFileHeader(file);
    return file;
}

void StandardEventStart(BinXml& x) {
    x.Fragment();
    x.Open(u"Event", true).Attr(u"xmlns").Text(u"http://schemas.microsoft.com/win/2004/08/events/event").CloseStart();
    x.Open(u"System").CloseStart();
    x.Open(u"Provider", true).Attr(u"Name").Sub(0, 0x01).CloseEmpty();
    x.Open(u"EventID").CloseStart().Sub(1, 0x06).End();
    x.Open(u"Level").CloseStart().Sub(2, 0x04).End();
    x.Open(u"TimeCreated", true).Attr(u"SystemTime").Sub(3, 0x11).CloseEmpty();
    x.Open(u"EventRecordID").CloseStart().Sub(4, 0x0a).End();
    x.Open(u"Channel").CloseStart().Sub(5, 0x01).End();
    x.Open(u"Computer").CloseStart().Sub(6, 0x01).End();
    x.End();  // System
}

void StandardEvent(BinXml& x, bool optionalData) {
    StandardEventStart(x);
    x.Open(u"EventData").CloseStart();
    x.Open(u"Data", true).Attr(u"Name").Text(u"v").CloseStart().Sub(7, 0x01, optionalData).End();
    x.End();  // EventData
    x.End();  // Event
    x.Eof();
}

std::vector<SubValue> StandardValues(std::uint64_t recordId, const SubValue& data) {
    return {Str(u"Fixture-Provider"), U16(4624), U8(4), U64(0x01d1d9423a8a0000ull, 0x11),
            U64(recordId), Str(u"Application"), Str(u"HOST"), data};
}

}  // namespace evtxtest
