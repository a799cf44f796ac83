// Real logs, ordinary and damaged, served through the DLL: every one lists
// newest first without an error, every event renders, and the number of
// events matches what two independent readers (python-evtx and libevtx)
// agree on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "evtx/file.h"
#include "tests/standin/fixtures.h"
#include "tests/standin/listing_compare.h"
#include "tests/support/test_logs.h"

using namespace standin_test;

namespace {


// Record counts where python-evtx and libevtx agree and neither failed.
const std::map<std::wstring, std::size_t> kAgreed = {
    {L"2-vss_7-System", 1160},
    {L"Application_no_crc32", 17},
    {L"E_Windows_system32_winevt_logs_Microsoft-Windows-Shell-Core%4Operational", 1146},
    {L"Security_short_selected", 7},
    {L"Security_with_size_t", 636},
    {L"new-user-security", 4},
    {L"post-Security", 126},
    {L"sample-with-irregular-bool-values", 3028},
    {L"sysmon", 358},
    {L"system", 1881},
};

std::vector<std::wstring> SampleFiles(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"*.evtx").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

struct Listing {
    std::size_t events = 0;
    DWORD error = 0;
    bool descending = true;
    std::size_t unrenderable = 0;
    std::vector<std::uint64_t> shownIds;  // newest first
};

// The program's way back to one event: a strict seek to a bookmark of the
// id the event shows, then one EvtNext.
std::uint64_t Reopen(const std::wstring& channel, std::uint64_t id) {
    const std::wstring xml = BookmarkXml(channel, id);
    EvtHandle bm(EvtCreateBookmark(xml.c_str()));
    EvtHandle q(EvtQuery(nullptr, channel.c_str(), L"*", EvtQueryChannelPath));
    if (!bm || !q || !EvtSeek(q.get(), 0, bm.get(), 0, EvtSeekRelativeToBookmark | EvtSeekStrict)) return 0;
    return NextRecordId(q.get());
}

Listing ListChannel(const std::wstring& channel) {
    Listing l;
    EvtHandle q(EvtQuery(nullptr, channel.c_str(), L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    if (!q) { l.error = GetLastError(); return l; }
    std::uint64_t prev = UINT64_MAX;
    for (;;) {
        std::vector<EvtHandle> ev;
        DWORD e = NextEvents(q.get(), 128, ev);
        if (e == ERROR_NO_MORE_ITEMS) break;
        if (e) { l.error = e; break; }
        for (auto& h : ev) {
            std::uint64_t id = RecordIdOf(h.get());
            if (id == 0) ++l.unrenderable;
            else if (id >= prev) l.descending = false;
            if (id) prev = id;
            l.shownIds.push_back(id);
            if (RenderXml(h.get()).empty()) ++l.unrenderable;
            ++l.events;
        }
    }
    return l;
}

TEST(SamplesTest, EveryRealLogListsNewestFirst) {
    std::size_t logs = 0;
    for (const wchar_t* sub : {L"format\\", L"attack\\"}) {
        std::wstring folder = testsupport::SamplesFolder() + sub;
        auto files = SampleFiles(folder);
        ASSERT_FALSE(files.empty()) << "no samples in " << testing::PrintToString(folder);
        for (const auto& file : files) {
            std::wstring stem = file.substr(0, file.size() - 5);
            ASSERT_TRUE(CopyFileW((folder + file).c_str(), LogPath(L"").substr(0, LogPath(L"").size() - 5).append(file).c_str(), FALSE));
            // "%4" in the file name is "/" in the channel name.
            std::wstring channel;
            for (std::size_t i = 0; i < stem.size(); ++i) {
                if (stem.compare(i, 2, L"%4") == 0) { channel += L'/'; ++i; }
                else channel += stem[i];
            }
            Listing l = ListChannel(channel);
            EXPECT_EQ(l.error, DWORD(0)) << testing::PrintToString(file);
            auto agreed = kAgreed.find(stem);
            if (agreed != kAgreed.end()) {
                EXPECT_EQ(l.events, agreed->second) << testing::PrintToString(file);
                EXPECT_EQ(l.unrenderable, 0u) << testing::PrintToString(file);
                EXPECT_TRUE(l.descending) << testing::PrintToString(file);
            }
            // Exported and merged logs show ids of their origin; every event
            // can still be found again by the id it shows.  (Damaged logs
            // may show one id twice, so only the intact ones are asked.)
            bool intact = agreed != kAgreed.end() || std::wstring(sub) == L"attack\\";
            for (std::size_t k = 0; intact && k < l.shownIds.size() && k < 40; ++k) {
                std::uint64_t id = l.shownIds[k * l.shownIds.size() / 40 % l.shownIds.size()];
                if (id) EXPECT_EQ(Reopen(channel, id), id) << testing::PrintToString(file);
            }
            ++logs;
        }
    }
    EXPECT_GT(logs, 100u);
}

}  // namespace

namespace {

// Every shared sample, through EvtQuery on its path both ways, lists the
// events the EVTX reader reads of the whole file, record for record (as
// their XML): wrapped logs, chunks out of order from a volume shadow copy,
// chunks whose checksums fail, cut-off files.
TEST(SamplesTest, EverySampleListsWhatTheReaderReads) {
    auto logs = SampleLogs();
    ASSERT_GT(logs.size(), 100u);
    std::size_t reader = 0, forward = 0, reverse = 0;
    for (const auto& path : logs) {
        const auto expected = ReaderListing(ReadWholeFile(path));
        DWORD fe = 0, re = 0;
        auto fwd = ApiListing(path, false, &fe);
        auto rev = ApiListing(path, true, &re);
        reader += expected.size();
        forward += fwd.size();
        reverse += rev.size();
        EXPECT_EQ(fe, DWORD(0)) << testing::PrintToString(path);
        EXPECT_EQ(re, DWORD(0)) << testing::PrintToString(path);
        ListingDiff df = CompareListings(expected, fwd), dr = CompareListings(expected, rev);
        EXPECT_TRUE(df.same()) << testing::PrintToString(path) << " oldest first: " << df.missing << " of "
                               << expected.size() << " missing, " << df.extra << " extra";
        EXPECT_TRUE(dr.same()) << testing::PrintToString(path) << " newest first: " << dr.missing << " of "
                               << expected.size() << " missing, " << dr.extra << " extra";
        // One walk is the other backwards.
        std::reverse(rev.begin(), rev.end());
        EXPECT_TRUE(fwd == rev) << testing::PrintToString(path);
        // A bookmark finds its record, wherever its chunk lies.
        EXPECT_EQ(BookmarksMissed(path, ReadWholeFile(path)), 0u) << testing::PrintToString(path);
    }
    std::printf("reader %zu, oldest first %zu, newest first %zu\n", reader, forward, reverse);
}

}  // namespace

namespace {

// Every walk lists the records in the order of the ids of the records it
// reads, as the EVTX reader (and so evtx-dump) lists them, oldest first and
// newest first: on every shared sample (shadow copies among them, whose
// chunks hold records of other chunks' eras past their ranges), and on
// copies of a sample whose chunk headers misstate their first record id
// with a checksum that holds.  And EvtGetLogInfo counts what a walk lists
// (a chunk with a bad signature, damaged records, cut-off files).
TEST(SamplesTest, EveryWalkListsInTheReadersOrderAndIsCounted) {
    struct Case {
        std::wstring log;
        std::size_t chunk;
        std::int64_t by;  // the chunk header's first id moved by this (0: as shared)
    };
    std::vector<Case> cases;
    for (const auto& path : SampleLogs()) cases.push_back({path, 0, 0});
    ASSERT_GT(cases.size(), 100u);
    const std::wstring security = testsupport::SamplesFolder() + L"format\\security.evtx";
    // Ids 442-530 declared from 142 (into chunks 1-4's ranges), from 1
    // (before every chunk), a chunk declared past its own first record.
    cases.push_back({security, 5, -300});
    cases.push_back({security, 5, -441});
    cases.push_back({security, 0, -1});
    cases.push_back({security, 9, +20});
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    std::size_t n = 0;
    for (const Case& c : cases) {
        auto bytes = ReadWholeFile(c.log);
        std::wstring path = c.log;
        if (c.by) {
            MoveChunkFirstId(bytes, c.chunk, c.by);
            path = std::wstring(temp) + L"first-id-moved-" + std::to_wstring(n++) + L".evtx";
            ASSERT_TRUE(WriteWholeFile(path, bytes));
        }
        const auto expected = ReaderListing(bytes);
        DWORD fe = 0, re = 0;
        const auto fwd = ApiListing(path, false, &fe);
        auto rev = ApiListing(path, true, &re);
        std::reverse(rev.begin(), rev.end());
        const std::string what = testing::PrintToString(path) + " (chunk " + std::to_string(c.chunk) + "'s first id moved by " +
                                 std::to_string(c.by) + ")";
        EXPECT_EQ(fe, DWORD(0)) << what;
        EXPECT_EQ(re, DWORD(0)) << what;
        EXPECT_TRUE(fwd == expected) << what << ": oldest first in another order than the reader's";
        EXPECT_TRUE(rev == expected) << what << ": newest first in another order than the reader's";
        // The log's record count (the viewer's Total) is what a walk lists.
        EXPECT_EQ(LogInfoRecordCount(path), expected.size()) << what;
        if (c.by) {
            // The reader itself lists them by id, each once.
            auto f = evtx::File::Open(bytes, nullptr);
            ASSERT_TRUE(f);
            EXPECT_TRUE(std::adjacent_find(f->Records().begin(), f->Records().end(), [](const auto& a, const auto& b) {
                            return a.recordId >= b.recordId;
                        }) == f->Records().end())
                << what;
            EXPECT_GT(f->Records().size(), 2000u) << what;
            DeleteFileW(path.c_str());
        }
    }
}

}  // namespace
