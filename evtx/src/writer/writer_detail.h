// Internals of the EVTX writer shared by its source files: little-endian
// byte output, the in-memory image of the chunk being filled, and the record
// encoder.  Not part of the public API.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "evtx/writer.h"

namespace evtx::writer_detail {

constexpr std::size_t kChunkBytes = 0x10000;
constexpr std::size_t kFileHeaderBytes = 0x1000;
constexpr std::uint32_t kChunkHeaderBytes = 0x200;
constexpr std::uint32_t kStringTableOffset = 0x80;
constexpr std::uint32_t kTemplateTableOffset = 0x180;
constexpr int kStringBuckets = 64;
constexpr int kTemplateBuckets = 32;

class Bytes {
public:
    std::vector<std::uint8_t> b;
    std::size_t size() const { return b.size(); }
    void clear() { b.clear(); }
    void U8(std::uint8_t v) { b.push_back(v); }
    void U16(std::uint16_t v) { b.push_back(std::uint8_t(v)); b.push_back(std::uint8_t(v >> 8)); }
    void U32(std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i))); }
    void U64(std::uint64_t v) { for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(v >> (8 * i))); }
    void Raw(const void* p, std::size_t n) {
        const auto* s = static_cast<const std::uint8_t*>(p);
        b.insert(b.end(), s, s + n);
    }
    void Utf16(std::u16string_view s) {
        std::size_t at = b.size();
        b.resize(at + 2 * s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            b[at + 2 * i] = std::uint8_t(s[i]);
            b[at + 2 * i + 1] = std::uint8_t(s[i] >> 8);
        }
    }
    void PatchU32(std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i)); }
    void PatchU16(std::size_t at, std::uint16_t v) { b[at] = std::uint8_t(v); b[at + 1] = std::uint8_t(v >> 8); }
};

inline void PutU16(std::uint8_t* p, std::uint16_t v) { p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); }
inline void PutU32(std::uint8_t* p, std::uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i)); }
inline void PutU64(std::uint8_t* p, std::uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(v >> (8 * i)); }
inline std::uint16_t GetU16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t GetU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t GetU64(const std::uint8_t* p) { return std::uint64_t(GetU32(p)) | std::uint64_t(GetU32(p + 4)) << 32; }

// Binary SID from "S-1-5-21-...".  Empty on a malformed text.
std::vector<std::uint8_t> ParseSidText(std::string_view text);

// The 16-bit hash Windows stores with each name in a chunk's string table.
std::uint16_t NameHash(std::u16string_view name);

// The chunk being filled, as the exact bytes it will have on disk.
class ChunkImage {
public:
    ChunkImage();
    // An empty chunk (no records, empty tables).
    void Reset();
    // Takes over an existing chunk so records can be added after its last
    // one.  False when the chunk is not one we can safely continue (bad
    // magic, checksums, offsets or table chains); the caller then starts a
    // new chunk instead.
    bool Load(std::span<const std::uint8_t> chunk);

    enum class Result { Ok, NoRoom, TooLarge, Invalid };
    // Encodes one record with the given id.  NoRoom leaves the chunk as it
    // was; TooLarge means the event would not fit even an empty chunk.
    Result Append(const EventToWrite& e, std::uint64_t recordId);

    // Writes the header fields and both checksums into the image.
    void SealHeader();

    bool empty() const { return recordCount_ == 0; }
    std::uint32_t FreeOffset() const { return free_; }
    std::uint64_t LastRecordId() const { return lastId_; }
    const std::uint8_t* Data() const { return bytes_.data(); }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t free_ = kChunkHeaderBytes;
    std::uint32_t lastRecordOffset_ = 0;
    std::uint64_t firstId_ = 0, lastId_ = 0;
    std::uint32_t recordCount_ = 0;
    std::uint32_t recordsCrc_ = 0;
    std::unordered_map<std::u16string, std::uint32_t> names_;       // name -> offset of its definition
    // Template GUID (derived from the event shape) -> offset of its definition.
    std::unordered_map<std::string, std::uint32_t> templates_;
    Bytes scratch_;
    friend class RecordEncoder;
};

}  // namespace evtx::writer_detail
