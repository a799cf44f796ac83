// EvtSubscribe: arguments, the pull model's signal after an append of a
// matching event and not for a non-matching one, start at oldest, and the
// push model.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr DWORD kSentinel = 0xdeadbeef;
constexpr DWORD kWaitMs = Signal::kWaitMs;

const wchar_t* kOnlyA =
    L"<QueryList><Query Id='0' Path='Sub-Log'><Select Path='Sub-Log'>*[System[Provider[@Name=&quot;A&quot;]]]</Select></Query></QueryList>";

class SubscribeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<evtx::EventToWrite> e;
        for (int i = 0; i < 3; ++i) e.push_back(Event(L"Sub-Log", i % 2 ? L"B" : L"A", 1, Utc(2024, 3, 1, 0, i)));
        WriteLog(L"Sub-Log", e);
    }
    static void SetUpTestSuite() {
        WriteNumberedLog(L"Sub/Analytic", 1, Utc(2024, 3, 1));
        RegisterChannel({L"Sub/Analytic", L"Sub", 2, 0, L""});
        WriteNumberedLog(L"Sub-Locked", 1, Utc(2024, 3, 1));
        RegisterChannel({L"Sub-Locked", L"", 0, 1, L"O:BAG:SYD:(A;;0x1;;;SY)"});
    }
    static void AppendFrom(const wchar_t* provider, int minute) {
        AppendLog(L"Sub-Log", {Event(L"Sub-Log", provider, 2, Utc(2024, 3, 1, 1, minute))});
    }
};

DWORD WINAPI Ignore(EVT_SUBSCRIBE_NOTIFY_ACTION, PVOID, EVT_HANDLE) { return 0; }

TEST_F(SubscribeTest, ArgumentLadder) {
    Signal s;
    EvtHandle bm(EvtCreateBookmark(L"<BookmarkList><Bookmark Channel='Sub-Log' RecordId='1' IsCurrent='true'/></BookmarkList>"));
    struct Case {
        EVT_HANDLE session; HANDLE signal; const wchar_t* path; const wchar_t* query; EVT_HANDLE bookmark;
        EVT_SUBSCRIBE_CALLBACK cb; DWORD flags; DWORD error;
    };
    const Case cases[] = {
        {reinterpret_cast<EVT_HANDLE>(0x30), s.get(), L"Sub-Log", L"*", nullptr, nullptr, EvtSubscribeToFutureEvents, ERROR_INVALID_HANDLE},
        {nullptr, nullptr, L"Sub-Log", L"*", nullptr, nullptr, EvtSubscribeToFutureEvents, ERROR_INVALID_PARAMETER},
        {nullptr, s.get(), L"Sub-Log", L"*", nullptr, Ignore, EvtSubscribeToFutureEvents, ERROR_INVALID_PARAMETER},
        {nullptr, s.get(), L"Sub-Log", L"*", nullptr, nullptr, 0, ERROR_INVALID_PARAMETER},
        {nullptr, s.get(), L"Sub-Log", L"*", bm.get(), nullptr, EvtSubscribeToFutureEvents, ERROR_INVALID_PARAMETER},
        {nullptr, s.get(), L"Sub-Log", L"*", nullptr, nullptr, EvtSubscribeStartAfterBookmark, ERROR_INVALID_PARAMETER},
        {nullptr, s.get(), L"No-Such", L"*", nullptr, nullptr, EvtSubscribeToFutureEvents, 15007},
        {nullptr, s.get(), L"Sub/Analytic", L"*", nullptr, nullptr, EvtSubscribeToFutureEvents, 15009},
        {nullptr, s.get(), L"Sub-Locked", L"*", nullptr, nullptr, EvtSubscribeToFutureEvents, ERROR_ACCESS_DENIED},
        {nullptr, s.get(), L"Sub-Log", L"*[System[", nullptr, nullptr, EvtSubscribeToFutureEvents, 15001},
        {nullptr, s.get(), L"Sub-Log", L"*", nullptr, nullptr, EvtSubscribeToFutureEvents, 0},
        {nullptr, s.get(), nullptr, kOnlyA, nullptr, nullptr, EvtSubscribeToFutureEvents, 0},
        {nullptr, nullptr, L"Sub-Log", L"*", bm.get(), Ignore, EvtSubscribeStartAfterBookmark, 0},
    };
    int i = 0;
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        EvtHandle h(EvtSubscribe(c.session, c.signal, c.path, c.query, c.bookmark, nullptr, c.cb, c.flags));
        EXPECT_EQ(bool(h), c.error == 0) << i;
        EXPECT_EQ(GetLastError(), c.error) << i;
        ++i;
    }
}

TEST_F(SubscribeTest, SignalledAfterAnAppendAndNextReturnsTheEvent) {
    Signal s;
    EvtHandle sub(EvtSubscribe(nullptr, s.get(), L"Sub-Log", L"*", nullptr, nullptr, nullptr, EvtSubscribeToFutureEvents));
    ASSERT_TRUE(sub);
    // As the program does right after subscribing: nothing is waiting yet.
    std::vector<EvtHandle> ev;
    EXPECT_EQ(NextEvents(sub.get(), 16, ev), DWORD(ERROR_NO_MORE_ITEMS));
    EXPECT_FALSE(s.IsSet());

    AppendFrom(L"B", 1);
    ASSERT_TRUE(s.Wait());
    ASSERT_EQ(NextEvents(sub.get(), 16, ev), DWORD(0));
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(RecordIdOf(ev[0].get()), 4u);
    EXPECT_EQ(ProviderOf(ev[0].get()), L"B");
    ev.clear();
    EXPECT_EQ(NextEvents(sub.get(), 16, ev), DWORD(ERROR_NO_MORE_ITEMS));
}

TEST_F(SubscribeTest, NotSignalledForANonMatchingEvent) {
    Signal filtered;
    EvtHandle onlyA(EvtSubscribe(nullptr, filtered.get(), nullptr, kOnlyA, nullptr, nullptr, nullptr, EvtSubscribeToFutureEvents));
    Signal everything;
    EvtHandle all(EvtSubscribe(nullptr, everything.get(), L"Sub-Log", L"*", nullptr, nullptr, nullptr, EvtSubscribeToFutureEvents));
    ASSERT_TRUE(onlyA && all);

    AppendFrom(L"B", 2);
    // The unfiltered subscription has seen the append; the filtered one
    // looks at the same change on its own EvtNext.
    ASSERT_TRUE(everything.Wait());
    std::vector<EvtHandle> ev;
    EXPECT_EQ(NextEvents(onlyA.get(), 16, ev), DWORD(ERROR_NO_MORE_ITEMS));
    EXPECT_FALSE(filtered.IsSet());

    AppendFrom(L"A", 3);
    ASSERT_TRUE(filtered.Wait());
    ASSERT_EQ(NextEvents(onlyA.get(), 16, ev), DWORD(0));
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ProviderOf(ev[0].get()), L"A");
}

TEST_F(SubscribeTest, StartAtOldestDeliversWhatIsThere) {
    Signal s;
    EvtHandle sub(EvtSubscribe(nullptr, s.get(), nullptr, kOnlyA, nullptr, nullptr, nullptr, EvtSubscribeStartAtOldestRecord));
    ASSERT_TRUE(sub);
    EXPECT_TRUE(s.IsSet());
    EXPECT_EQ(DrainRecordIds(sub.get(), 16), (std::vector<std::uint64_t>{1, 3}));
}

struct Delivered {
    std::atomic<int> count{0};
    std::atomic<std::uint64_t> lastId{0};
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Delivered() { CloseHandle(done); }
};

DWORD WINAPI Collect(EVT_SUBSCRIBE_NOTIFY_ACTION action, PVOID context, EVT_HANDLE event) {
    auto* d = static_cast<Delivered*>(context);
    if (action == EvtSubscribeActionDeliver) {
        d->lastId = RecordIdOf(event);
        ++d->count;
        SetEvent(d->done);
    }
    return 0;
}

TEST_F(SubscribeTest, PushModelCallsBackPerEvent) {
    Delivered d;
    EvtHandle sub(EvtSubscribe(nullptr, nullptr, L"Sub-Log", L"*", nullptr, &d, Collect, EvtSubscribeToFutureEvents));
    ASSERT_TRUE(sub);
    AppendFrom(L"A", 4);
    ASSERT_EQ(WaitForSingleObject(d.done, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(d.count.load(), 1);
    EXPECT_EQ(d.lastId.load(), 4u);
}

// Many appends while the subscriber pulls: every new event arrives once,
// in order, none twice and none lost.
TEST_F(SubscribeTest, EveryAppendedEventArrivesOnce) {
    Signal s;
    EvtHandle sub(EvtSubscribe(nullptr, s.get(), L"Sub-Log", L"*", nullptr, nullptr, nullptr, EvtSubscribeToFutureEvents));
    ASSERT_TRUE(sub);
    std::vector<std::uint64_t> got;
    for (int i = 0; i < 60; ++i) {
        AppendFrom(i % 2 ? L"A" : L"B", 10 + i);
        if (i % 7 == 0) {
            auto ids = DrainRecordIds(sub.get(), 4);
            got.insert(got.end(), ids.begin(), ids.end());
        }
    }
    auto rest = DrainRecordIds(sub.get(), 16);
    got.insert(got.end(), rest.begin(), rest.end());
    std::vector<std::uint64_t> want;
    for (std::uint64_t id = 4; id < 64; ++id) want.push_back(id);
    EXPECT_EQ(got, want);
}

TEST_F(SubscribeTest, StartAfterBookmarkDeliversTheRest) {
    Delivered d;
    EvtHandle bm(EvtCreateBookmark(L"<BookmarkList><Bookmark Channel='Sub-Log' RecordId='2' IsCurrent='true'/></BookmarkList>"));
    EvtHandle sub(EvtSubscribe(nullptr, nullptr, L"Sub-Log", L"*", bm.get(), &d, Collect, EvtSubscribeStartAfterBookmark));
    ASSERT_TRUE(sub);
    ASSERT_EQ(WaitForSingleObject(d.done, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(d.count.load(), 1);
    EXPECT_EQ(d.lastId.load(), 3u);
}

}  // namespace
