// EvtGetEventInfo(EvtEventQueryIDs) of an event gives the Id of the Query
// element of the QueryList that selected it.
#include <gtest/gtest.h>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

std::vector<std::uint32_t> QueryIdsOf(EVT_HANDLE event) {
    DWORD used = 0;
    EvtGetEventInfo(event, EvtEventQueryIDs, 0, nullptr, &used);
    std::vector<std::uint8_t> buf(used ? used : 1);
    if (!EvtGetEventInfo(event, EvtEventQueryIDs, used, reinterpret_cast<EVT_VARIANT*>(buf.data()), &used)) return {};
    const auto* v = reinterpret_cast<const EVT_VARIANT*>(buf.data());
    return std::vector<std::uint32_t>(v->UInt32Arr, v->UInt32Arr + v->Count);
}

TEST(QueryIdsTest, EachEventCarriesTheIdOfTheQueryThatSelectedIt) {
    WriteNumberedLog(L"Query-Ids", 6, Utc(2024, 5, 1));
    // Ids 100..149 by event id: records 1..6 have event ids 100..105.
    struct Case {
        const wchar_t* query;
        std::vector<std::uint32_t> wantPerRecord;  // records 1..6, oldest first
    } cases[] = {
        {L"<QueryList><Query Id='7' Path='Query-Ids'><Select Path='Query-Ids'>*</Select></Query></QueryList>",
         {7, 7, 7, 7, 7, 7}},
        {L"<QueryList>"
         L"<Query Id='3' Path='Query-Ids'><Select Path='Query-Ids'>*[System[EventID&lt;=102]]</Select></Query>"
         L"<Query Id='9' Path='Query-Ids'><Select Path='Query-Ids'>*[System[EventID&gt;=103]]</Select></Query>"
         L"</QueryList>",
         {3, 3, 3, 9, 9, 9}},
        {L"<QueryList><Query Id='12' Path='Query-Ids'><Select Path='Query-Ids'>*</Select>"
         L"<Suppress Path='Query-Ids'>*[System[EventID=101]]</Suppress></Query>"
         L"<Query Id='4' Path='Query-Ids'><Select Path='Query-Ids'>*[System[EventID=101]]</Select></Query></QueryList>",
         {12, 4, 12, 12, 12, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.query)));
        EvtHandle q(EvtQuery(nullptr, nullptr, c.query, EvtQueryChannelPath));
        ASSERT_TRUE(q) << GetLastError();
        std::vector<EvtHandle> ev;
        ASSERT_EQ(NextEvents(q.get(), 16, ev), DWORD(0));
        ASSERT_EQ(ev.size(), c.wantPerRecord.size());
        for (std::size_t i = 0; i < ev.size(); ++i) {
            EXPECT_EQ(RecordIdOf(ev[i].get()), i + 1);
            EXPECT_EQ(QueryIdsOf(ev[i].get()), std::vector<std::uint32_t>{c.wantPerRecord[i]}) << "record " << i + 1;
        }
    }
}

}  // namespace
