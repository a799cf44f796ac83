// EvtSeek, EvtCreateBookmark, EvtUpdateBookmark and rendering bookmarks:
// seeking by position and to present and gone bookmarks, strict or not, as
// the program re-opens one event by its record id.
#include <gtest/gtest.h>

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
