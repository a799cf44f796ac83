// Records let go of in bulk: a large set is released on a thread of its own
// (the caller does not wait for it), a small one at once; records still held
// elsewhere live on either way.
#include "foundation/record_release.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/record_store.h"
#include "tests/support/pump.h"

namespace {

std::vector<std::shared_ptr<const EventRecord>> MakeRecords(size_t count) {
    std::vector<std::shared_ptr<const EventRecord>> records;
    const SharedText provider(L"Tarnwick-Release");
    for (size_t i = 0; i < count; ++i) {
        EventRecord r;
        r.recordId = i + 1;
        r.providerName = provider;
        records.push_back(MakeEventRecord(std::move(r)));
    }
    return records;
}

bool ExpiresWithin(const std::weak_ptr<const EventRecord>& record, DWORD ms) {
    const ULONGLONG deadline = GetTickCount64() + ms;
    while (!record.expired()) {
        if (GetTickCount64() > deadline) return false;
        Sleep(5);
    }
    return true;
}

TEST(ReleaseRecords, ReleasesSmallAndLargeSetsAndKeepsRecordsHeldElsewhere) {
    for (size_t count : {size_t{10}, RecordsReleasedAside - 1, RecordsReleasedAside, size_t{300000}}) {
        auto records = MakeRecords(count);
        const std::weak_ptr<const EventRecord> first = records.front();
        const std::weak_ptr<const EventRecord> last = records.back();
        const std::shared_ptr<const EventRecord> kept = records[count / 2];
        ReleaseRecords(records);
        EXPECT_TRUE(records.empty()) << count;
        EXPECT_EQ(records.capacity(), 0u) << count;
        if (count < RecordsReleasedAside) EXPECT_TRUE(first.expired()) << count;  // at once
        EXPECT_TRUE(ExpiresWithin(first, 30000)) << count;
        EXPECT_TRUE(ExpiresWithin(last, 30000)) << count;
        EXPECT_EQ(kept->recordId, count / 2 + 1) << count;
        EXPECT_EQ(kept.use_count(), 1) << count;
    }
}

// A record that tells which thread released it.  Released on any thread but
// the test's, it waits for the gate to open, so the test sees the release
// held up in the middle while it goes on.  The state is shared with the
// record's deleter, which may outlive a failed test.
class WatchedRecord {
public:
    std::shared_ptr<const EventRecord> Make() {
        EventRecord r;
        r.recordId = 1;
        return std::shared_ptr<const EventRecord>(new EventRecord(std::move(r)), [s = state_](const EventRecord* p) {
            s->releasedOn = std::this_thread::get_id();
            s->released = true;
            if (s->releasedOn != s->testThread) WaitForSingleObject(s->gate, 60000);
            delete p;
        });
    }
    bool released() const { return state_->released; }
    std::thread::id releasedOn() const { return state_->releasedOn; }
    void Open() { SetEvent(state_->gate); }

private:
    struct State {
        State() : gate(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
        ~State() { CloseHandle(gate); }
        const std::thread::id testThread = std::this_thread::get_id();
        HANDLE gate;
        std::atomic<bool> released{false};
        std::thread::id releasedOn;  // written before `released`
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What a window thread relies on: a large set is released on another thread
// and ReleaseRecords returns without waiting for it; a small one is released
// before it returns, on the caller's own thread.
TEST(ReleaseRecords, ALargeSetIsReleasedOnAnotherThreadWithoutTheCallerWaiting) {
    for (size_t count : {RecordsReleasedAside - 1, RecordsReleasedAside}) {
        SCOPED_TRACE(count);
        WatchedRecord watched;
        auto records = MakeRecords(count);
        records.front() = watched.Make();  // released first
        const std::weak_ptr<const EventRecord> last = records.back();
        ReleaseRecords(records);
        if (count < RecordsReleasedAside) {
            EXPECT_TRUE(watched.released());
            EXPECT_EQ(watched.releasedOn(), std::this_thread::get_id());
            EXPECT_TRUE(last.expired());
            continue;
        }
        // The release is under way elsewhere, and held at its first record.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return watched.released(); }));
        EXPECT_NE(watched.releasedOn(), std::this_thread::get_id());
        EXPECT_FALSE(last.expired());
        watched.Open();
        EXPECT_TRUE(ExpiresWithin(last, 30000));
    }
}

TEST(ClearRecordStore, EmptiesTheStoreAndReleasesWhatOnlyItHeld) {
    allRecords = MakeRecords(50000);
    for (uint32_t i = 0; i < allRecords.size(); i += 2) visibleRows.push_back(i);
    filteredCount = static_cast<uint32_t>(allRecords.size());
    const std::weak_ptr<const EventRecord> record = allRecords[7];
    ClearRecordStore();
    EXPECT_TRUE(allRecords.empty());
    EXPECT_TRUE(visibleRows.empty());
    EXPECT_EQ(filteredCount, 0u);
    EXPECT_TRUE(ExpiresWithin(record, 30000));
}

}  // namespace
