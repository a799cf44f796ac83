// EvtQuery / EvtNext: directions, structured queries, the XPath subset, and
// the errors Windows gives for bad queries, missing, direct and protected
// channels and names that try to leave the log folder.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/standin/fixtures.h"
#include "tests/support/test_logs.h"

using namespace standin_test;

namespace {

constexpr DWORD kSentinel = 0xdeadbeef;
const std::uint64_t kBase = Utc(2024, 3, 1);        // first event of the time log
const std::uint64_t kSecond = 10000000ull;

std::vector<std::uint64_t> Ids(std::initializer_list<int> l) { return {l.begin(), l.end()}; }
std::vector<std::uint64_t> Range(int from, int to) {  // inclusive, either direction
    std::vector<std::uint64_t> v;
    if (from <= to) for (int i = from; i <= to; ++i) v.push_back(std::uint64_t(i));
    else for (int i = from; i >= to; --i) v.push_back(std::uint64_t(i));
    return v;
}

class QueryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Time-Log: 10 events one minute apart from 2024-03-01 00:00 UTC, ids 1..10.
        std::vector<evtx::EventToWrite> t;
        for (int i = 0; i < 10; ++i)
            t.push_back(Event(L"Time-Log", L"Clock", std::uint16_t(i + 1), kBase + std::uint64_t(i) * 60 * kSecond));
        WriteLog(L"Time-Log", t);

        // Mixed: providers, levels, keywords and data.
        std::vector<evtx::EventToWrite> m;
        auto add = [&](const wchar_t* provider, std::uint16_t id, std::uint8_t level, std::uint64_t kw,
                       std::vector<std::pair<std::wstring, std::wstring>> data = {}) {
            auto e = Event(L"Mixed", provider, id, kBase + m.size() * kSecond, level, data);
            e.keywords = kw;
            e.task = std::uint16_t(id % 7);
            e.processId = 1000 + std::uint32_t(m.size());
            m.push_back(e);
        };
        add(L"Alpha", 1, 4, 0x80000000000000ull, {{L"User", L"jdoe"}, {L"Count", L"5"}});   // 1
        add(L"Beta", 2, 2, 0x80000000000000ull, {{L"User", L"root"}});                       // 2
        add(L"alpha", 3, 3, 0x8020000000000000ull);                                           // 3
        add(L"Gamma \"Q\"", 4, 0, 0x8010000000000000ull, {{L"", L"classic value"}});          // 4
        add(L"Beta", 5, 1, 0);                                                                // 5
        WriteLog(L"Mixed", m);

        // Providers: 20 events, provider P0..P19.
        std::vector<evtx::EventToWrite> p;
        for (int i = 0; i < 20; ++i)
            p.push_back(Event(L"Providers", L"P" + std::to_wstring(i), 1, kBase + std::uint64_t(i) * kSecond));
        WriteLog(L"Providers", p);

        WriteNumberedLog(L"Direct/Analytic", 2, kBase);
        RegisterChannel({L"Direct/Analytic", L"Direct", 2, 1, L""});
        WriteNumberedLog(L"Direct/Debug", 2, kBase);
        RegisterChannel({L"Direct/Debug", L"Direct", 3, 0, L""});
        WriteNumberedLog(L"Guarded", 2, kBase);
        RegisterChannel({L"Guarded", L"", 0, 1, L"O:BAG:SYD:(A;;0x1;;;SY)"});
        WriteNumberedLog(L"Open-To-Admins", 2, kBase);
        RegisterChannel({L"Open-To-Admins", L"", 0, 1, L"O:BAG:SYD:(A;;0x7;;;BA)"});
    }

    static std::vector<std::uint64_t> Run(const wchar_t* path, const wchar_t* query, DWORD flags, DWORD* error = nullptr) {
        SetLastError(kSentinel);
        EvtHandle q(EvtQuery(nullptr, path, query, flags));
        if (error) *error = q ? 0 : GetLastError();
        if (!q) return {};
        EXPECT_EQ(GetLastError(), DWORD(0));
        return DrainRecordIds(q.get());
    }
};

TEST_F(QueryTest, ArgumentLadder) {
    struct Case { EVT_HANDLE session; const wchar_t* path; const wchar_t* query; DWORD flags; DWORD error; };
    const Case cases[] = {
        {reinterpret_cast<EVT_HANDLE>(0x10), L"Time-Log", L"*", EvtQueryChannelPath, ERROR_INVALID_HANDLE},
        {nullptr, L"Time-Log", L"*", EvtQueryChannelPath | EvtQueryFilePath, ERROR_INVALID_PARAMETER},
        {nullptr, L"Time-Log", L"*", EvtQueryChannelPath | EvtQueryForwardDirection | EvtQueryReverseDirection, ERROR_INVALID_PARAMETER},
        {nullptr, L"Time-Log", L"*", 0x4000, ERROR_INVALID_PARAMETER},
        {nullptr, nullptr, L"*[System[EventID=1]]", EvtQueryChannelPath, 15001},
        {nullptr, L"No-Such-Log", L"*", EvtQueryChannelPath, 15007},
        {nullptr, L"Time-Log", L"*", EvtQueryChannelPath, 0},
        {nullptr, L"Time-Log", nullptr, EvtQueryChannelPath | EvtQueryReverseDirection, 0},
    };
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        EvtHandle q(EvtQuery(c.session, c.path, c.query, c.flags));
        EXPECT_EQ(bool(q), c.error == 0) << "flags " << c.flags;
        EXPECT_EQ(GetLastError(), c.error) << "flags " << c.flags;
    }
}

TEST_F(QueryTest, ForwardOldestFirstReverseNewestFirst) {
    EXPECT_EQ(Run(L"Time-Log", L"*", EvtQueryChannelPath), Range(1, 10));
    EXPECT_EQ(Run(L"Time-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection), Range(10, 1));
    EXPECT_EQ(Run(L"time-log", nullptr, EvtQueryChannelPath | EvtQueryReverseDirection), Range(10, 1));
}

TEST_F(QueryTest, NextArgumentsAndBatches) {
    EvtHandle q(EvtQuery(nullptr, L"Time-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    ASSERT_TRUE(q);
    EVT_HANDLE events[4] = {};
    DWORD got = kSentinel;
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtNext(nullptr, 4, events, INFINITE, 0, &got));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(kSentinel);
    EXPECT_FALSE(EvtNext(q.get(), 4, events, INFINITE, 1, &got));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(got, DWORD(0));

    std::vector<DWORD> batches;
    for (;;) {
        SetLastError(kSentinel);
        if (!EvtNext(q.get(), 4, events, INFINITE, 0, &got)) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
            EXPECT_EQ(got, DWORD(0));
            break;
        }
        EXPECT_EQ(GetLastError(), DWORD(0));
        batches.push_back(got);
        for (DWORD i = 0; i < got; ++i) EXPECT_TRUE(EvtClose(events[i]));
    }
    EXPECT_EQ(batches, (std::vector<DWORD>{4, 4, 2}));
}

// The program's own filter texts: inclusive lower and exclusive upper bound.
TEST_F(QueryTest, TimeRangeInclusiveLowerExclusiveUpper) {
    const wchar_t* q =
        L"<QueryList><Query Id='0' Path='Time-Log'><Select Path='Time-Log'>*[System[TimeCreated[@SystemTime&gt;=&apos;"
        L"2024-03-01T00:02:00.000Z&apos; and @SystemTime&lt;&apos;2024-03-01T00:05:00.000Z&apos;]]]</Select></Query></QueryList>";
    EXPECT_EQ(Run(nullptr, q, EvtQueryChannelPath | EvtQueryReverseDirection), Ids({5, 4, 3}));
    const wchar_t* onlyTo =
        L"<QueryList><Query Id='0' Path='Time-Log'><Select Path='Time-Log'>*[System[TimeCreated[@SystemTime&lt;&apos;"
        L"2024-03-01T00:01:00.000Z&apos;]]]</Select></Query></QueryList>";
    EXPECT_EQ(Run(nullptr, onlyTo, EvtQueryChannelPath), Ids({1}));
}

TEST_F(QueryTest, SeventeenProvidersInTwoSelects) {
    std::wstring q = L"<QueryList><Query Id='0' Path='Providers'>";
    auto select = [&](int from, int to) {
        q += L"<Select Path='Providers'>*[System[Provider[";
        for (int i = from; i <= to; ++i) {
            if (i > from) q += L" or ";
            q += L"@Name=&quot;P" + std::to_wstring(i) + L"&quot;";
        }
        q += L"]]]</Select>";
    };
    select(0, 15);
    select(16, 16);
    q += L"</Query></QueryList>";
    EXPECT_EQ(Run(nullptr, q.c_str(), EvtQueryChannelPath | EvtQueryReverseDirection), Range(17, 1));
}

TEST_F(QueryTest, XPathSubset) {
    struct Case { const wchar_t* xpath; std::vector<std::uint64_t> ids; };
    const Case cases[] = {
        {L"*", Range(1, 5)},
        {L"Event[System[EventID=2]]", Ids({2})},
        {L"*[System[Provider[@Name='Alpha']]]", Ids({1, 3})},                 // names ignore case
        {L"*[System[Provider[@Name='Gamma \"Q\"']]]", Ids({4})},
        {L"*[System[(Level=1 or Level=2)]]", Ids({2, 5})},
        {L"*[System[Level<=3 and Level!=0]]", Ids({2, 3, 5})},
        {L"*[System[Level>3]]", Ids({1})},
        {L"*[System[Task=3]]", Ids({3})},
        {L"*[System[Opcode=0]]", Range(1, 5)},
        {L"*[System[band(Keywords,36028797018963968)]]", Ids({1, 2})},       // 0x80000000000000
        {L"*[System[band(Keywords,0x20000000000000)]]", Ids({3})},
        {L"*[System[EventRecordID>=4]]", Ids({4, 5})},
        {L"*[System[Execution[@ProcessID=1002]]]", Ids({3})},
        {L"*[System[Computer='testhost']]", Range(1, 5)},
        {L"*[System[TimeCreated[@SystemTime='2024-03-01T00:00:01.000Z']]]", Ids({2})},
        {L"*[System[TimeCreated[@SystemTime!='2024-03-01T00:00:01Z']]]", Ids({1, 3, 4, 5})},
        {L"*[System[TimeCreated[timediff(@SystemTime) <= 86400000]]]", {}},
        {L"*[System[TimeCreated[timediff(@SystemTime) > 86400000]]]", Range(1, 5)},
        {L"*[EventData[Data[@Name='User']='jdoe']]", Ids({1})},
        {L"*[EventData[Data='classic value']]", Ids({4})},
        {L"*[EventData[Data[@Name='Count']>3]]", Ids({1})},
        {L"*[System[not(Provider[@Name='Beta'])]]", Ids({1, 3, 4})},
        {L"*[System[EventID=1] and EventData[Data[@Name='User']='jdoe']]", Ids({1})},
        {L"*[System[EventID=1]] or *[System[EventID=5]]", Ids({1, 5})},
        {L"*[System/EventID=2]", Ids({2})},
    };
    for (const Case& c : cases) {
        DWORD error = kSentinel;
        auto got = Run(L"Mixed", c.xpath, EvtQueryChannelPath, &error);
        EXPECT_EQ(error, DWORD(0)) << c.xpath;
        EXPECT_EQ(got, c.ids) << c.xpath;
    }
}

// A real Security log whose first event (a log cleared) holds UserData and
// the others EventData: the same account in both, so a filter that mixed up
// the two kinds of items would find the wrong events.
TEST_F(QueryTest, UserDataAndEventDataItemsAreTheirOwn) {
    const std::wstring path =
        testsupport::SamplesFolder() + L"attack\\Lateral_Movement_remote_task_update_4624_4702_same_logonid.evtx";
    const wchar_t* sid = L"S-1-5-21-308926384-506822093-3341789130-1106";
    struct Case { std::wstring xpath; std::vector<std::uint64_t> ids; };
    const Case cases[] = {
        {std::wstring(L"*[UserData/*/SubjectUserSid='") + sid + L"']", Ids({2171289})},
        {std::wstring(L"*[EventData[Data[@Name='SubjectUserSid']='") + sid + L"']]", Ids({2171293})},
        {L"*[UserData/*[SubjectUserName='a-jbrown' and SubjectLogonId='0x38a14']]", Ids({2171289})},
        {L"*[UserData/*/SubjectDomainName='3B']", Ids({2171289})},
        {L"*[EventData[Data[@Name='SubjectUserName']='a-jbrown']]", Ids({2171293})},
        {L"*[EventData[Data='a-jbrown']]", Range(2171290, 2171293)},
        {L"*[EventData[Data[@Name='TargetUserName']='01566S-WIN16-IR$']]", Range(2171294, 2171296)},
        // The sections themselves: only the events that have them.
        {L"*[UserData]", Ids({2171289})},
        {L"*[EventData]", Range(2171290, 2171296)},
        {L"*[UserData and EventData]", {}},
        {L"*[UserData or EventData]", Range(2171289, 2171296)},
        {L"Event[UserData]", Ids({2171289})},
    };
    for (const Case& c : cases) {
        DWORD error = kSentinel;
        auto got = Run(path.c_str(), c.xpath.c_str(), EvtQueryFilePath, &error);
        EXPECT_EQ(error, DWORD(0)) << c.xpath;
        EXPECT_EQ(got, c.ids) << c.xpath;
    }
}

TEST_F(QueryTest, QueriesOutsideTheSubsetAreRefused) {
    const wchar_t* cases[] = {
        L"*[System[EventID=",
        L"*[System[EventID=1]",
        L"System[EventID=1]",
        L"*[System[EventID=1]]]",
        L"//Event",
        L"*[System[count(EventID)=1]]",
        L"*[System[EventID=1]] garbage",
        L"*[System['abc']]",
        L"<QueryList><Query Id='0'><Select Path='Mixed'>*[</Select></Query></QueryList>",
        L"<QueryList><Query Id='0' Path='Mixed'><Suppress Path='Mixed'>*</Suppress></Query></QueryList>",
        L"<QueryList><Query Id='0' Path='Mixed'><Select Path='Mixed'>*",
        L"<QueryList><Query Id='0' Path='Mixed'><Select Path='Mixed'>*[System[Level<3]]</Select></Query></QueryList>",
        L"<Other/>",
    };
    for (const wchar_t* q : cases) {
        SetLastError(kSentinel);
        EvtHandle h(EvtQuery(nullptr, L"Mixed", q, EvtQueryChannelPath));
        EXPECT_FALSE(h) << q;
        EXPECT_EQ(GetLastError(), DWORD(15001)) << q;
    }
}

// Hostile query texts: nesting far beyond any real query, in the XPath and
// in the XML around it, is refused rather than followed down the stack.
TEST_F(QueryTest, DeepNestingIsRefused) {
    std::wstring parens = L"*[System[" + std::wstring(20000, L'(') + L"Level=1" + std::wstring(20000, L')') + L"]]";
    std::wstring predicates;
    for (int i = 0; i < 5000; ++i) predicates += L"*[";
    predicates += L"Level=1";
    predicates += std::wstring(5000, L']');
    std::wstring xml = L"<QueryList>";
    for (int i = 0; i < 5000; ++i) xml += L"<Query>";
    const std::wstring* texts[] = {&parens, &predicates, &xml};
    for (const std::wstring* t : texts) {
        SetLastError(kSentinel);
        EvtHandle h(EvtQuery(nullptr, L"Mixed", t->c_str(), EvtQueryChannelPath));
        EXPECT_FALSE(h);
        EXPECT_EQ(GetLastError(), DWORD(15001));
    }
    // Nesting of a sensible depth is fine.
    std::wstring ok = L"*[System[" + std::wstring(10, L'(') + L"EventID=2" + std::wstring(10, L')') + L"]]";
    EXPECT_EQ(Run(L"Mixed", ok.c_str(), EvtQueryChannelPath), Ids({2}));
}

// Hostile query texts: flat chains of hundreds of thousands of terms, with
// no nesting at all, never reach the stack.  Every event is tested against
// every term, so a filter has at most 256 terms and a query 2048 (Windows
// documents 32 expressions per filter); longer chains are refused with
// 15001, in queries and in subscriptions alike.
TEST_F(QueryTest, LongFlatChainsAreEvaluatedUpToTheTermLimitAndRefusedBeyond) {
    auto chain = [](const wchar_t* head, const wchar_t* term, int count, const wchar_t* tail) {
        std::wstring s = head;
        s.reserve(s.size() + std::size_t(count) * wcslen(term) + wcslen(tail));
        for (int i = 0; i < count; ++i) s += term;
        return s + tail;
    };
    auto selects = [&](int count, int terms) {
        std::wstring q = L"<QueryList><Query Id='0' Path='Mixed'>";
        for (int i = 0; i < count; ++i)
            q += L"<Select>" + chain(L"*[System[EventID=5", L" or EventID=5", terms - 1, L"]]") + L"</Select>";
        return q + L"</Query></QueryList>";
    };
    // Terms: every comparison and test, the paths "*" and "System" of
    // "*[System[...]]" among them.
    struct Case { std::wstring query; DWORD error; std::vector<std::uint64_t> ids; };
    const Case cases[] = {
        {chain(L"*", L" or *", 255, L""), 0, Range(1, 5)},
        {chain(L"*", L" or *", 256, L""), 15001, {}},
        {chain(L"*", L" or *", 10000, L""), 15001, {}},
        {chain(L"*", L" or *", 200000, L""), 15001, {}},
        {chain(L"*", L" and *", 200000, L""), 15001, {}},
        {chain(L"*[System[EventID=9", L" or EventID=9", 251, L" or EventID=3]]"), 0, Ids({3})},
        {chain(L"*[System[EventID>0", L" and EventID>0", 251, L" and EventID<3]]"), 0, Ids({1, 2})},
        {chain(L"*[System[(EventID=4", L" or EventID=4", 200, L") and (Level=0 or Level=9)]]"), 0, Ids({4})},
        {chain(L"*[System[not(EventID=2", L" or EventID=2", 250, L")]]"), 0, Ids({1, 3, 4, 5})},
        {chain(L"*[System[EventID=1", L" or EventID=1", 15000, L"]]"), 15001, {}},
        {chain(L"*[System[EventID=1", L" or EventID=1", 200000, L"]]"), 15001, {}},
        {chain(L"*[System", L"[Level>=0]", 100000, L"]"), 15001, {}},
        {chain(L"*[System", L"[1]", 100000, L"]"), 15001, {}},
        {selects(8, 250), 0, Ids({5})},
        {selects(9, 250), 15001, {}},
        {selects(1, 200000), 15001, {}},
    };
    for (const Case& c : cases) {
        DWORD error = kSentinel;
        auto ids = Run(L"Mixed", c.query.c_str(), EvtQueryChannelPath, &error);
        EXPECT_EQ(error, c.error) << c.query.size() << " characters: " << c.query.substr(0, 40);
        EXPECT_EQ(ids, c.ids) << c.query.substr(0, 40);
        HANDLE signal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetLastError(kSentinel);
        EvtHandle sub(EvtSubscribe(nullptr, signal, L"Mixed", c.query.c_str(), nullptr, nullptr, nullptr,
                                   EvtSubscribeToFutureEvents));
        EXPECT_EQ(sub ? DWORD(0) : GetLastError(), c.error) << c.query.substr(0, 40);
        sub.reset();
        CloseHandle(signal);
    }
}

// Query lists whose elements carry tens of thousands of attributes are
// refused at once rather than compared attribute by attribute; a handful of
// unknown attributes is fine.
TEST_F(QueryTest, ElementsWithThousandsOfAttributesAreRefused) {
    auto queryList = [](int attributes) {
        std::wstring q = L"<QueryList";
        for (int i = 0; i < attributes; ++i) q += L" a" + std::to_wstring(i) + L"=''";
        return q + L"><Query Id='0' Path='Mixed'><Select>*[System[EventID=2]]</Select></Query></QueryList>";
    };
    DWORD error = kSentinel;
    Run(nullptr, queryList(50000).c_str(), EvtQueryChannelPath, &error);
    EXPECT_EQ(error, DWORD(15001));
    EXPECT_EQ(Run(nullptr, queryList(3).c_str(), EvtQueryChannelPath, &error), Ids({2}));
    EXPECT_EQ(error, DWORD(0));
}

// Texts put together from query tokens at random (fixed seed): each is
// either accepted or refused with 15001, and none takes the service down.
TEST_F(QueryTest, TokenSoupIsAcceptedOrRefused) {
    const wchar_t* tokens[] = {L"*", L"Event", L"System", L"EventData", L"Data", L"[", L"]", L"(", L")", L"@Name",
                               L"=", L"!=", L"<", L">=", L"and", L"or", L"not(", L"band(", L"timediff(", L",",
                               L"'x'", L"\"", L"1", L"0x10", L"/", L"Level", L"Provider", L" ", L"&lt;", L"<Select>",
                               L"</Select>", L"<QueryList>", L"<Query Path='Mixed'>"};
    std::uint32_t seed = 12345;
    auto next = [&] { seed = seed * 1103515245u + 12345u; return (seed >> 16) & 0x7fff; };
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        std::wstring q;
        int n = 1 + int(next() % 14);
        for (int k = 0; k < n; ++k) q += tokens[next() % (sizeof(tokens) / sizeof(tokens[0]))];
        SetLastError(kSentinel);
        EvtHandle h(EvtQuery(nullptr, L"Mixed", q.c_str(), EvtQueryChannelPath));
        if (h) {
            ++accepted;
            DrainRecordIds(h.get());
        } else {
            EXPECT_EQ(GetLastError(), DWORD(15001)) << testing::PrintToString(q);
        }
    }
    EXPECT_GT(accepted, 0);
}

TEST_F(QueryTest, SuppressWinsOverSelect) {
    const wchar_t* q =
        L"<QueryList><Query Id='0' Path='Mixed'><Select>*</Select>"
        L"<Suppress Path='Mixed'>*[System[Provider[@Name='Beta']]]</Suppress></Query></QueryList>";
    EXPECT_EQ(Run(nullptr, q, EvtQueryChannelPath), Ids({1, 3, 4}));
}

TEST_F(QueryTest, SeveralChannelsMergeByTime) {
    const wchar_t* q =
        L"<QueryList><Query Id='0'><Select Path='Mixed'>*[System[EventID=1]]</Select></Query>"
        L"<Query Id='1'><Select Path='Time-Log'>*[System[EventID=2]]</Select></Query></QueryList>";
    // Mixed #1 at 00:00:00, Time-Log #2 at 00:01:00.
    EXPECT_EQ(Run(nullptr, q, EvtQueryChannelPath), Ids({1, 2}));
    EXPECT_EQ(Run(nullptr, q, EvtQueryChannelPath | EvtQueryReverseDirection), Ids({2, 1}));
}

TEST_F(QueryTest, ChannelErrors) {
    struct Case { const wchar_t* path; const wchar_t* query; DWORD error; };
    const Case cases[] = {
        {L"Direct/Analytic", L"*", 15022},   // enabled Analytic channel
        {L"Direct/Debug", L"*", 0},          // a disabled Debug channel can be read
        {L"Guarded", L"*", ERROR_ACCESS_DENIED},
        {L"Open-To-Admins", L"*", 0},
        {nullptr, L"<QueryList><Query Id='0' Path='Guarded'><Select>*</Select></Query></QueryList>", ERROR_ACCESS_DENIED},
        {nullptr, L"<QueryList><Query Id='0' Path='Nowhere'><Select>*</Select></Query></QueryList>", 15007},
    };
    for (const Case& c : cases) {
        DWORD error = kSentinel;
        Run(c.path, c.query, EvtQueryChannelPath, &error);
        EXPECT_EQ(error, c.error) << (c.path ? c.path : c.query);
    }
}

// Analytic and Debug channels are read oldest first only, and only results
// from Admin and Operational channels (or files) can be seeked: a newest-first
// query of a (disabled) Debug channel and any seek in its results are not
// supported.  Other channels read and seek either way.
TEST_F(QueryTest, DirectChannelsReadForwardOnlyWithoutSeeking) {
    EXPECT_EQ(Run(L"Direct/Debug", L"*", EvtQueryChannelPath), Range(1, 2));
    struct Case { const wchar_t* path; DWORD flags; DWORD query; DWORD seek; };
    const Case cases[] = {
        {L"Direct/Debug", EvtQueryChannelPath, 0, ERROR_NOT_SUPPORTED},
        {L"Direct/Debug", EvtQueryChannelPath | EvtQueryForwardDirection, 0, ERROR_NOT_SUPPORTED},
        {L"Direct/Debug", EvtQueryChannelPath | EvtQueryReverseDirection, ERROR_NOT_SUPPORTED, 0},
        {L"Time-Log", EvtQueryChannelPath, 0, 0},
        {L"Time-Log", EvtQueryChannelPath | EvtQueryReverseDirection, 0, 0},
        {L"C:\\windows\\system32\\winevt\\Logs\\Direct%4Debug.evtx", EvtQueryFilePath | EvtQueryReverseDirection, 0, 0},
    };
    EvtHandle bookmark(EvtCreateBookmark(BookmarkXml(L"Direct/Debug", 1).c_str()));
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        EvtHandle q(EvtQuery(nullptr, c.path, L"*", c.flags));
        EXPECT_EQ(q ? DWORD(0) : GetLastError(), c.query) << c.path << " " << c.flags;
        if (!q) continue;
        for (DWORD origin : {DWORD(EvtSeekRelativeToFirst), DWORD(EvtSeekRelativeToLast), DWORD(EvtSeekRelativeToCurrent)}) {
            SetLastError(kSentinel);
            BOOL ok = EvtSeek(q.get(), 0, nullptr, 0, origin);
            EXPECT_EQ(ok ? DWORD(0) : GetLastError(), c.seek) << c.path << " origin " << origin;
        }
        if (c.seek) {
            SetLastError(kSentinel);
            EXPECT_FALSE(EvtSeek(q.get(), 0, bookmark.get(), 0, EvtSeekRelativeToBookmark | EvtSeekStrict));
            EXPECT_EQ(GetLastError(), c.seek);
            // The results still read, oldest first.
            EXPECT_EQ(DrainRecordIds(q.get()), Range(1, 2));
        }
    }
    // Several channels, one of them direct, newest first: the direct one is
    // refused, and tolerated the others are read.
    const wchar_t* both =
        L"<QueryList><Query Id='0'><Select Path='Direct/Debug'>*</Select></Query>"
        L"<Query Id='1'><Select Path='Time-Log'>*[System[EventID=3]]</Select></Query></QueryList>";
    DWORD error = kSentinel;
    Run(nullptr, both, EvtQueryChannelPath | EvtQueryReverseDirection, &error);
    EXPECT_EQ(error, DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(Run(nullptr, both, EvtQueryChannelPath | EvtQueryReverseDirection | EvtQueryTolerateQueryErrors), Ids({3}));
}

// A log file the OS will not open for us (here: held open exclusively by
// another handle) is access denied, as on Windows.
TEST_F(QueryTest, FileTheSystemRefusesIsAccessDenied) {
    WriteNumberedLog(L"Held-Log", 3, kBase);
    HANDLE held = CreateFileW(LogPath(L"Held-Log").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    DWORD error = kSentinel;
    Run(L"Held-Log", L"*", EvtQueryChannelPath, &error);
    EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(held);
    EXPECT_EQ(Run(L"Held-Log", L"*", EvtQueryChannelPath, &error), Range(1, 3));
    EXPECT_EQ(error, DWORD(0));
}

// Names that would reach files outside the log folder are only looked up
// among the channels found, so they are unknown channels.
TEST_F(QueryTest, PathEscapesAreUnknownChannels) {
    // A real file next to the log folder that an escape would reach.
    WriteNumberedLog(L"..\\Outside", 1, kBase);
    const wchar_t* names[] = {
        L"..\\Outside", L"../Outside", L"..%4Outside", L"C:\\windows\\system32\\winevt\\Logs\\Time-Log.evtx",
        L"\\\\?\\C:\\windows\\win.ini", L"Time-Log.evtx", L"Time-Log\\..\\Time-Log", L"*", L"Time-Log?",
    };
    for (const wchar_t* n : names) {
        DWORD error = kSentinel;
        Run(n, L"*", EvtQueryChannelPath, &error);
        EXPECT_EQ(error, DWORD(15007)) << n;
        SetLastError(kSentinel);
        EvtHandle log(EvtOpenLog(nullptr, n, EvtOpenChannelPath));
        EXPECT_FALSE(log) << n;
        EXPECT_EQ(GetLastError(), DWORD(15007)) << n;
        std::wstring q = std::wstring(L"<QueryList><Query Id='0' Path='") + n + L"'><Select>*</Select></Query></QueryList>";
        Run(nullptr, q.c_str(), EvtQueryChannelPath, &error);
        EXPECT_EQ(error, DWORD(15007)) << q;
    }
}

// Device names open a device in every folder, and a file lookup may answer
// with another file than the one named (C.evtx for "CONIN$", CO.evtx for
// "CONOUT$" once a lookup strips the name): none of these is a channel.
TEST_F(QueryTest, DeviceNamesAreUnknownChannels) {
    // The files a stripped or truncated device name would reach.
    for (const wchar_t* alias : {L"C", L"CO", L"CONIN", L"CONOUT"}) WriteNumberedLog(alias, 1, kBase);
    const wchar_t* names[] = {
        L"CON", L"con", L"PRN", L"AUX", L"NUL", L"COM1", L"COM9", L"LPT1", L"LPT9", L"CONIN$", L"CONOUT$",
        L"conin$", L"CON.evtx", L"NUL.txt", L"COM1.log", L"LPT3.x.y", L"AUX ", L"CON .evtx", L"COM\u00b9",
    };
    for (const wchar_t* n : names) {
        DWORD error = kSentinel;
        Run(n, L"*", EvtQueryChannelPath, &error);
        EXPECT_EQ(error, DWORD(15007)) << n;
        SetLastError(kSentinel);
        EvtHandle log(EvtOpenLog(nullptr, n, EvtOpenChannelPath));
        EXPECT_FALSE(log) << n;
        EXPECT_EQ(GetLastError(), DWORD(15007)) << n;
        SetLastError(kSentinel);
        EvtHandle config(EvtOpenChannelConfig(nullptr, n, 0));
        EXPECT_FALSE(config) << n;
        EXPECT_EQ(GetLastError(), DWORD(15007)) << n;
        std::wstring q = std::wstring(L"<QueryList><Query Id='0' Path='") + n + L"'><Select>*</Select></Query></QueryList>";
        Run(nullptr, q.c_str(), EvtQueryChannelPath, &error);
        EXPECT_EQ(error, DWORD(15007)) << q;
    }
    // Names that merely start like a device are ordinary channels.
    for (const wchar_t* n : {L"C", L"CO", L"CONIN", L"CONOUT"}) EXPECT_EQ(Run(n, L"*", EvtQueryChannelPath), Ids({1})) << n;
    WriteNumberedLog(L"CONSOLE-Log", 2, kBase);
    EXPECT_EQ(Run(L"CONSOLE-Log", L"*", EvtQueryChannelPath), Range(1, 2));
}

// The short (8.3) name of a log file finds that file in a folder lookup; as
// a channel name it is not the channel.
TEST_F(QueryTest, ShortFileNamesAreUnknownChannels) {
    WriteNumberedLog(L"Rather-Long-Channel-Name-For-Short-Names", 1, kBase);
    wchar_t shortPath[MAX_PATH] = {};
    DWORD n = GetShortPathNameW(LogPath(L"Rather-Long-Channel-Name-For-Short-Names").c_str(), shortPath, MAX_PATH);
    ASSERT_GT(n, 0u);
    std::wstring file = shortPath;
    file = file.substr(file.rfind(L'\\') + 1);
    std::wstring stem = file.substr(0, file.rfind(L'.'));
    if (_wcsicmp(file.c_str(), L"Rather-Long-Channel-Name-For-Short-Names.evtx") == 0)
        GTEST_SKIP() << "this file system keeps no short names";
    for (const std::wstring& name : {stem, file, stem + L"*"}) {
        DWORD error = kSentinel;
        Run(name.c_str(), L"*", EvtQueryChannelPath, &error);
        EXPECT_EQ(error, DWORD(15007)) << name;
    }
}

TEST_F(QueryTest, QueryInfoNamesPathsAndStatuses) {
    const wchar_t* q =
        L"<QueryList><Query Id='0'><Select Path='Mixed'>*</Select></Query>"
        L"<Query Id='1'><Select Path='Nowhere'>*</Select></Query></QueryList>";
    SetLastError(kSentinel);
    EvtHandle h(EvtQuery(nullptr, nullptr, q, EvtQueryChannelPath));
    EXPECT_FALSE(h);
    EXPECT_EQ(GetLastError(), DWORD(15007));
    h = EvtHandle(EvtQuery(nullptr, nullptr, q, EvtQueryChannelPath | EvtQueryTolerateQueryErrors));
    ASSERT_TRUE(h);
    DWORD used = 0;
    EXPECT_FALSE(EvtGetQueryInfo(h.get(), EvtQueryStatuses, 0, nullptr, &used));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<std::uint8_t> buf(used);
    auto* v = reinterpret_cast<PEVT_VARIANT>(buf.data());
    ASSERT_TRUE(EvtGetQueryInfo(h.get(), EvtQueryStatuses, used, v, &used));
    ASSERT_EQ(v->Count, DWORD(2));
    EXPECT_EQ(v->UInt32Arr[0], 0u);
    EXPECT_EQ(v->UInt32Arr[1], 15007u);
    EXPECT_EQ(DrainRecordIds(h.get()), Range(1, 5));
}

}  // namespace
