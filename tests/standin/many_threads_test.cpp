// Sixteen threads mixing EvtQuery, EvtSeek, EvtNext, EvtRender,
// EvtFormatMessage, EvtCancel and EvtClose on one log, cancelling and
// closing each other's queries while they are walked.  Every call ends
// (the threads are joined), every walk lists its events in order with
// none missing, and the only failures are those the mix asks for: a query
// cancelled (ERROR_CANCELLED) or closed (ERROR_INVALID_HANDLE) by another
// thread.  (bench/standin/threads_probe.cpp is the long run with 64
// threads on a large log, with the figures.)
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "tests/standin/fixtures.h"
#include "tests/support/test_logs.h"

using namespace standin_test;

namespace {

constexpr int kThreads = 16;
constexpr int kEvents = 30000;
constexpr int kWalksPerThread = 12;
constexpr std::size_t kShared = 32;
// Messages read the events' data: threads reading one run's event data at
// once.
constexpr bool kFormatMessages = true;

struct Outcome {
    std::atomic<int> walks{0}, completeWalks{0}, interrupted{0};
    std::atomic<int> wrongOrder{0}, wrongCount{0}, unexpected{0};
    std::atomic<std::uint64_t> rendered{0};
};

std::atomic<EVT_HANDLE> shared[kShared];

bool Interruption(DWORD e) { return e == ERROR_CANCELLED || e == ERROR_INVALID_HANDLE; }

void Mix(unsigned seed, Outcome& out) {
    std::mt19937 rng(seed);
    EvtHandle ctx(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
    EvtHandle pub(EvtOpenPublisherMetadata(nullptr, L"Tarnwick-Test-Alpha", nullptr, 0, 0));
    std::vector<std::uint8_t> buf(8192);
    std::vector<wchar_t> text(8192);
    for (int w = 0; w < kWalksPerThread; ++w) {
        const bool reverse = rng() & 1;
        const bool filtered = rng() % 3 == 0;  // EventID 4624: every 6th event, from the 5th
        const int step = filtered ? 6 : 1;
        const int expected = filtered ? kEvents / 6 : kEvents;
        const bool toTheEnd = rng() % 6 == 0;
        EVT_HANDLE q = EvtQuery(nullptr, L"Many-Threads", filtered ? L"*[System[EventID=4624]]" : L"*",
                                EvtQueryChannelPath | (reverse ? EvtQueryReverseDirection : EvtQueryForwardDirection));
        if (!q) { ++out.unexpected; continue; }
        ++out.walks;
        shared[rng() % kShared].store(q);
        std::uint64_t prev = 0;
        int read = 0;
        DWORD end = 0;
        while (toTheEnd || read < 2000) {
            unsigned pick = rng() % 100;
            if (pick < 3) {
                if (EVT_HANDLE other = shared[rng() % kShared].load()) EvtCancel(other);
            } else if (pick < 5) {
                if (EVT_HANDLE other = shared[rng() % kShared].exchange(nullptr)) EvtClose(other);
            }
            EVT_HANDLE ev[64];
            DWORD got = 0;
            if (!EvtNext(q, 1 + rng() % 64, ev, INFINITE, 0, &got)) {
                end = GetLastError();
                break;
            }
            for (DWORD i = 0; i < got; ++i) {
                DWORD used = 0, count = 0;
                if (EvtRender(ctx.get(), ev[i], EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count)) {
                    ++out.rendered;
                    std::uint64_t id = reinterpret_cast<EVT_VARIANT*>(buf.data())[EvtSystemEventRecordId].UInt64Val;
                    if (read > 0 && id != (reverse ? prev - step : prev + step)) ++out.wrongOrder;
                    prev = id;
                } else if (GetLastError() != ERROR_INVALID_HANDLE) {
                    ++out.unexpected;
                } else {
                    prev = reverse ? prev - step : prev + step;  // closed with its query: counted, not seen
                }
                ++read;
                if (kFormatMessages && i % 16 == 0 && pub) {
                    EvtFormatMessage(pub.get(), ev[i], 0, 0, nullptr, EvtFormatMessageEvent, DWORD(text.size()),
                                     text.data(), &used);
                }
                EvtClose(ev[i]);
            }
        }
        if (end == ERROR_NO_MORE_ITEMS) {
            ++out.completeWalks;
            if (read != expected) ++out.wrongCount;
        } else if (Interruption(end)) {
            ++out.interrupted;
        } else if (end != 0) {
            ++out.unexpected;
        }
        // Closed here unless another thread did (then this fails harmlessly).
        for (auto& s : shared) {
            EVT_HANDLE mine = q;
            s.compare_exchange_strong(mine, nullptr);
        }
        EvtClose(q);
    }
}

TEST(ManyThreadsTest, MixedCallsAllEndAndListInOrder) {
    testsupport::VariedEvents how;
    ASSERT_EQ(testsupport::WriteVariedLog(L"Many-Threads", kEvents, how), "");
    RegisterSource(L"Many-Threads", L"Tarnwick-Test-Alpha", TestMessagesDll());
    Outcome out;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(Mix, 77u + unsigned(i), std::ref(out));
    for (auto& t : threads) t.join();
    for (auto& s : shared) {
        if (EVT_HANDLE q = s.exchange(nullptr)) EvtClose(q);
    }
    EXPECT_EQ(out.walks.load(), kThreads * kWalksPerThread);
    EXPECT_GT(out.completeWalks.load(), 0);
    EXPECT_EQ(out.unexpected.load(), 0);
    EXPECT_EQ(out.wrongOrder.load(), 0);
    EXPECT_EQ(out.wrongCount.load(), 0);
    EXPECT_GT(out.rendered.load(), 0u);
}

}  // namespace
