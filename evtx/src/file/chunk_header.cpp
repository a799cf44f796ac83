// Chunk headers: the fields and both checksums.
#include "evtx/chunk_header.h"

#include <cstring>

#include "common/bytes.h"
#include "evtx/crc32.h"
#include "evtx/file.h"

namespace evtx {

namespace {
constexpr std::uint8_t kChunkMagic[8] = {'E', 'l', 'f', 'C', 'h', 'n', 'k', 0};
}

bool ParseChunkHeader(std::span<const std::uint8_t> bytes, ChunkHeader& out) {
    out = ChunkHeader{};
    if (bytes.size() < kChunkHeaderSize || std::memcmp(bytes.data(), kChunkMagic, 8) != 0) return false;
    const std::uint8_t* c = bytes.data();
    out.firstRecordId = detail::Le64(c + 24);
    out.lastRecordId = detail::Le64(c + 32);
    out.lastRecordOffset = detail::Le32(c + 44);
    out.freeSpaceOffset = detail::Le32(c + 48);
    out.recordsCrc = detail::Le32(c + 52);
    out.headerCrc = detail::Le32(c + 124);
    const std::uint32_t crc = Crc32(c + 128, kChunkHeaderSize - 128, Crc32(c, 120));
    out.headerCrcOk = crc == out.headerCrc;
    return true;
}

bool ChunkRecordsCrcHolds(std::span<const std::uint8_t> chunk, const ChunkHeader& h) {
    const std::uint32_t end = h.freeSpaceOffset;
    return end >= kChunkHeaderSize && end <= kChunkSize && end <= chunk.size() &&
           Crc32(chunk.data() + kChunkHeaderSize, end - kChunkHeaderSize) == h.recordsCrc;
}

}  // namespace evtx
