// EvtSeek, EvtCreateBookmark, EvtUpdateBookmark and rendering bookmarks:
// seeking by position and to present and gone bookmarks, strict or not, as
// the program re-opens one event by its record id.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr DWORD kSentinel = 0xdeadbeef;
constexpr DWORD kStrictBookmark = EvtSeekRelativeToBookmark | EvtSeekStrict;

class SeekTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WriteNumberedLog(L"Seek-Log", 10, Utc(2024, 3, 1));
        WriteNumberedLog(L"O'Brien & Co", 3, Utc(2024, 3, 1));
        // Gaps: records 1..5 of a log where only odd ids match a filter.
        WriteNumberedLog(L"Gap-Log", 6, Utc(2024, 3, 1));
    }
};

TEST_F(SeekTest, CreateBookmarkArguments) {
    struct Case { const wchar_t* xml; DWORD error; };
    const Case cases[] = {
        {L"<BookmarkList><Bookmark Channel='Seek-Log' RecordId='x'/></BookmarkList>", 15008},
        {L"<BookmarkList><Bookmark Channel='Seek-Log'/></BookmarkList>", 15008},
        {L"<Bookmark Channel='Seek-Log' RecordId='1'/>", 15008},
        {L"not xml", 15008},
        {nullptr, 0},
        {L"<BookmarkList/>", 0},
        {L"<BookmarkList><Bookmark Channel=\"Seek-Log\" RecordId=\"3\" IsCurrent=\"True\"/></BookmarkList>", 0},
    };
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        EvtHandle h(EvtCreateBookmark(c.xml));
        EXPECT_EQ(bool(h), c.error == 0) << (c.xml ? c.xml : L"(null)");
        EXPECT_EQ(GetLastError(), c.error) << (c.xml ? c.xml : L"(null)");
    }
}

TEST_F(SeekTest, UpdateAndRenderBookmark) {
    EvtHandle q(EvtQuery(nullptr, L"Seek-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    std::vector<EvtHandle> ev;
    ASSERT_EQ(NextEvents(q.get(), 2, ev), DWORD(0));
    EvtHandle bm(EvtCreateBookmark(nullptr));
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtUpdateBookmark(bm.get(), q.get()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(kSentinel);
    ASSERT_TRUE(EvtUpdateBookmark(bm.get(), ev[1].get()));
    EXPECT_EQ(GetLastError(), DWORD(0));
    DWORD used = 0, count = 0;
    EXPECT_FALSE(EvtRender(nullptr, bm.get(), EvtRenderBookmark, 0, nullptr, &used, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<wchar_t> buf(used / 2);
    ASSERT_TRUE(EvtRender(nullptr, bm.get(), EvtRenderBookmark, used, buf.data(), &used, &count));
    EXPECT_STREQ(buf.data(),
                 L"<BookmarkList>\r\n  <Bookmark Channel='Seek-Log' RecordId='9' IsCurrent='true'/>\r\n</BookmarkList>");
    // What was rendered reads back to the same place.
    EvtHandle again(EvtCreateBookmark(buf.data()));
    EvtHandle fwd(EvtQuery(nullptr, L"Seek-Log", L"*", EvtQueryChannelPath));
    ASSERT_TRUE(EvtSeek(fwd.get(), 0, again.get(), 0, kStrictBookmark));
    EXPECT_EQ(NextRecordId(fwd.get()), 9u);
}

TEST_F(SeekTest, SeekArguments) {
    EvtHandle q(EvtQuery(nullptr, L"Seek-Log", L"*", EvtQueryChannelPath));
    EvtHandle bm(EvtCreateBookmark(BookmarkXml(L"Seek-Log", 3).c_str()));
    struct Case { EVT_HANDLE query; LONGLONG pos; EVT_HANDLE bookmark; DWORD flags; DWORD error; };
    const Case cases[] = {
        {nullptr, 0, nullptr, EvtSeekRelativeToFirst, ERROR_INVALID_HANDLE},
        {bm.get(), 0, nullptr, EvtSeekRelativeToFirst, ERROR_INVALID_HANDLE},
        {q.get(), 0, nullptr, 0, ERROR_INVALID_PARAMETER},
        {q.get(), 0, nullptr, 5, ERROR_INVALID_PARAMETER},
        {q.get(), 0, nullptr, EvtSeekRelativeToBookmark, ERROR_INVALID_PARAMETER},
        {q.get(), 0, bm.get(), EvtSeekRelativeToFirst, ERROR_INVALID_PARAMETER},
        {q.get(), -1, nullptr, EvtSeekRelativeToFirst, ERROR_INVALID_PARAMETER},
        {q.get(), 1, nullptr, EvtSeekRelativeToLast, ERROR_INVALID_PARAMETER},
        {q.get(), 0, q.get(), EvtSeekRelativeToBookmark, ERROR_INVALID_HANDLE},
        {q.get(), 0, nullptr, EvtSeekRelativeToFirst, 0},
    };
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        EXPECT_EQ(bool(EvtSeek(c.query, c.pos, c.bookmark, 0, c.flags)), c.error == 0) << c.flags << " " << c.pos;
        EXPECT_EQ(GetLastError(), c.error) << c.flags << " " << c.pos;
    }
}

TEST_F(SeekTest, PositionsInBothDirections) {
    struct Case { DWORD direction; LONGLONG pos; DWORD flags; std::uint64_t next; };
    const Case cases[] = {
        {EvtQueryForwardDirection, 0, EvtSeekRelativeToFirst, 1},
        {EvtQueryForwardDirection, 3, EvtSeekRelativeToFirst, 4},
        {EvtQueryForwardDirection, 0, EvtSeekRelativeToLast, 10},
        {EvtQueryForwardDirection, -2, EvtSeekRelativeToLast, 8},
        {EvtQueryReverseDirection, 0, EvtSeekRelativeToFirst, 10},
        {EvtQueryReverseDirection, 2, EvtSeekRelativeToFirst, 8},
        {EvtQueryReverseDirection, 0, EvtSeekRelativeToLast, 1},
    };
    for (const Case& c : cases) {
        EvtHandle q(EvtQuery(nullptr, L"Seek-Log", L"*", EvtQueryChannelPath | c.direction));
        SetLastError(kSentinel);
        ASSERT_TRUE(EvtSeek(q.get(), c.pos, nullptr, 0, c.flags)) << GetLastError();
        EXPECT_EQ(GetLastError(), DWORD(0));
        EXPECT_EQ(NextRecordId(q.get()), c.next) << c.direction << " " << c.pos << " " << c.flags;
    }
    // Relative to the current position: after reading 1 and 2, skip one.
    EvtHandle q(EvtQuery(nullptr, L"Seek-Log", L"*", EvtQueryChannelPath));
    NextRecordId(q.get());
    NextRecordId(q.get());
    ASSERT_TRUE(EvtSeek(q.get(), 1, nullptr, 0, EvtSeekRelativeToCurrent));
    EXPECT_EQ(NextRecordId(q.get()), 4u);
    ASSERT_TRUE(EvtSeek(q.get(), -2, nullptr, 0, EvtSeekRelativeToCurrent));
    EXPECT_EQ(NextRecordId(q.get()), 3u);
    // Past the end, strictly: refused; otherwise the last record.
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtSeek(q.get(), 50, nullptr, 0, EvtSeekRelativeToFirst | EvtSeekStrict));
    EXPECT_EQ(GetLastError(), DWORD(15012));
    ASSERT_TRUE(EvtSeek(q.get(), 50, nullptr, 0, EvtSeekRelativeToFirst));
    EXPECT_EQ(NextRecordId(q.get()), 10u);
}

// Seeking by an offset lands where stepping over that many events one by
// one lands, over logs of many chunks (which a seek steps over whole by
// their headers' counts), in both directions, from the first, the last and
// the current event; also when a chunk in between has a header that fails
// its checksum (its records counted as read) and past either end.
TEST(SeekOffsetTest, OffsetsAcrossChunksLandWhereStepsLand) {
    constexpr int kRecords = 4000;
    WriteNumberedLog(L"Long-Seek-Log", kRecords, Utc(2024, 3, 1));
    WriteNumberedLog(L"Bad-Header-Seek-Log", kRecords, Utc(2024, 3, 1));
    {
        // Chunk 2's first record number changed: its header checksum fails.
        const std::filesystem::path path = LogPath(L"Bad-Header-Seek-Log");
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_GT(std::filesystem::file_size(path), 4096u + 6 * 65536u);  // many chunks
        f.seekg(4096 + 2 * 65536 + 24);
        char b = 0;
        f.read(&b, 1);
        b ^= 0x10;
        f.seekp(4096 + 2 * 65536 + 24);
        f.write(&b, 1);
    }
    for (const wchar_t* channel : {L"Long-Seek-Log", L"Bad-Header-Seek-Log"}) {
        for (DWORD direction : {DWORD(EvtQueryForwardDirection), DWORD(EvtQueryReverseDirection)}) {
            auto query = [&] { return EvtHandle(EvtQuery(nullptr, channel, L"*", EvtQueryChannelPath | direction)); };
            EvtHandle all = query();
            const std::vector<std::uint64_t> walk = DrainRecordIds(all.get());
            ASSERT_EQ(walk.size(), std::size_t(kRecords)) << channel;
            const LONGLONG n = LONGLONG(walk.size());
            // Every offset from either end (so every chunk boundary).
            EvtHandle every = query();
            for (LONGLONG off = 0; off < n; ++off) {
                ASSERT_TRUE(EvtSeek(every.get(), off, nullptr, 0, EvtSeekRelativeToFirst)) << GetLastError();
                ASSERT_EQ(NextRecordId(every.get()), walk[std::size_t(off)]) << channel << " first +" << off;
                ASSERT_TRUE(EvtSeek(every.get(), -off, nullptr, 0, EvtSeekRelativeToLast)) << GetLastError();
                ASSERT_EQ(NextRecordId(every.get()), walk[std::size_t(n - 1 - off)]) << channel << " last -" << off;
            }
            for (LONGLONG off : {0LL, 1LL, 2LL, 150LL, 777LL, n / 2, n - 2, n - 1}) {
                const std::string where = " offset " + std::to_string(off) + " direction " + std::to_string(direction);
                EvtHandle q = query();
                ASSERT_TRUE(EvtSeek(q.get(), off, nullptr, 0, EvtSeekRelativeToFirst)) << GetLastError();
                EXPECT_EQ(NextRecordId(q.get()), walk[std::size_t(off)]) << "first" << where;
                ASSERT_TRUE(EvtSeek(q.get(), -off, nullptr, 0, EvtSeekRelativeToLast)) << GetLastError();
                EXPECT_EQ(NextRecordId(q.get()), walk[std::size_t(n - 1 - off)]) << "last" << where;
                // From the current event: after the first 5 read, `off`
                // ahead (within the walk), then back again.
                EvtHandle c = query();
                std::vector<EvtHandle> five;
                ASSERT_EQ(NextEvents(c.get(), 5, five), DWORD(0));
                const LONGLONG ahead = std::min(off, n - 6);
                ASSERT_TRUE(EvtSeek(c.get(), ahead, nullptr, 0, EvtSeekRelativeToCurrent)) << GetLastError();
                EXPECT_EQ(NextRecordId(c.get()), walk[std::size_t(5 + ahead)]) << "current ahead" << where;
                const LONGLONG back = std::min(off, 5 + ahead);
                ASSERT_TRUE(EvtSeek(c.get(), -back, nullptr, 0, EvtSeekRelativeToCurrent)) << GetLastError();
                EXPECT_EQ(NextRecordId(c.get()), walk[std::size_t(5 + ahead + 1 - back)]) << "current back" << where;
            }
            // Past either end: the boundary event, or refused when strict.
            EvtHandle q = query();
            ASSERT_TRUE(EvtSeek(q.get(), n, nullptr, 0, EvtSeekRelativeToFirst));
            EXPECT_EQ(NextRecordId(q.get()), walk.back());
            ASSERT_TRUE(EvtSeek(q.get(), -n, nullptr, 0, EvtSeekRelativeToLast));
            EXPECT_EQ(NextRecordId(q.get()), walk.front());
            SetLastError(kSentinel);
            EXPECT_FALSE(EvtSeek(q.get(), n, nullptr, 0, EvtSeekRelativeToFirst | EvtSeekStrict));
            EXPECT_EQ(GetLastError(), DWORD(15012));
        }
    }
}

TEST_F(SeekTest, PresentAndGoneBookmarks) {
    struct Case { std::uint64_t bookmark; LONGLONG pos; DWORD flags; DWORD error; std::uint64_t next; };
    const Case cases[] = {
        {4, 0, kStrictBookmark, 0, 4},
        {4, 1, kStrictBookmark, 0, 5},
        {4, -1, kStrictBookmark, 0, 3},
        {10, 1, kStrictBookmark, 15012, 0},
        {10, 0, kStrictBookmark, 0, 10},
        {99, 0, kStrictBookmark, ERROR_NOT_FOUND, 0},
        {0, 0, kStrictBookmark, ERROR_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        EvtHandle q(EvtQuery(nullptr, L"Seek-Log", L"*", EvtQueryChannelPath));
        EvtHandle bm(EvtCreateBookmark(BookmarkXml(L"Seek-Log", c.bookmark).c_str()));
        ASSERT_TRUE(bm);
        SetLastError(kSentinel);
        EXPECT_EQ(bool(EvtSeek(q.get(), c.pos, bm.get(), 0, c.flags)), c.error == 0) << c.bookmark << " " << c.pos;
        EXPECT_EQ(GetLastError(), c.error) << c.bookmark << " " << c.pos;
        if (!c.error) {
            EXPECT_EQ(NextRecordId(q.get()), c.next) << c.bookmark << " " << c.pos;
        }
    }
}

// A bookmarked record that is not in the result (filtered out): without
// Strict, offsets 0 and 1 land after the gap and -1 before it.
TEST_F(SeekTest, GapRuleForMissingRecords) {
    const wchar_t* odd = L"*[System[EventRecordID=1 or EventRecordID=3 or EventRecordID=5]]";
    struct Case { DWORD direction; LONGLONG pos; std::uint64_t next; };
    const Case cases[] = {
        {EvtQueryForwardDirection, 0, 5}, {EvtQueryForwardDirection, 1, 5}, {EvtQueryForwardDirection, -1, 3},
        {EvtQueryReverseDirection, 0, 3}, {EvtQueryReverseDirection, 1, 3}, {EvtQueryReverseDirection, -1, 5},
    };
    for (const Case& c : cases) {
        EvtHandle q(EvtQuery(nullptr, L"Gap-Log", odd, EvtQueryChannelPath | c.direction));
        EvtHandle bm(EvtCreateBookmark(BookmarkXml(L"Gap-Log", 4).c_str()));
        SetLastError(kSentinel);
        EXPECT_FALSE(EvtSeek(q.get(), c.pos, bm.get(), 0, kStrictBookmark));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_FOUND));
        ASSERT_TRUE(EvtSeek(q.get(), c.pos, bm.get(), 0, EvtSeekRelativeToBookmark));
        EXPECT_EQ(NextRecordId(q.get()), c.next) << c.direction << " " << c.pos;
    }
}

// The program's way of re-opening one event: a forward query on the channel,
// a strict seek to the bookmark, one EvtNext; the channel name is escaped.
TEST_F(SeekTest, RenderedBookmarkEscapesItsChannelName) {
    EvtHandle bm(EvtCreateBookmark(
        L"<BookmarkList><Bookmark Channel='O&apos;Brien &amp; &lt;Co&gt;' RecordId='7' IsCurrent='true'/></BookmarkList>"));
    ASSERT_TRUE(bm);
    DWORD used = 0, count = 0;
    std::vector<wchar_t> buf(512);
    ASSERT_TRUE(EvtRender(nullptr, bm.get(), EvtRenderBookmark, DWORD(buf.size() * 2), buf.data(), &used, &count));
    const std::wstring rendered = buf.data();
    EXPECT_EQ(rendered, L"<BookmarkList>\r\n  <Bookmark Channel='O&apos;Brien &amp; &lt;Co&gt;' RecordId='7' "
                        L"IsCurrent='true'/>\r\n</BookmarkList>");
    // It reads back to the same bookmark.
    EvtHandle again(EvtCreateBookmark(rendered.c_str()));
    ASSERT_TRUE(again);
    ASSERT_TRUE(EvtRender(nullptr, again.get(), EvtRenderBookmark, DWORD(buf.size() * 2), buf.data(), &used, &count));
    EXPECT_EQ(std::wstring(buf.data()), rendered);
}

TEST_F(SeekTest, ReopenByRecordIdWithEscapedChannelName) {
    for (std::uint64_t id : {1u, 2u, 3u}) {
        EvtHandle bm(EvtCreateBookmark(BookmarkXml(L"O'Brien & Co", id).c_str()));
        ASSERT_TRUE(bm);
        EvtHandle q(EvtQuery(nullptr, L"O'Brien & Co", L"*", EvtQueryChannelPath));
        ASSERT_TRUE(q);
        ASSERT_TRUE(EvtSeek(q.get(), 0, bm.get(), 0, kStrictBookmark));
        EXPECT_EQ(NextRecordId(q.get()), id);
    }
}

}  // namespace
