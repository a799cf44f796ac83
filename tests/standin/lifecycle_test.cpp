// A result set used from two threads: closed, cancelled or given a timeout
// while another thread is inside EvtNext on it.  The query of most cases
// matches only the last event of a long log, so one EvtNext reads the whole
// log for it: a call that is surely still running when the other thread
// acts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr int kEvents = 60000;
constexpr wchar_t kLastOnly[] = L"*[System[EventID=7]]";

// `count` events with EventID 100, the last one with EventID 7.
void WriteLongScanLog(const std::wstring& channel, int count = kEvents) {
    std::vector<evtx::EventToWrite> events;
    for (int i = 0; i < count; ++i)
        events.push_back(Event(channel, L"Scan-Provider", std::uint16_t(i + 1 == count ? 7 : 100),
                               Utc(2024, 5, 1) + std::uint64_t(i) * 10000000ull));
    WriteLog(channel, events);
}

// One EvtNext on another thread; `started` is set just before the call.
struct NextInFlight {
    EVT_HANDLE query;
    DWORD timeout;
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    BOOL ok = FALSE;
    DWORD error = 0;
    EVT_HANDLE events[4] = {};
    DWORD got = 0;
    std::thread thread;

    explicit NextInFlight(EVT_HANDLE q, DWORD t = INFINITE) : query(q), timeout(t) {
        thread = std::thread([this] {
            started = true;
            ok = EvtNext(query, 4, events, timeout, 0, &got);
            error = ok ? 0 : GetLastError();
            returned = true;
        });
        while (!started) SwitchToThread();
    }
    void Join() { thread.join(); }
};

DWORD RenderError(EVT_HANDLE event) {
    EvtHandle ctx(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
    std::vector<std::uint8_t> buf(4096);
    DWORD used = 0, count = 0;
    if (EvtRender(ctx.get(), event, EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count)) return 0;
    return GetLastError();
}

// Nothing made from a closed result set works: the EvtNext in flight fails
// with ERROR_INVALID_HANDLE, or whatever it handed out was closed with it.
TEST(LifecycleTest, CloseDuringNextLeavesNothingUsable) {
    WriteLongScanLog(L"Close-In-Flight");
    int closedInFlight = 0;
    for (int round = 0; round < 6; ++round) {
        EVT_HANDLE q = EvtQuery(nullptr, L"Close-In-Flight", kLastOnly, EvtQueryChannelPath);
        ASSERT_TRUE(q);
        NextInFlight next(q);
        ASSERT_TRUE(EvtClose(q));
        if (!next.returned) ++closedInFlight;
        next.Join();
        if (next.ok) {
            for (DWORD i = 0; i < next.got; ++i) {
                EXPECT_EQ(RenderError(next.events[i]), DWORD(ERROR_INVALID_HANDLE)) << round;
                EXPECT_FALSE(EvtClose(next.events[i])) << round;
            }
        } else {
            EXPECT_EQ(next.error, DWORD(ERROR_INVALID_HANDLE)) << round;
        }
    }
    EXPECT_GT(closedInFlight, 0);
}

// EvtCancel: the call in flight returns ERROR_CANCELLED; so does every later
// call on the result set until it is closed.
TEST(LifecycleTest, CancelStopsTheCallInFlightAndEveryLaterOne) {
    WriteLongScanLog(L"Cancel-Log");
    EVT_HANDLE q = EvtQuery(nullptr, L"Cancel-Log", kLastOnly, EvtQueryChannelPath);
    ASSERT_TRUE(q);
    NextInFlight next(q);
    ASSERT_TRUE(EvtCancel(q));
    next.Join();
    EXPECT_FALSE(next.ok);
    EXPECT_EQ(next.error, DWORD(ERROR_CANCELLED));

    EVT_HANDLE ev[4];
    DWORD got = 0;
    EXPECT_FALSE(EvtNext(q, 4, ev, INFINITE, 0, &got));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANCELLED));
    EXPECT_FALSE(EvtSeek(q, 0, nullptr, 0, EvtSeekRelativeToFirst));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANCELLED));
    EXPECT_TRUE(EvtClose(q));
}

// A walk in small batches, cancelled from another thread after its first
// batch, ends with ERROR_CANCELLED instead of running to the end.
TEST(LifecycleTest, CancelEndsAWalkInBatches) {
    WriteLongScanLog(L"Cancel-Walk");
    EvtHandle q(EvtQuery(nullptr, L"Cancel-Walk", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    ASSERT_TRUE(q);
    std::atomic<bool> firstBatch{false};
    DWORD error = 0;
    int read = 0;
    std::thread walker([&] {
        for (;;) {
            EVT_HANDLE ev[10];
            DWORD got = 0;
            if (!EvtNext(q.get(), 10, ev, INFINITE, 0, &got)) {
                error = GetLastError();
                return;
            }
            for (DWORD i = 0; i < got; ++i) EvtClose(ev[i]);
            read += int(got);
            firstBatch = true;
        }
    });
    while (!firstBatch) SwitchToThread();
    ASSERT_TRUE(EvtCancel(q.get()));
    walker.join();
    EXPECT_EQ(error, DWORD(ERROR_CANCELLED));
    EXPECT_LT(read, kEvents);
}

// A pull subscription that was cancelled answers ERROR_CANCELLED.
TEST(LifecycleTest, CancelledSubscriptionAnswersCancelled) {
    WriteNumberedLog(L"Cancel-Sub", 50, Utc(2024, 5, 1));
    HANDLE signal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EvtHandle sub(EvtSubscribe(nullptr, signal, L"Cancel-Sub", L"*", nullptr, nullptr, nullptr,
                               EvtSubscribeStartAtOldestRecord));
    ASSERT_TRUE(sub);
    ASSERT_TRUE(EvtCancel(sub.get()));
    EVT_HANDLE ev[8];
    DWORD got = 0;
    EXPECT_FALSE(EvtNext(sub.get(), 8, ev, 0, 0, &got));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANCELLED));
    EXPECT_EQ(got, DWORD(0));
    sub.reset();
    CloseHandle(signal);
}

// EvtNext's timeout: a call that cannot finish within it gives
// ERROR_TIMEOUT, and the walk loses nothing by it.
TEST(LifecycleTest, NextGivesTimeoutAndLosesNothing) {
    WriteLongScanLog(L"Timeout-Log");
    EvtHandle q(EvtQuery(nullptr, L"Timeout-Log", kLastOnly, EvtQueryChannelPath));
    ASSERT_TRUE(q);
    EVT_HANDLE ev[1];
    DWORD got = 0;
    ASSERT_FALSE(EvtNext(q.get(), 1, ev, 1, 0, &got));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
    EXPECT_EQ(got, DWORD(0));
    // Short calls go on from where the last one stopped, to the one event.
    int timeouts = 1;
    while (!EvtNext(q.get(), 1, ev, 1, 0, &got)) {
        ASSERT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
        ++timeouts;
    }
    ASSERT_EQ(got, DWORD(1));
    EvtHandle last(ev[0]);
    EXPECT_EQ(RecordIdOf(last.get()), std::uint64_t(kEvents));
    EXPECT_GT(timeouts, 1);
    EXPECT_FALSE(EvtNext(q.get(), 1, ev, 1, 0, &got));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
}

// A second caller on the same result set waits no longer than its timeout
// behind a first caller's long call; the first still gets its event.
TEST(LifecycleTest, TimeoutBoundsTheWaitBehindAnotherCaller) {
    // A log long enough that its scan outlasts the pause below many times.
    constexpr int kBehindEvents = 4 * kEvents;
    WriteLongScanLog(L"Timeout-Behind", kBehindEvents);
    EvtHandle q(EvtQuery(nullptr, L"Timeout-Behind", kLastOnly, EvtQueryChannelPath));
    ASSERT_TRUE(q);
    NextInFlight first(q.get());
    // `started` is set just before the first call: give it time to be under
    // way, so that this call is the one that waits and not the one that
    // scans first.
    Sleep(5);
    EVT_HANDLE ev[1];
    DWORD got = 0;
    // (When the first call is over before this one begins, there is no
    // wait to bound; the case is then not tried.)
    bool firstRunning = !first.returned;
    BOOL ok = EvtNext(q.get(), 1, ev, 5, 0, &got);
    DWORD error = ok ? 0 : GetLastError();
    first.Join();
    if (firstRunning) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, DWORD(ERROR_TIMEOUT));
    }
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_EQ(first.got, DWORD(1));
    EvtHandle last(first.events[0]);
    EXPECT_EQ(RecordIdOf(last.get()), std::uint64_t(kBehindEvents));
}

}  // namespace
