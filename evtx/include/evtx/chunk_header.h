// The 512-byte header of a 64 KiB chunk, parsed in one place for every
// reader of chunk headers: the file reader, and callers that scan a large
// log's chunk headers (reading 512 bytes each) without reading its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace evtx {

// The header proper (128 bytes) and the string and template tables.
constexpr std::size_t kChunkHeaderSize = 512;

struct ChunkHeader {
    std::uint64_t firstRecordId = 0;     // offset 24
    std::uint64_t lastRecordId = 0;      // offset 32
    std::uint32_t lastRecordOffset = 0;  // offset 44
    std::uint32_t freeSpaceOffset = 0;   // offset 48: where the records end
    std::uint32_t recordsCrc = 0;        // offset 52: CRC-32 of [512, freeSpaceOffset)
    std::uint32_t headerCrc = 0;         // offset 124: CRC-32 of [0, 120) and [128, 512)
    bool headerCrcOk = false;            // the stored header checksum holds
    // Both stored checksums as one value: it changes when the chunk's
    // header or records are rewritten.
    std::uint64_t State() const { return (std::uint64_t(headerCrc) << 32) | recordsCrc; }
};

// Parses the first kChunkHeaderSize bytes of `bytes` and checks the
// header checksum.  False when they are not a chunk header (fewer bytes,
// no ElfChnk signature); `out` is then empty.
bool ParseChunkHeader(std::span<const std::uint8_t> bytes, ChunkHeader& out);

// Whether the records checksum of `h` holds over `chunk` (the chunk's
// 64 KiB): false when the free space offset lies outside the chunk.
bool ChunkRecordsCrcHolds(std::span<const std::uint8_t> chunk, const ChunkHeader& h);

// A chunk's records checksum as a reader found it before the chunk is
// opened (one that scans a log's chunks to plan how to read it), so that
// File::Open need not work it out again: taken when the chunk's header
// still stores the same checksums and free space offset.
struct ChunkChecked {
    bool known = false;
    bool recordsCrcOk = false;
    std::uint32_t freeSpaceOffset = 0;
    std::uint64_t state = 0;  // ChunkHeader::State()

    static ChunkChecked Of(const ChunkHeader& h, bool recordsCrcOk) {
        return ChunkChecked{true, recordsCrcOk, h.freeSpaceOffset, h.State()};
    }
    bool Fits(const ChunkHeader& h) const { return known && freeSpaceOffset == h.freeSpaceOffset && state == h.State(); }
};

}  // namespace evtx
