// A log longer than 4 GiB: its chunks past the 65,536th are read like the
// first ones.  The fixture is a real log whose later chunks are written
// past 4 GiB of a sparse file (the chunks between hold zeros, as unused
// chunks do), so it takes a few megabytes of disk.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "evtx/file.h"
#include "support/chunk_fixture.h"

using namespace evtxtest;

namespace {

// The first `early` chunks of `log` in place, the rest from chunk
// `laterAt` on; the file ends with the last of them.
std::string WriteSparseCopy(const Bytes& log, std::size_t early, std::size_t laterAt) {
    char path[] = "/tmp/evtx_past_4gib_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return {};
    const std::size_t chunks = (log.size() - kHeaderBlock) / kChunk;
    bool ok = ::pwrite(fd, log.data(), ChunkOffset(early), 0) == ssize_t(ChunkOffset(early));
    for (std::size_t i = early; ok && i < chunks; ++i)
        ok = ::pwrite(fd, log.data() + ChunkOffset(i), kChunk, off_t(ChunkOffset(laterAt + i - early))) == ssize_t(kChunk);
    ::close(fd);
    if (!ok) {
        ::unlink(path);
        return {};
    }
    return path;
}

// The file mapped read-only; unmapped and deleted at the end.
struct MappedTemp {
    explicit MappedTemp(std::string p) : path(std::move(p)) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            size = std::size_t(st.st_size);
            void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (m != MAP_FAILED) data = static_cast<const std::uint8_t*>(m);
        }
        if (fd >= 0) ::close(fd);
    }
    ~MappedTemp() {
        if (data) ::munmap(const_cast<std::uint8_t*>(data), size);
        ::unlink(path.c_str());
    }
    std::string path;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

}  // namespace

TEST(ReaderPast4GiB, ChunksPastFourGiBAreReadLikeTheFirstOnes) {
    const Bytes log = LoadSample("format/security.evtx");
    evtx::Error why;
    auto small = evtx::File::Open(log, &why);
    ASSERT_TRUE(small);
    // Chunks 0..9 in place, 10.. from chunk 65,536 on (file offset 4 GiB + 4 KiB).
    const std::size_t early = 10, laterAt = 65536;
    const std::string path = WriteSparseCopy(log, early, laterAt);
    ASSERT_FALSE(path.empty());
    MappedTemp big(path);
    ASSERT_TRUE(big.data);
    ASSERT_GT(big.size, std::size_t(1) << 32);
    for (unsigned threads : {1u, 4u}) {
        auto f = evtx::File::Open({big.data, big.size}, &why, threads);
        ASSERT_TRUE(f);
        // Every record of the log, in the same order, each in its chunk past 4 GiB.
        ASSERT_EQ(f->Records().size(), small->Records().size()) << threads << " threads";
        for (std::size_t i = 0; i < f->Records().size(); ++i) {
            const evtx::RecordRef& a = f->Records()[i];
            const evtx::RecordRef& b = small->Records()[i];
            ASSERT_EQ(a.recordId, b.recordId);
            const std::size_t expectChunk = b.chunk < early ? b.chunk : b.chunk - early + laterAt;
            ASSERT_EQ(a.chunk, expectChunk);
            ASSERT_EQ(a.FileOffset(), ChunkOffset(expectChunk) + b.offset);
        }
        const evtx::RecordRef& last = f->Records().back();
        EXPECT_GT(last.FileOffset(), std::uint64_t(1) << 32);
        std::string ours, theirs;
        ASSERT_TRUE(f->RenderXmlUtf8(last, ours, &why)) << why.ToString();
        ASSERT_TRUE(small->RenderXmlUtf8(small->Records().back(), theirs, &why));
        EXPECT_EQ(ours, theirs);
        // The zero chunks between are unused space, not damage.
        EXPECT_EQ(f->Problems().size(), small->Problems().size());
        EXPECT_EQ(f->Chunks().size(), laterAt + (log.size() - kHeaderBlock) / kChunk - early);
        EXPECT_TRUE(f->Chunks()[laterAt].used);
    }
}
