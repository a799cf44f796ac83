// Files that are not event logs: as a channel's file or by file path, every
// call that reads them refuses with ERROR_EVENTLOG_FILE_CORRUPT (1500)
// instead of answering as if they were empty logs.  A registered channel
// without a file is still an empty log.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr DWORD kNotAnEventLog = 1500;  // ERROR_EVENTLOG_FILE_CORRUPT

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

// The three calls a viewer makes of a log: a query, opening it, its count.
struct Outcome {
    DWORD query = 0;
    DWORD openLog = 0;
    DWORD count = 0;
};

Outcome Ask(const std::wstring& path, bool byFile) {
    Outcome o;
    EvtHandle q(EvtQuery(nullptr, path.c_str(), L"*",
                         (byFile ? EvtQueryFilePath : EvtQueryChannelPath) | EvtQueryReverseDirection));
    o.query = q ? 0 : GetLastError();
    EvtHandle log(EvtOpenLog(nullptr, path.c_str(), byFile ? EvtOpenFilePath : EvtOpenChannelPath));
    o.openLog = log ? 0 : GetLastError();
    if (log) {
        EVT_VARIANT v{};
        DWORD used = 0;
        o.count = EvtGetLogInfo(log.get(), EvtLogNumberOfLogRecords, sizeof(v), &v, &used) ? 0 : GetLastError();
    }
    return o;
}

TEST(NotALog, ChannelFilesThatAreNotLogsAreRefused) {
    WriteBytes(LogPath(L"Zero-Bytes"), "");
    WriteBytes(LogPath(L"Plain-Text"), "root:x:0:0:root:/root:/bin/bash\nnot an event log at all\n");
    // A header that is too short to be one.
    WriteBytes(LogPath(L"Short-Header"), std::string("ElfFile\0", 8) + std::string(40, '\0'));
    // As the stand-in sees a symbolic link in the log folder: the file it
    // leads to (the system's password file).
    ASSERT_TRUE(CopyFileW(L"Z:\\etc\\passwd", LogPath(L"Password-File").c_str(), FALSE));
    for (const wchar_t* channel : {L"Zero-Bytes", L"Plain-Text", L"Short-Header", L"Password-File"}) {
        Outcome o = Ask(channel, false);
        EXPECT_EQ(o.query, kNotAnEventLog) << testing::PrintToString(channel);
        // The channel itself exists, so it opens; what it holds cannot be counted.
        EXPECT_EQ(o.openLog, DWORD(0)) << testing::PrintToString(channel);
        EXPECT_EQ(o.count, kNotAnEventLog) << testing::PrintToString(channel);
    }
}

TEST(NotALog, FilesByPathThatAreNotLogsAreRefused) {
    WriteBytes(LogPath(L"Zero-Bytes"), "");
    for (const std::wstring path : {LogPath(L"Zero-Bytes"), std::wstring(L"Z:\\etc\\passwd"),
                                    std::wstring(L"C:\\windows\\win.ini"), std::wstring(L"C:\\NUL")}) {
        Outcome o = Ask(path, true);
        EXPECT_EQ(o.query, kNotAnEventLog) << testing::PrintToString(path);
        EXPECT_EQ(o.openLog, kNotAnEventLog) << testing::PrintToString(path);
    }
}

TEST(NotALog, SymbolicLinkInTheLogFolderIsReadThrough) {
    // Where the platform makes symbolic links (Wine 8 answers success and
    // makes none), the channel is read through the link.
    if (!CreateSymbolicLinkW(LogPath(L"Password-Link").c_str(), L"Z:\\etc\\passwd", 0) ||
        GetFileAttributesW(LogPath(L"Password-Link").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no symbolic links here";
    Outcome o = Ask(L"Password-Link", false);
    EXPECT_EQ(o.query, kNotAnEventLog);
    EXPECT_EQ(o.count, kNotAnEventLog);
}

TEST(NotALog, RegisteredChannelWithoutAFileIsAnEmptyLog) {
    RegisterChannel({L"Registered-Only", L"", 1, 1, L""});
    Outcome o = Ask(L"Registered-Only", false);
    EXPECT_EQ(o.query, DWORD(0));
    EXPECT_EQ(o.openLog, DWORD(0));
    EXPECT_EQ(o.count, DWORD(0));
    EvtHandle q(EvtQuery(nullptr, L"Registered-Only", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    EXPECT_TRUE(DrainRecordIds(q.get()).empty());
    UnregisterChannel(L"Registered-Only");
}

}  // namespace
