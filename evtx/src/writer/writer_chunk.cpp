// The chunk being filled: starting one, taking over the last chunk of an
// existing file, and sealing its header.
#include "evtx/crc32.h"
#include "writer/writer_detail.h"

namespace evtx::writer_detail {

ChunkImage::ChunkImage() : bytes_(kChunkBytes, 0) { Reset(); }

void ChunkImage::Reset() {
    std::fill(bytes_.begin(), bytes_.end(), 0);
    free_ = kChunkHeaderBytes;
    lastRecordOffset_ = 0;
    firstId_ = lastId_ = 0;
    recordCount_ = 0;
    recordsCrc_ = 0;
    names_.clear();
    templates_.clear();
}

bool ChunkImage::Load(std::span<const std::uint8_t> chunk) {
    Reset();
    if (chunk.size() < kChunkBytes || std::memcmp(chunk.data(), "ElfChnk\0", 8) != 0) return false;
    const std::uint8_t* p = chunk.data();
    std::uint32_t headerCrc = Crc32(p, 120);
    headerCrc = Crc32(p + 128, kChunkHeaderBytes - 128, headerCrc);
    if (headerCrc != GetU32(p + 124)) return false;
    std::uint32_t free = GetU32(p + 48);
    if (free < kChunkHeaderBytes || free > kChunkBytes) return false;
    if (Crc32(p + kChunkHeaderBytes, free - kChunkHeaderBytes) != GetU32(p + 52)) return false;
    std::uint32_t last = GetU32(p + 44);
    std::uint64_t firstId = GetU64(p + 24), lastId = GetU64(p + 32);
    if (free > kChunkHeaderBytes && (last < kChunkHeaderBytes || last + 28 > free || lastId < firstId)) return false;

    // Names and templates already defined in the chunk.  Chains are walked
    // with a step limit so a looping chain cannot hang us; any entry that
    // points outside the used part of the chunk makes us start a new chunk.
    std::unordered_map<std::u16string, std::uint32_t> names;
    int steps = 0;
    for (int b = 0; b < kStringBuckets; ++b) {
        for (std::uint32_t off = GetU32(p + kStringTableOffset + 4 * b); off != 0; off = GetU32(p + off)) {
            if (++steps > 100000 || off < kChunkHeaderBytes || off + 8 > free) return false;
            std::uint32_t chars = GetU16(p + off + 6);
            if (off + 8 + 2 * chars + 2 > free) return false;
            std::u16string name(chars, u'\0');
            for (std::uint32_t i = 0; i < chars; ++i) name[i] = char16_t(GetU16(p + off + 8 + 2 * i));
            names.emplace(std::move(name), off);
        }
    }
    std::unordered_map<std::string, std::uint32_t> templates;
    for (int b = 0; b < kTemplateBuckets; ++b) {
        for (std::uint32_t off = GetU32(p + kTemplateTableOffset + 4 * b); off != 0; off = GetU32(p + off)) {
            if (++steps > 100000 || off < kChunkHeaderBytes || off + 24 > free) return false;
            if (off + 24 + GetU32(p + off + 20) > free) return false;
            templates.emplace(std::string(reinterpret_cast<const char*>(p + off + 4), 16), off);
        }
    }

    std::memcpy(bytes_.data(), p, kChunkBytes);
    // Whatever follows the used part is ours to overwrite; keep it zero so
    // the image matches what readers expect of free space.
    std::fill(bytes_.begin() + free, bytes_.end(), 0);
    free_ = free;
    lastRecordOffset_ = last;
    recordsCrc_ = GetU32(p + 52);
    names_ = std::move(names);
    templates_ = std::move(templates);
    if (free > kChunkHeaderBytes) {
        firstId_ = firstId;
        lastId_ = lastId;
        recordCount_ = std::uint32_t(lastId - firstId + 1);
    }
    return true;
}

void ChunkImage::SealHeader() {
    std::uint8_t* p = bytes_.data();
    std::memcpy(p, "ElfChnk\0", 8);
    PutU64(p + 8, firstId_);   // first/last record number: the same as the ids
    PutU64(p + 16, lastId_);
    PutU64(p + 24, firstId_);
    PutU64(p + 32, lastId_);
    PutU32(p + 40, 128);
    PutU32(p + 44, lastRecordOffset_);
    PutU32(p + 48, free_);
    PutU32(p + 52, recordsCrc_);
    std::uint32_t crc = Crc32(p, 120);
    crc = Crc32(p + 128, kChunkHeaderBytes - 128, crc);
    PutU32(p + 124, crc);
}

}  // namespace evtx::writer_detail
