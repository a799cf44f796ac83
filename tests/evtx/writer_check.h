// An independent structural check of a written log, for the writer tests:
// file header and chunk checksums, record framing and the ids they carry.
// It does not use the library's reader, so a fault shared by writer and
// reader cannot hide itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "evtx/crc32.h"

namespace writertest {

inline std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
inline std::uint64_t U64(const std::uint8_t* p) { return U32(p) | std::uint64_t(U32(p + 4)) << 32; }
inline std::uint16_t U16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

inline std::vector<std::uint8_t> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct LogShape {
    std::string problem;                 // empty when the log is sound
    std::uint64_t headerChunks = 0;      // chunk count in the file header
    std::uint64_t nextRecordId = 0;      // from the file header
    std::vector<std::uint64_t> ids;      // record ids in file order (chunks as the header counts them)
    std::vector<std::uint64_t> scannedIds;  // ids of every valid chunk found by scanning the file
    bool ok() const { return problem.empty(); }
};

// Checks what a reader relies on.  Chunks beyond the header's count are
// scanned too (readers that walk the file find them) and must be valid.
// `finished`: a finished write also has zeros after each chunk's free-space
// offset and a file header whose next record id follows the last record.
// Between the writer's steps neither holds (new records lie past the old
// free-space offset; the file header is updated last and may lag), and
// readers do not depend on either.
inline LogShape CheckLog(const std::vector<std::uint8_t>& f, bool finished = true) {
    LogShape s;
    auto fail = [&](std::string m) { if (s.problem.empty()) s.problem = m; return s; };
    if (f.size() < 4096 || std::memcmp(f.data(), "ElfFile\0", 8) != 0) return fail("file header magic");
    if (evtx::Crc32(f.data(), 120) != U32(f.data() + 124)) return fail("file header CRC");
    if (U32(f.data() + 120) != 0) return fail("file flags not clean");
    if (U16(f.data() + 38) != 3 || U16(f.data() + 36) != 1 || U16(f.data() + 40) != 4096) return fail("file version");
    s.headerChunks = U16(f.data() + 42);
    s.nextRecordId = U64(f.data() + 24);
    if ((f.size() - 4096) % 65536 != 0) return fail("file size is not whole chunks");
    std::uint64_t chunks = (f.size() - 4096) / 65536;
    if (s.headerChunks > chunks) return fail("header counts more chunks than the file has");
    if (s.headerChunks && U64(f.data() + 16) != s.headerChunks - 1) return fail("last chunk number");
    std::uint64_t expectId = 0;
    for (std::uint64_t c = 0; c < chunks; ++c) {
        const std::uint8_t* ch = f.data() + 4096 + c * 65536;
        std::string where = "chunk " + std::to_string(c) + ": ";
        if (std::memcmp(ch, "ElfChnk\0", 8) != 0) return fail(where + "magic");
        std::uint32_t crc = evtx::Crc32(ch, 120);
        crc = evtx::Crc32(ch + 128, 384, crc);
        if (crc != U32(ch + 124)) return fail(where + "header CRC");
        std::uint32_t free = U32(ch + 48);
        if (free < 512 || free > 65536 - 8) return fail(where + "free offset");
        if (evtx::Crc32(ch + 512, free - 512) != U32(ch + 52)) return fail(where + "records CRC");
        for (std::uint32_t z = free; finished && z < 65536; ++z)
            if (ch[z]) return fail(where + "free space not zero");
        std::uint64_t first = U64(ch + 24), last = U64(ch + 32);
        if (U64(ch + 8) != first || U64(ch + 16) != last) return fail(where + "record numbers differ from ids");
        std::uint32_t off = 512, lastOff = 0;
        std::uint64_t n = 0;
        while (off < free) {
            if (off + 28 > free || U32(ch + off) != 0x2a2a) return fail(where + "record magic");
            std::uint32_t size = U32(ch + off + 4);
            if (size < 28 || off + size > free || U32(ch + off + size - 4) != size) return fail(where + "record size");
            if (size % 8) return fail(where + "record size not a multiple of 8");
            std::uint64_t id = U64(ch + off + 8);
            if (id != first + n) return fail(where + "record ids not consecutive");
            if (expectId && id != expectId) return fail(where + "ids do not continue the previous chunk");
            expectId = id + 1;
            s.scannedIds.push_back(id);
            if (c < s.headerChunks) s.ids.push_back(id);
            lastOff = off;
            off += size;
            ++n;
        }
        if (n == 0) return fail(where + "no records");
        if (first + n - 1 != last) return fail(where + "last record id");
        if (U32(ch + 44) != lastOff) return fail(where + "last record offset");
    }
    std::uint64_t wantNext = s.ids.empty() ? 1 : s.ids.back() + 1;
    if (finished ? s.nextRecordId != wantNext : s.nextRecordId > wantNext) return fail("next record id " + std::to_string(s.nextRecordId));
    return s;
}

}  // namespace writertest
