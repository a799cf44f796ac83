// Logs are read chunk by chunk from their headers: a log that wrapped
// around (its oldest chunk in the middle of the file), a chunk whose header
// checksum fails (its records are read one by one), unused chunks between
// used ones and a chunk written twice all list every record once, newest first and oldest
// first, with a count that agrees, and find each record by its id.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "evtx/crc32.h"
#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr std::size_t kHeaderBlock = 0x1000;
constexpr std::size_t kChunk = 0x10000;
constexpr int kEvents = 3000;  // several chunks

std::vector<std::uint8_t> ReadAll(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void Put64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
void Put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
std::size_t ChunksIn(const std::vector<std::uint8_t>& f) { return (f.size() - kHeaderBlock) / kChunk; }

// The same log with its chunks turned round so that the oldest is at file
// chunk `r`, as a circular log that wrapped keeps them.
std::vector<std::uint8_t> Wrapped(const std::vector<std::uint8_t>& f, std::size_t r) {
    std::vector<std::uint8_t> out(f);
    std::size_t n = ChunksIn(f);
    for (std::size_t k = 0; k < n; ++k)
        std::memcpy(&out[kHeaderBlock + ((k + r) % n) * kChunk], &f[kHeaderBlock + k * kChunk], kChunk);
    Put64(&out[8], r);
    Put64(&out[16], (r + n - 1) % n);
    Put32(&out[124], evtx::Crc32(out.data(), 120));
    return out;
}

std::vector<std::uint64_t> Ids(int from, int to, int step) {
    std::vector<std::uint64_t> v;
    for (int i = from; step > 0 ? i <= to : i >= to; i += step) v.push_back(std::uint64_t(i));
    return v;
}

std::uint64_t ReopenForward(const wchar_t* channel, std::uint64_t id) {
    std::wstring xml = L"<BookmarkList><Bookmark Channel='" + std::wstring(channel) + L"' RecordId='" +
                       std::to_wstring(id) + L"' IsCurrent='true'/></BookmarkList>";
    EvtHandle bm(EvtCreateBookmark(xml.c_str()));
    EvtHandle q(EvtQuery(nullptr, channel, L"*", EvtQueryChannelPath));
    if (!EvtSeek(q.get(), 0, bm.get(), 0, EvtSeekRelativeToBookmark | EvtSeekStrict)) return 0;
    std::vector<EvtHandle> ev;
    if (NextEvents(q.get(), 1, ev)) return 0;
    return RecordIdOf(ev[0].get());
}

void ExpectWholeLog(const wchar_t* channel) {
    EvtHandle rev(EvtQuery(nullptr, channel, L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    EXPECT_EQ(DrainRecordIds(rev.get()), Ids(kEvents, 1, -1)) << testing::PrintToString(channel);
    EvtHandle fwd(EvtQuery(nullptr, channel, L"*", EvtQueryChannelPath));
    EXPECT_EQ(DrainRecordIds(fwd.get()), Ids(1, kEvents, 1)) << testing::PrintToString(channel);
    EXPECT_EQ(ChannelRecordCount(channel), std::uint64_t(kEvents)) << testing::PrintToString(channel);
    for (std::uint64_t id : {1ull, 2ull, 777ull, 1500ull, 2999ull, std::uint64_t(kEvents)})
        EXPECT_EQ(ReopenForward(channel, id), id) << testing::PrintToString(channel);
}

TEST(ChunkLayout, LayoutsThatAreNotOneChunkAfterAnother) {
    WriteNumberedLog(L"Layout-Plain", kEvents, Utc(2024, 5, 1));
    const auto plain = ReadAll(LogPath(L"Layout-Plain"));
    ASSERT_GE(ChunksIn(plain), 4u);

    WriteAll(LogPath(L"Layout-Wrapped"), Wrapped(plain, 2));

    // A byte of a chunk header that its checksum covers.
    auto damaged = plain;
    damaged[kHeaderBlock + 1 * kChunk + 64] ^= 0x5a;
    WriteAll(LogPath(L"Layout-Bad-Header"), damaged);

    // A chunk that was never used between two that are: the records
    // after it come from chunks further on.
    auto gap = plain;
    gap.insert(gap.begin() + std::ptrdiff_t(kHeaderBlock + 2 * kChunk), kChunk, 0);
    WriteAll(LogPath(L"Layout-Unused-Chunk"), gap);

    // A chunk written twice: right after itself, and as a copy at the end of
    // the file (read in another run of chunks than the original).
    auto twice = plain;
    twice.insert(twice.begin() + std::ptrdiff_t(kHeaderBlock + 2 * kChunk), plain.begin() + std::ptrdiff_t(kHeaderBlock + kChunk),
                 plain.begin() + std::ptrdiff_t(kHeaderBlock + 2 * kChunk));
    WriteAll(LogPath(L"Layout-Chunk-Twice"), twice);
    auto copied = plain;
    copied.insert(copied.end(), plain.begin() + std::ptrdiff_t(kHeaderBlock + kChunk),
                  plain.begin() + std::ptrdiff_t(kHeaderBlock + 2 * kChunk));
    while (ChunksIn(copied) < 20) copied.insert(copied.end() - std::ptrdiff_t(kChunk), kChunk, 0);
    WriteAll(LogPath(L"Layout-Chunk-Copied"), copied);

    for (const wchar_t* channel : {L"Layout-Plain", L"Layout-Wrapped", L"Layout-Bad-Header", L"Layout-Unused-Chunk",
                                   L"Layout-Chunk-Twice", L"Layout-Chunk-Copied"})
        ExpectWholeLog(channel);
}

}  // namespace
