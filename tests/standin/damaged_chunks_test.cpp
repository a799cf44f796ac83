// Logs whose chunk headers lie or whose chunks are out of place, made in
// the test by editing shared samples: a walk either way lists every event
// the EVTX reader reads of the same bytes, ends with ERROR_NO_MORE_ITEMS
// (the file never changed, so never 15011), and the record count is the
// reader's.  A chunk is placed by its records' numbers, not by where it
// lies in the file or by its header alone.
#include <gtest/gtest.h>

#include <windows.h>
#include <winevt.h>

#include <cstring>
#include <functional>

#include "tests/standin/fixtures.h"
#include "tests/standin/listing_compare.h"
#include "tests/support/test_logs.h"

using namespace standin_test;

namespace {

constexpr std::size_t kHeader = 4096;
constexpr std::size_t kChunk = 65536;

std::uint8_t* ChunkAt(std::vector<std::uint8_t>& d, std::size_t i) { return d.data() + kHeader + i * kChunk; }

void SwapChunks(std::vector<std::uint8_t>& d, std::size_t i, std::size_t j) {
    std::swap_ranges(ChunkAt(d, i), ChunkAt(d, i) + kChunk, ChunkAt(d, j));
}
void CopyChunk(std::vector<std::uint8_t>& d, std::size_t from, std::size_t to) {
    std::memcpy(ChunkAt(d, to), ChunkAt(d, from), kChunk);
}

struct Case {
    const char* name;
    const wchar_t* sample;  // under format\ of the shared samples
    std::function<void(std::vector<std::uint8_t>&)> edit;
    // The count from the chunk headers is exact when every chunk that
    // declares a range holds it whole (not in a volume shadow copy's
    // half-written chunks).
    bool exactCount = true;
};

std::uint64_t CountOf(const std::wstring& path) {
    EvtHandle log(EvtOpenLog(nullptr, path.c_str(), EvtOpenFilePath));
    EVT_VARIANT v{};
    DWORD used = 0;
    if (!log || !EvtGetLogInfo(log.get(), EvtLogNumberOfLogRecords, sizeof v, &v, &used)) return UINT64_MAX;
    return v.UInt64Val;
}

TEST(DamagedChunksTest, EveryReadableRecordListedBothWays) {
    const Case cases[] = {
        // One bit of chunk 1's first record number: its header checksum fails.
        {"first record number flipped", L"Security_with_size_t.evtx", [](auto& d) { ChunkAt(d, 1)[24] ^= 0x04; }},
        {"last record number zeroed", L"2-vss_0-Microsoft-Windows-TerminalServices-RemoteConnectionManager%4Operational.evtx",
         [](auto& d) { std::memset(ChunkAt(d, 6) + 32, 0, 8); }, false},
        {"last record number zeroed, intact log", L"security.evtx", [](auto& d) { std::memset(ChunkAt(d, 4) + 32, 0, 8); }},
        // Two intact chunks swapped, in one run and across runs.
        {"chunks swapped in a run", L"security.evtx", [](auto& d) { SwapChunks(d, 3, 9); }},
        {"chunks swapped across runs", L"security.evtx", [](auto& d) { SwapChunks(d, 2, 20); }},
        // A chunk repeated: over an unused chunk, over an intact one, and
        // appended at the end.
        {"chunk repeated into unused space", L"security.evtx", [](auto& d) { CopyChunk(d, 3, 30); }},
        {"chunk repeated over its neighbour", L"security.evtx", [](auto& d) { CopyChunk(d, 10, 11); }},
        {"chunk repeated at the end", L"Security_with_size_t.evtx", [](auto& d) {
             std::vector<std::uint8_t> c(ChunkAt(d, 2), ChunkAt(d, 2) + kChunk);
             d.insert(d.end(), c.begin(), c.end());
         }},
        // The file header names the wrong oldest chunk.
        {"oldest chunk misnamed", L"security.evtx", [](auto& d) { d[8] = 7; }},
        // Cut inside a shadow copy's half-rewritten chunk, whose records are
        // newer than any range a header declares.
        {"file cut in a rewritten chunk", L"2-vss_0-Microsoft-Windows-TerminalServices-RemoteConnectionManager%4Operational.evtx",
         [](auto& d) { d.resize(kHeader + kChunk + 43563); }, false},
    };
    const std::wstring folder = testsupport::SamplesFolder() + L"format\\";
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = ReadWholeFile(folder + c.sample);
        ASSERT_GT(bytes.size(), kHeader + 12 * kChunk);
        c.edit(bytes);
        const std::wstring path = std::wstring(temp) + L"damaged-chunks.evtx";
        ASSERT_TRUE(WriteWholeFile(path, bytes));
        MutantOutcome o = CheckMutant(path, bytes);
        EXPECT_GT(o.reader, 0u);
        EXPECT_EQ(o.forwardError, DWORD(0));
        EXPECT_EQ(o.reverseError, DWORD(0));
        EXPECT_TRUE(o.forward.same()) << "oldest first: " << o.forward.missing << " of " << o.reader << " missing, "
                                      << o.forward.extra << " extra";
        EXPECT_TRUE(o.reverse.same()) << "newest first: " << o.reverse.missing << " of " << o.reader << " missing, "
                                      << o.reverse.extra << " extra";
        if (c.exactCount) {
            EXPECT_EQ(CountOf(path), o.reader);
        }
        // A bookmark finds its record either way, wherever its chunk lies.
        EXPECT_EQ(BookmarksMissed(path, bytes), 0u);
        DeleteFileW(path.c_str());
    }
}

}  // namespace
