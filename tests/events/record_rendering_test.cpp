// Rendering events read from the stand-in service into records: every field
// of the record from the event's system values.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "events/record_rendering.h"
#include "foundation/handles.h"
#include "tests/events/event_logs.h"
#include "tests/support/test_logs.h"

namespace {

using testsupport::UtcTime;

// Every event of the channel, oldest first, rendered on the calling thread.
RecordBatch RenderAll(const std::wstring& channel) {
    RecordBatch batch;
    EvtHandle query(EvtQuery(nullptr, channel.c_str(), L"*", EvtQueryChannelPath | EvtQueryForwardDirection));
    EXPECT_TRUE(query) << GetLastError();
    if (!query) return batch;
    EVT_HANDLE events[16];
    DWORD returned = 0;
    while (EvtNext(query.get(), 16, events, INFINITE, 0, &returned)) {
        for (DWORD i = 0; i < returned; ++i) {
            EvtHandle event(events[i]);
            RenderEventRecord(event.get(), batch);
        }
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    return batch;
}

TEST(RenderEventRecord, FillsEveryFieldFromTheSystemValues) {
    struct Case {
        std::u16string provider;
        uint16_t eventId;
        uint8_t level;
        uint64_t keywords;
        uint32_t processId;
        uint64_t time;
        // expected
        uint8_t shownLevel;
        const wchar_t* source;
        const wchar_t* date;  // Berlin local time
    };
    const Case cases[] = {
        {u"Microsoft-Windows-Kernel-General", 12, 4, 0x8000000000000000ull, 4, UtcTime(2024, 3, 1, 13, 5, 9), 4, L"General",
         L"01/03/2024 14:05:09"},
        {u"Microsoft-Windows-Security-Auditing", 4624, 0, 0x8020000000000000ull, 704, UtcTime(2024, 7, 1, 12, 0, 0), 6,
         L"Auditing", L"01/07/2024 14:00:00"},
        {u"Microsoft-Windows-Security-Auditing", 4625, 0, 0x8010000000000000ull, 704, UtcTime(2024, 3, 31, 1, 0, 0), 7,
         L"Auditing", L"31/03/2024 03:00:00"},
        // Names as long as the one before, each differing from it in one
        // place only (the last character, then the first): each is its own.
        {u"Microsoft-Windows-Security-Auditinh", 1, 4, 0, 8, UtcTime(2024, 3, 1, 13, 5, 9), 4, L"Auditinh",
         L"01/03/2024 14:05:09"},
        {u"Nicrosoft-Windows-Security-Auditinh", 2, 4, 0, 8, UtcTime(2024, 3, 1, 13, 5, 9), 4, L"Auditinh",
         L"01/03/2024 14:05:09"},
        {u"Microsoft-Windows-Security-Auditinh", 3, 4, 0, 8, UtcTime(2024, 3, 1, 13, 5, 9), 4, L"Auditinh",
         L"01/03/2024 14:05:09"},
        {u"Service Control Manager", 7036, 0, 0x0020000000000000ull, 0, UtcTime(2024, 10, 27, 0, 30, 0), 0,
         L"Service Control Manager", L"27/10/2024 02:30:00"},
        {u"Microsoft-Windows-Foo/Operational", 65535, 2, 0, 4294967295u, UtcTime(2024, 10, 27, 1, 30, 0), 2,
         L"Microsoft-Windows-Foo/Operational", L"27/10/2024 02:30:00"},
        {u"Ends-With-", 0, 1, 0, 1, UtcTime(2020, 1, 1, 0, 0, 0), 1, L"", L"01/01/2020 01:00:00"},
    };
    eventstest::AppendEvents("Fields", std::size(cases), [&](uint64_t i) {
        const Case& c = cases[i];
        auto e = eventstest::PlainEvent("Fields", i);
        e.providerName = c.provider;
        e.eventId = c.eventId;
        e.level = c.level;
        e.keywords = c.keywords;
        e.processId = c.processId;
        e.timeCreated = c.time;
        return e;
    });
    const RecordBatch batch = RenderAll(L"Fields");
    ASSERT_EQ(batch.size(), std::size(cases));
    for (size_t i = 0; i < batch.size(); ++i) {
        const Case& c = cases[i];
        const EventRecord& r = *batch[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.recordId, i + 1);
        EXPECT_EQ(r.eventId, c.eventId);
        EXPECT_EQ(r.level, c.shownLevel);
        EXPECT_EQ(r.keywords, c.keywords);
        EXPECT_EQ(r.processIdText, std::to_wstring(c.processId));
        EXPECT_EQ(std::wstring(r.providerName), std::wstring(c.provider.begin(), c.provider.end()));
        EXPECT_EQ(r.sourceName, c.source);
        EXPECT_EQ(r.dateTimeText, c.date);
    }
}

// An event without an Execution element (as classic events of older
// Windows are written; one real installer log has none in 348 of 351
// events) has no process id: its cell is empty, not "0", even when the
// buffer still holds the process id of the event rendered before it.
TEST(RenderEventRecord, MissingValuesAreEmptyNotLeftOversOrZero) {
    struct Case {
        bool legacy;
        uint32_t processId;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {false, 1234, L"1234"},
        {true, 0, L""},
        {false, 0, L"0"},
        {true, 0, L""},
        {false, 4294967295u, L"4294967295"},
        {true, 0, L""},
    };
    eventstest::AppendEvents("NoExecution", std::size(cases), [&](uint64_t i) {
        auto e = eventstest::PlainEvent("NoExecution", i);
        e.legacySystemLayout = cases[i].legacy;
        e.processId = cases[i].processId;
        e.timeCreated = UtcTime(2024, 3, 1, 13, 5, static_cast<int>(i));
        return e;
    });
    const RecordBatch batch = RenderAll(L"NoExecution");
    ASSERT_EQ(batch.size(), std::size(cases));
    for (size_t i = 0; i < batch.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(batch[i]->processIdText, cases[i].shown);
        // What the event does have is read as before.
        EXPECT_EQ(batch[i]->recordId, i + 1);
        EXPECT_EQ(batch[i]->eventId, 1000 + i);
        EXPECT_EQ(batch[i]->dateTimeText, L"01/03/2024 14:05:0" + std::to_wstring(i));
    }
}

TEST(RenderEventRecord, LongProviderNameIsCutTo127Characters) {
    const std::u16string longName(200, u'P');
    eventstest::AppendEvents("LongName", 1, [&](uint64_t i) {
        auto e = eventstest::PlainEvent("LongName", i);
        e.providerName = longName;
        return e;
    });
    const RecordBatch batch = RenderAll(L"LongName");
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(std::wstring(batch[0]->providerName), std::wstring(127, L'P'));
    // The source column keeps the whole name (no dash in it).
    EXPECT_EQ(batch[0]->sourceName, std::wstring(200, L'P'));
}

TEST(RenderEventRecord, SystemValuesLargerThanTheFirstBufferRenderAfterOneGrowth) {
    // A computer name of 3000 characters makes the system values exceed 4096
    // bytes; the events after it reuse the grown buffer.
    eventstest::AppendEvents("BigSystem", 3, [](uint64_t i) {
        auto e = eventstest::PlainEvent("BigSystem", i);
        if (i == 1) e.computer = std::u16string(3000, u'C');
        return e;
    });
    // On a fresh thread, so the buffer starts at its first size.
    RecordBatch batch;
    std::thread([&] { batch = RenderAll(L"BigSystem"); }).join();
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[1]->recordId, 2u);
    EXPECT_EQ(batch[2]->recordId, 3u);
}

TEST(RenderEventRecord, InvalidEventHandleFailsWithTheServiceError) {
    RecordBatch batch;
    try {
        RenderEventRecord(reinterpret_cast<EVT_HANDLE>(0x12345), batch);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "EvtRender failed: 6");  // ERROR_INVALID_HANDLE
    }
    EXPECT_TRUE(batch.empty());
}

TEST(RenderEventRecord, RecordsOutliveTheShortLivedThreadsThatRenderedThem) {
    // Each thread keeps the provider names it met and drops them when it
    // ends; the records it made keep theirs.  Many threads in a row, so that
    // memory freed at one thread's end is soon used again.
    eventstest::AppendEvents("ManyThreads", 120, [](uint64_t i) {
        auto e = eventstest::PlainEvent("ManyThreads", i);
        const std::string name = "Tarnwick-Threaded-" + std::to_string(i % 12);
        e.providerName = std::u16string(name.begin(), name.end());
        return e;
    });
    std::vector<RecordBatch> batches(40);
    for (size_t wave = 0; wave < batches.size(); wave += 8) {
        std::vector<std::thread> threads;
        for (size_t t = wave; t < wave + 8; ++t) threads.emplace_back([&, t] { batches[t] = RenderAll(L"ManyThreads"); });
        for (auto& thread : threads) thread.join();
    }
    for (const RecordBatch& batch : batches) {
        ASSERT_EQ(batch.size(), 120u);
        for (size_t i = 0; i < batch.size(); ++i) {
            const std::wstring suffix = std::to_wstring(i % 12);
            ASSERT_EQ(batch[i]->providerName, L"Tarnwick-Threaded-" + suffix) << i;
            ASSERT_EQ(batch[i]->sourceName, suffix) << i;
        }
        // One thread's records of a provider share its name.
        EXPECT_TRUE(batch[0]->providerName.SameCopyAs(batch[12]->providerName));
    }
}

}  // namespace
