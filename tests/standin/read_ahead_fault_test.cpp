// A failure on a read-ahead worker (here an allocation that fails, as on a
// machine out of memory) reaches the walk's caller as an error of its next
// EvtNext; the process lives, and the walk goes on with nothing lost.
//
// TARNWICK_STANDIN_FAULT=read-ahead makes every run a worker reads fail
// with std::bad_alloc (the stand-in reads the variable for each run).
#include <gtest/gtest.h>

#include <vector>

#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

TEST(ReadAheadFaultTest, WorkerFailureReachesTheCallerAndTheWalkGoesOn) {
    constexpr int kEvents = 60000;
    WriteNumberedLog(L"Fault-Log", kEvents, Utc(2024, 6, 1));
    ASSERT_TRUE(SetEnvironmentVariableW(L"TARNWICK_STANDIN_FAULT", L"read-ahead"));
    EvtHandle q(EvtQuery(nullptr, L"Fault-Log", L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
    ASSERT_TRUE(q);
    std::vector<std::uint64_t> ids;
    int failures = 0;
    for (;;) {
        std::vector<EvtHandle> batch;
        DWORD e = NextEvents(q.get(), 128, batch);
        if (e == ERROR_NO_MORE_ITEMS) break;
        if (e == ERROR_NOT_ENOUGH_MEMORY) {
            ++failures;
            ASSERT_LT(failures, 1000);
            continue;
        }
        ASSERT_EQ(e, DWORD(0));
        for (auto& ev : batch) ids.push_back(RecordIdOf(ev.get()));
    }
    SetEnvironmentVariableW(L"TARNWICK_STANDIN_FAULT", nullptr);
    EXPECT_GT(failures, 0);
    ASSERT_EQ(ids.size(), std::size_t(kEvents));
    for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], std::uint64_t(kEvents) - i) << i;
}

}  // namespace
