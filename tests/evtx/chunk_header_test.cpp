// A chunk header read from its first 512 bytes alone says what the reader
// finds with the whole chunk: the declared record range, the offsets and
// whether the header checksum holds.
#include <gtest/gtest.h>

#include "evtx/chunk_header.h"
#include "evtx/file.h"
#include "support/chunk_fixture.h"

using namespace evtxtest;

TEST(ChunkHeader, TheFirst512BytesTellWhatTheWholeChunkDoes) {
    Bytes log = LoadSample("format/security.evtx");
    const std::size_t c = ChunkOffset(1);
    struct Case {
        const char* name;
        std::size_t at;       // byte flipped, relative to the chunk; 0 for none
        bool headerCrcOk;
    } cases[] = {
        {"intact", 0, true},
        {"first record id", 24, false},
        {"last record id", 32, false},
        {"free space offset", 48, false},
        {"records checksum", 52, false},
        {"a string table entry", 130, false},
        {"the header checksum itself", 124, false},
        {"bytes 120..127, outside both ranges", 121, true},
    };
    for (const Case& k : cases) {
        Bytes b = log;
        if (k.at) b[c + k.at] ^= 0x10;
        evtx::ChunkHeader h;
        ASSERT_TRUE(evtx::ParseChunkHeader({b.data() + c, evtx::kChunkHeaderSize}, h)) << k.name;
        EXPECT_EQ(h.headerCrcOk, k.headerCrcOk) << k.name;
        EXPECT_EQ(h.firstRecordId, Get64(b, c + 24)) << k.name;
        EXPECT_EQ(h.lastRecordId, Get64(b, c + 32)) << k.name;
        EXPECT_EQ(h.lastRecordOffset, Get32(b, c + 44)) << k.name;
        EXPECT_EQ(h.freeSpaceOffset, Get32(b, c + 48)) << k.name;
        EXPECT_EQ(h.State(), std::uint64_t(Get32(b, c + 124)) << 32 | Get32(b, c + 52)) << k.name;
        // The reader's view of the whole chunk agrees.
        auto f = evtx::File::Open(b, nullptr);
        ASSERT_TRUE(f && f->Chunks().size() > 1 && f->Chunks()[1].used) << k.name;
        const evtx::ChunkInfo& info = f->Chunks()[1];
        EXPECT_EQ(info.headerCrcOk, h.headerCrcOk) << k.name;
        EXPECT_EQ(info.firstRecordId, h.firstRecordId) << k.name;
        EXPECT_EQ(info.dataCrcOk, evtx::ChunkRecordsCrcHolds({b.data() + c, kChunk}, h)) << k.name;
        EXPECT_EQ(info.dataCrcOk, k.at != 52 && k.at != 48) << k.name;
    }
    // Not a chunk: a bad signature, or fewer than 512 bytes.
    evtx::ChunkHeader h;
    EXPECT_FALSE(evtx::ParseChunkHeader({log.data() + c, evtx::kChunkHeaderSize - 1}, h));
    Bytes b = log;
    b[c + 3] = 'X';
    EXPECT_FALSE(evtx::ParseChunkHeader({b.data() + c, evtx::kChunkHeaderSize}, h));
    EXPECT_EQ(h.firstRecordId, 0u);
}

// A records checksum found before Open (OpenOptions::checked) stands for
// the chunk only while its header is the one it was found with: a chunk
// rewritten since (its records and stored checksums changed) is checked
// again.  A wrong verdict is handed in, so the test sees which was used.
TEST(ChunkHeader, OpenTakesAChecksumFoundBeforeOnlyWhileTheHeaderIsTheSame) {
    const Bytes log = FirstChunks(LoadSample("format/security.evtx"), 1);
    const std::size_t c = ChunkOffset(0);
    evtx::ChunkHeader h;
    ASSERT_TRUE(evtx::ParseChunkHeader({log.data() + c, evtx::kChunkHeaderSize}, h));
    ASSERT_TRUE(evtx::ChunkRecordsCrcHolds({log.data() + c, kChunk}, h));
    const evtx::ChunkChecked wrong[] = {evtx::ChunkChecked::Of(h, false)};

    Bytes rewritten = log;
    rewritten[c + 48] ^= 0x08;  // another free space offset (re-sealed: both checksums hold again)
    SealChunk(rewritten, 0);
    Bytes resealed = log;
    resealed[c + 600] ^= 0x01;  // a byte of the records, both checksums re-sealed
    SealChunk(resealed, 0);
    struct Case {
        const char* name;
        const Bytes* bytes;
        bool checkedGiven;
        bool dataCrcOk;
    } cases[] = {
        {"same header: the verdict given", &log, true, false},
        {"none given: worked out", &log, false, true},
        {"free space offset changed", &rewritten, true, true},
        {"records and their checksum changed", &resealed, true, true},
    };
    for (const Case& k : cases) {
        evtx::OpenOptions options;
        if (k.checkedGiven) options.checked = wrong;
        auto f = evtx::File::Open(*k.bytes, nullptr, options);
        ASSERT_TRUE(f) << k.name;
        ASSERT_FALSE(f->Chunks().empty()) << k.name;
        EXPECT_EQ(f->Chunks()[0].dataCrcOk, k.dataCrcOk) << k.name;
    }
}
