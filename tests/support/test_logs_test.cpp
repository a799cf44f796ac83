// The log and registration helpers, seen through the stand-in Event Log
// service as the program sees them: written logs are queried and counted,
// appends continue the ids, clearing empties the log, registered channels
// report their configuration, and the test message DLL formats a classic
// source's events.
#include <windows.h>
#include <winevt.h>

#include <gtest/gtest.h>

#include "tests/support/test_logs.h"

namespace {

using namespace testsupport;

// Closes an Event Log handle at the end of its scope. Copying is deleted because two owners would
// close the same handle twice. A null handle is accepted, so a failed open can be wrapped first
// and checked afterwards.
struct Evt {
    EVT_HANDLE h = nullptr;
    explicit Evt(EVT_HANDLE x) : h(x) {}
    ~Evt() { if (h) EvtClose(h); }
    Evt(const Evt&) = delete;
    Evt& operator=(const Evt&) = delete;
};

std::uint64_t RecordCount(const wchar_t* channel) {
    Evt log(EvtOpenLog(nullptr, channel, EvtOpenChannelPath));
    // EXPECT is used because ASSERT returns without a value and so does not compile in a function
    // that returns one. After a failure the zeroed v makes the result 0.
    EXPECT_TRUE(log.h) << GetLastError();
    EVT_VARIANT v{};
    DWORD used = 0;
    EXPECT_TRUE(EvtGetLogInfo(log.h, EvtLogNumberOfLogRecords, sizeof v, &v, &used)) << GetLastError();
    return v.UInt64Val;
}

std::vector<std::uint64_t> RecordIdsNewestFirst(const wchar_t* channel) {
    Evt q(EvtQuery(nullptr, channel, L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    EXPECT_TRUE(q.h) << GetLastError();
    const wchar_t* paths[] = {L"Event/System/EventRecordID"};
    Evt ctx(EvtCreateRenderContext(1, paths, EvtRenderContextValues));
    std::vector<std::uint64_t> ids;
    EVT_HANDLE batch[64];
    DWORD got = 0;
    // EvtNext returns false both at the end of the results and on an error, so callers compare the
    // number of ids with what they wrote. The last batch may hold fewer than 64 handles, which is
    // why the inner loop runs to got.
    while (q.h && EvtNext(q.h, 64, batch, INFINITE, 0, &got)) {
        for (DWORD i = 0; i < got; ++i) {
            EVT_VARIANT v[2]{};
            DWORD used = 0, props = 0;
            if (EvtRender(ctx.h, batch[i], EvtRenderEventValues, sizeof v, v, &used, &props)) ids.push_back(v[0].UInt64Val);
            // Every handle from EvtNext belongs to the caller, so it is closed even when rendering
            // failed. Such an event adds no id and shows up as a short list.
            EvtClose(batch[i]);
        }
    }
    return ids;
}

TEST(TestLogs, WrittenAppendedAndClearedLogsReadBackThroughTheStandIn) {
    const wchar_t* ch = L"Tarnwick-Test/Operational";
    // 25000 is more than one batch of WriteVariedLog, so the checks below also cover ids that
    // continue from one batch to the next.
    ASSERT_EQ(WriteVariedLog(ch, 25000), "");
    EXPECT_TRUE(std::filesystem::exists(LogFolder() / L"Tarnwick-Test%4Operational.evtx"));
    EXPECT_EQ(RecordCount(ch), 25000u);
    auto ids = RecordIdsNewestFirst(ch);
    ASSERT_EQ(ids.size(), 25000u);
    EXPECT_EQ(ids.front(), 25000u);
    EXPECT_EQ(ids.back(), 1u);

    ASSERT_EQ(AppendLog(ch, MakeVariedEvents(ch, 3)), "");
    ids = RecordIdsNewestFirst(ch);
    ASSERT_EQ(ids.size(), 25003u);
    // The three new events start their Index data at 0 again, but their record ids go on from
    // 25001 to 25003.
    EXPECT_EQ(ids.front(), 25003u);

    ASSERT_EQ(ClearLog(ch), "");
    EXPECT_EQ(RecordCount(ch), 0u);
    ASSERT_EQ(AppendLog(ch, {MakeEvent(ch, L"P", 1, UtcTime(2024, 5, 1, 12))}), "");
    // The id is 1 and not 25004, which shows that clearing restarted the numbering.
    EXPECT_EQ(RecordIdsNewestFirst(ch), std::vector<std::uint64_t>{1});
}

TEST(TestLogs, RegisteredChannelReportsItsConfiguration) {
    const wchar_t* ch = L"Tarnwick-Test-Registered/Analytic";
    ChannelRegistration how;
    how.owningPublisher = L"{8c4a3a1e-4d5b-4f4e-9d0a-2b1d3c4e5f60}";
    how.type = 2;
    how.channelAccess = L"O:BAG:SYD:(A;;0x1;;;SY)";
    ASSERT_EQ(RegisterChannel(ch, how), ERROR_SUCCESS);
    ASSERT_EQ(RegisterPublisher(how.owningPublisher, L"Tarnwick-Test-Registered"), ERROR_SUCCESS);
    Evt cfg(EvtOpenChannelConfig(nullptr, ch, 0));
    ASSERT_TRUE(cfg.h) << GetLastError();
    // A string property is returned as an EVT_VARIANT followed by the text it points to, so the
    // buffer must be larger than one variant and aligned for it.
    alignas(EVT_VARIANT) BYTE buf[512];
    DWORD used = 0;
    ASSERT_TRUE(EvtGetChannelConfigProperty(cfg.h, EvtChannelConfigType, 0, sizeof buf, reinterpret_cast<EVT_VARIANT*>(buf), &used));
    EXPECT_EQ(reinterpret_cast<EVT_VARIANT*>(buf)->UInt32Val, 2u);
    // This call overwrites buf, so the type has to be checked before it.
    ASSERT_TRUE(EvtGetChannelConfigProperty(cfg.h, EvtChannelConfigAccess, 0, sizeof buf, reinterpret_cast<EVT_VARIANT*>(buf), &used));
    EXPECT_STREQ(reinterpret_cast<EVT_VARIANT*>(buf)->StringVal, how.channelAccess.c_str());
    EXPECT_EQ(UnregisterChannel(ch), ERROR_SUCCESS);
    HKEY k = nullptr;
    // Opens the key and does not create it, because creating would bring back the key whose
    // absence is tested.
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Channels\\Tarnwick-Test-Registered/Analytic", 0, KEY_READ, &k), ERROR_SUCCESS);
}

TEST(TestLogs, TestMessageDllHoldsTheDocumentedMessages) {
    // Loaded as a data file, since only the message resources are needed and no code in the DLL
    // has to run.
    HMODULE dll = LoadLibraryExW(TestMessageDllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(dll) << "cannot load " << std::string(TestMessageDllPath().begin(), TestMessageDllPath().end());
    struct { DWORD id; std::vector<const wchar_t*> args; const wchar_t* text; } cases[] = {
        {0x400003E8, {L"Spooler", L"running"}, L"The Spooler service entered the running state.\r\n"},
        {0x800003E9, {L"C:", L"120"}, L"The disk C: has only 120 MB of free space left.\r\n"},
        {0xC00003EA, {L"app.exe", L"access violation"}, L"The application app.exe stopped unexpectedly: access violation\r\n"},
        {0x000003EB, {L"alice", L"10.0.0.5"}, L"User alice signed in from 10.0.0.5."},
        {2001, {}, L"Audit Policy\r\n"},
        {2, {}, L"Network\r\n"},
    };
    for (const auto& c : cases) {
        wchar_t out[512] = {};
        std::vector<DWORD_PTR> args;
        for (const wchar_t* a : c.args) args.push_back(reinterpret_cast<DWORD_PTR>(a));
        // FORMAT_MESSAGE_ARGUMENT_ARRAY makes the last parameter an array of DWORD_PTR, hence the
        // cast from args.data(). A message without arguments ignores inserts, because a null array
        // must not be read for them.
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                     (c.args.empty() ? FORMAT_MESSAGE_IGNORE_INSERTS : 0),
                                 dll, c.id, 0x409, out, 512,
                                 args.empty() ? nullptr : reinterpret_cast<va_list*>(args.data()));
        EXPECT_GT(n, 0u) << std::hex << c.id;
        EXPECT_STREQ(out, c.text) << std::hex << c.id;
    }
    FreeLibrary(dll);
}

TEST(TestLogs, RegisteredTestSourceGetsFormattedDescriptions) {
    const wchar_t* source = L"Tarnwick Test Source";
    ASSERT_EQ(RegisterTestSource(L"Application", source), ERROR_SUCCESS);
    // The data items have no names because the message uses them by position: the first fills %1,
    // the second %2.
    auto e = MakeEvent(L"Application", source, 1000, UtcTime(2024, 6, 1, 8), 4, {{L"", L"Spooler"}, {L"", L"running"}});
    // The qualifiers are the upper 16 bits of the message id: 16384 is 0x4000 and event id 1000 is
    // 0x03E8, which together select message 0x400003E8.
    e.qualifiers = 16384;
    ASSERT_EQ(WriteLog(L"Application", {e}), "");

    Evt q(EvtQuery(nullptr, L"Application", L"*", EvtQueryChannelPath));
    ASSERT_TRUE(q.h) << GetLastError();
    EVT_HANDLE ev = nullptr;
    DWORD got = 0;
    ASSERT_TRUE(EvtNext(q.h, 1, &ev, INFINITE, 0, &got)) << GetLastError();
    Evt event(ev);
    // The source must be registered before this call, since its message file is found through that
    // registration.
    Evt pub(EvtOpenPublisherMetadata(nullptr, source, nullptr, 0, 0));
    ASSERT_TRUE(pub.h) << GetLastError();
    wchar_t text[512] = {};
    DWORD used = 0;
    ASSERT_TRUE(EvtFormatMessage(pub.h, event.h, 0, 0, nullptr, EvtFormatMessageEvent, 512, text, &used)) << GetLastError();
    EXPECT_STREQ(text, L"The Spooler service entered the running state.\r\n");
}

}  // namespace
