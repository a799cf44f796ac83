// Records let go of in bulk: a large set is released on a thread of its own
// (the caller does not wait for it), a small one at once; records still held
// elsewhere live on either way.
#include "foundation/record_release.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <vector>

#include "foundation/record_store.h"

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
