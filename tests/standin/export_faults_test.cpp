// Allocations that fail inside an export (a machine out of memory, a handle
// table with no room for a page of slots): every export answers with a
// failure that carries a real error code, never an exception through the
// DLL's boundary (which ends the caller) and never a null handle with the
// last error at 0.  The same call works again once memory is back.
//
// The test runs with TARNWICK_STANDIN_FAULT=none in its environment (set by
// its CMake registration), so the DLL's allocator looks at the variable;
// "alloc:N@<thread>#<sequence>" then makes the Nth allocation the test's
// thread makes in the DLL from then on fail.  Every N up to kMaxNth is tried
// for every export, so each allocation the export makes early in its work
// fails once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr int kMaxNth = 40;

struct Outcome {
    bool ok = false;
    DWORD error = 0;              // GetLastError() right after the call
    EVT_HANDLE made = nullptr;    // a handle the call made, closed by the test
};

Outcome OfBool(BOOL ok) { return {ok != FALSE, GetLastError(), nullptr}; }
Outcome OfHandle(EVT_HANDLE h) { return {h != nullptr, GetLastError(), h}; }

void AskFault(const std::wstring& value) { ASSERT_TRUE(SetEnvironmentVariableW(L"TARNWICK_STANDIN_FAULT", value.c_str())); }

// The Nth allocation of this thread's next call fails.
void AskAllocationFault(int nth) {
    static unsigned sequence = 0;
    AskFault(L"alloc:" + std::to_wstring(nth) + L"@" + std::to_wstring(GetCurrentThreadId()) + L"#" +
             std::to_wstring(++sequence));
}

struct Case {
    const char* name;
    std::function<void()> prepare;   // run with no fault, before each call
    std::function<Outcome()> call;
    bool allocates = true;           // false: nothing to fail (the sweep still runs)
};

class ExportFaultsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RegisterSource(L"Application", L"Fault Service", TestMessagesDll(), TestMessagesDll());
        std::vector<evtx::EventToWrite> events;
        const auto t = Utc(2024, 5, 1);
        for (int i = 0; i < 200; ++i) {
            auto e = Event(L"Fault-Log", L"Fault Service", 1000, t + std::uint64_t(i) * 10000000ull, 4,
                           {{L"", L"Print Spooler"}, {L"", L"running"}});
            e.qualifiers = 16384;
            events.push_back(e);
        }
        WriteLog(L"Fault-Log", events);
        WriteNumberedLog(L"Fault-Clear", 3, t);
    }

    // Runs `c.call` once for every N of 1..kMaxNth with the Nth allocation
    // failing, and once more with no fault.
    static void Sweep(const Case& c) {
        int outOfMemory = 0;
        for (int nth = 1; nth <= kMaxNth; ++nth) {
            if (c.prepare) c.prepare();
            AskAllocationFault(nth);
            SetLastError(0xdeadbeef);
            const Outcome o = c.call();
            AskFault(L"none");
            if (o.made) EvtClose(o.made);
            if (o.ok) {
                EXPECT_EQ(o.error, DWORD(0)) << c.name << " nth " << nth;
            } else {
                EXPECT_NE(o.error, DWORD(0)) << c.name << " nth " << nth << ": a failure without an error";
                EXPECT_NE(o.error, DWORD(0xdeadbeef)) << c.name << " nth " << nth << ": the error left as it was";
                if (o.error == ERROR_NOT_ENOUGH_MEMORY) ++outOfMemory;
            }
        }
        // The faults reached the call (else this sweep showed nothing).
        if (c.allocates) EXPECT_GT(outOfMemory, 0) << c.name;
        if (c.prepare) c.prepare();
        SetLastError(0xdeadbeef);
        const Outcome after = c.call();
        if (after.made) EvtClose(after.made);
        EXPECT_TRUE(after.ok) << c.name << " after the faults: " << after.error;
    }
};

TEST_F(ExportFaultsTest, HandlesMadeWithNothingOpen) {
    // With no handle open the table holds no page of slots: the first
    // handle made needs one, so an allocation that fails there leaves the
    // table without room for it.
    const Case cases[] = {
        {"EvtCreateBookmark", nullptr, [] { return OfHandle(EvtCreateBookmark(nullptr)); }},
        {"EvtCreateBookmark xml", nullptr, [] {
             return OfHandle(EvtCreateBookmark(L"<BookmarkList><Bookmark Channel='Fault-Log' RecordId='3' IsCurrent='true'/></BookmarkList>"));
         }},
        {"EvtOpenChannelEnum", nullptr, [] { return OfHandle(EvtOpenChannelEnum(nullptr, 0)); }},
        {"EvtOpenChannelConfig", nullptr, [] { return OfHandle(EvtOpenChannelConfig(nullptr, L"Fault-Log", 0)); }},
        {"EvtOpenLog", nullptr, [] { return OfHandle(EvtOpenLog(nullptr, L"Fault-Log", EvtOpenChannelPath)); }},
        {"EvtOpenPublisherEnum", nullptr, [] { return OfHandle(EvtOpenPublisherEnum(nullptr, 0)); }},
        {"EvtOpenPublisherMetadata", nullptr, [] {
             return OfHandle(EvtOpenPublisherMetadata(nullptr, L"Fault Service", nullptr, 0, 0));
         }},
        {"EvtCreateRenderContext", nullptr, [] {
             LPCWSTR paths[] = {L"Event/System/EventID", L"Event/EventData/Data[1]"};
             return OfHandle(EvtCreateRenderContext(2, paths, EvtRenderContextValues));
         }},
        {"EvtQuery", nullptr, [] { return OfHandle(EvtQuery(nullptr, L"Fault-Log", L"*[System[EventID=1000]]", EvtQueryChannelPath)); }},
        {"EvtSubscribe", nullptr, [] {
             static HANDLE signal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
             return OfHandle(EvtSubscribe(nullptr, signal, L"Fault-Log", L"*", nullptr, nullptr, nullptr,
                                          EvtSubscribeStartAtOldestRecord));
         }},
        {"EvtClearLog", nullptr, [] { return OfBool(EvtClearLog(nullptr, L"Fault-Clear", nullptr, 0)); }},
    };
    for (const Case& c : cases) Sweep(c);
}

TEST_F(ExportFaultsTest, CallsOnOpenHandles) {
    EvtHandle query, event, bookmark, context, meta, channels, publishers, config, log, toClose;
    auto openEvent = [&] {
        query = EvtHandle(EvtQuery(nullptr, L"Fault-Log", L"*", EvtQueryChannelPath));
        std::vector<EvtHandle> batch;
        ASSERT_EQ(NextEvents(query.get(), 1, batch), DWORD(0));
        event = std::move(batch[0]);
    };
    openEvent();
    bookmark = EvtHandle(EvtCreateBookmark(nullptr));
    LPCWSTR paths[] = {L"Event/System/Provider/@Name", L"Event/EventData/Data[2]"};
    context = EvtHandle(EvtCreateRenderContext(2, paths, EvtRenderContextValues));
    meta = EvtHandle(EvtOpenPublisherMetadata(nullptr, L"Fault Service", nullptr, 0, 0));
    config = EvtHandle(EvtOpenChannelConfig(nullptr, L"Fault-Log", 0));
    log = EvtHandle(EvtOpenLog(nullptr, L"Fault-Log", EvtOpenChannelPath));
    ASSERT_TRUE(query && event && bookmark && context && meta && config && log);
    std::vector<std::uint8_t> buffer(1 << 16);
    DWORD used = 0, count = 0;
    auto* variants = reinterpret_cast<PEVT_VARIANT>(buffer.data());
    const DWORD size = DWORD(buffer.size());

    const Case cases[] = {
        {"EvtNext", [&] { EvtSeek(query.get(), 0, nullptr, 0, EvtSeekRelativeToFirst); }, [&] {
             EVT_HANDLE got[16];
             DWORD n = 0;
             BOOL ok = EvtNext(query.get(), 16, got, INFINITE, 0, &n);
             Outcome o = OfBool(ok);
             for (DWORD i = 0; i < n; ++i) EvtClose(got[i]);
             return o;
         }},
        {"EvtSeek", nullptr, [&] { return OfBool(EvtSeek(query.get(), 5, nullptr, 0, EvtSeekRelativeToFirst)); }, false},
        {"EvtGetQueryInfo", nullptr, [&] {
             return OfBool(EvtGetQueryInfo(query.get(), EvtQueryNames, size, variants, &used));
         }},
        {"EvtRender xml", nullptr, [&] {
             return OfBool(EvtRender(nullptr, event.get(), EvtRenderEventXml, size, buffer.data(), &used, &count));
         }},
        {"EvtRender values", nullptr, [&] {
             return OfBool(EvtRender(context.get(), event.get(), EvtRenderEventValues, size, buffer.data(), &used, &count));
         }},
        {"EvtRender bookmark", nullptr, [&] {
             return OfBool(EvtRender(nullptr, bookmark.get(), EvtRenderBookmark, size, buffer.data(), &used, &count));
         }},
        {"EvtUpdateBookmark", nullptr, [&] { return OfBool(EvtUpdateBookmark(bookmark.get(), event.get())); }},
        {"EvtGetEventInfo", nullptr, [&] {
             return OfBool(EvtGetEventInfo(event.get(), EvtEventPath, size, variants, &used));
         }},
        {"EvtFormatMessage", nullptr, [&] {
             return OfBool(EvtFormatMessage(meta.get(), event.get(), 0, 0, nullptr, EvtFormatMessageEvent,
                                            size / sizeof(wchar_t), reinterpret_cast<LPWSTR>(buffer.data()), &used));
         }},
        {"EvtFormatMessage xml", nullptr, [&] {
             return OfBool(EvtFormatMessage(meta.get(), event.get(), 0, 0, nullptr, EvtFormatMessageXml,
                                            size / sizeof(wchar_t), reinterpret_cast<LPWSTR>(buffer.data()), &used));
         }},
        {"EvtGetPublisherMetadataProperty", nullptr, [&] {
             return OfBool(EvtGetPublisherMetadataProperty(meta.get(), EvtPublisherMetadataMessageFilePath, 0, size,
                                                           variants, &used));
         }},
        {"EvtNextChannelPath", [&] { channels = EvtHandle(EvtOpenChannelEnum(nullptr, 0)); }, [&] {
             return OfBool(EvtNextChannelPath(channels.get(), size / sizeof(wchar_t),
                                              reinterpret_cast<LPWSTR>(buffer.data()), &used));
         }, false},
        {"EvtNextPublisherId", [&] { publishers = EvtHandle(EvtOpenPublisherEnum(nullptr, 0)); }, [&] {
             return OfBool(EvtNextPublisherId(publishers.get(), size / sizeof(wchar_t),
                                              reinterpret_cast<LPWSTR>(buffer.data()), &used));
         }, false},
        {"EvtGetChannelConfigProperty", nullptr, [&] {
             return OfBool(EvtGetChannelConfigProperty(config.get(), EvtChannelConfigAccess, 0, size, variants, &used));
         }},
        {"EvtGetLogInfo", nullptr, [&] {
             return OfBool(EvtGetLogInfo(log.get(), EvtLogNumberOfLogRecords, size, variants, &used));
         }},
        {"EvtClose", [&] { toClose = EvtHandle(EvtQuery(nullptr, L"Fault-Log", L"*", EvtQueryChannelPath)); },
         [&] { return OfBool(EvtClose(toClose.release())); }, false},
        {"EvtCancel", nullptr, [&] { return OfBool(EvtCancel(query.get())); }, false},
    };
    for (const Case& c : cases) Sweep(c);
}

}  // namespace
