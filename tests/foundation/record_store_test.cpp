#include "foundation/record_store.h"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<const EventRecord> WithId(uint64_t id) {
    EventRecord r;
    r.recordId = id;
    return MakeEventRecord(std::move(r));
}

TEST(RecordStore, RowsAreResolvedThroughVisibleRowsWithBoundsChecks) {
    ClearRecordStore();
    allRecords = {WithId(30), WithId(20), WithId(10)};
    visibleRows = {0, 2, 7};  // 7 points past allRecords
    ASSERT_NE(RecordAtRow(0), nullptr);
    EXPECT_EQ(RecordAtRow(0)->recordId, 30u);
    EXPECT_EQ(RecordAtRow(1)->recordId, 10u);
    EXPECT_EQ(RecordAtRow(2), nullptr);
    EXPECT_EQ(RecordAtRow(3), nullptr);

    filteredCount = 3;
    ClearRecordStore();
    EXPECT_TRUE(allRecords.empty());
    EXPECT_TRUE(visibleRows.empty());
    EXPECT_EQ(filteredCount, 0u);
    EXPECT_EQ(RecordAtRow(0), nullptr);
}

TEST(RecordStore, SourcesAreCreatedEmptyOnFirstLookupAndKeptPerNode) {
    channelSources.clear();
    const auto* a = reinterpret_cast<const EventNode*>(0x1000);
    const auto* b = reinterpret_cast<const EventNode*>(0x2000);
    ChannelSources& sa = SourcesOf(a);
    EXPECT_TRUE(sa.knownSources.empty());
    EXPECT_TRUE(sa.selectedSources.empty());
    EXPECT_FALSE(sa.registryScanned);
    sa.knownSources.insert(L"b");
    sa.knownSources.insert(L"B");
    sa.knownSources.insert(L"b");  // the same provider twice is one entry
    sa.registryScanned = true;
    EXPECT_TRUE(SourcesOf(b).knownSources.empty());
    EXPECT_EQ(&SourcesOf(a), &sa);
    // Ordinal order: upper case sorts before lower case.
    EXPECT_EQ(std::vector<std::wstring>(sa.knownSources.begin(), sa.knownSources.end()),
              (std::vector<std::wstring>{L"B", L"b"}));
    EXPECT_EQ(channelSources.size(), 2u);
}

TEST(RecordStore, AppliedTimeRangeStartsEmpty) {
    EXPECT_FALSE(appliedTimeRange.hasFrom);
    EXPECT_FALSE(appliedTimeRange.hasTo);
    EXPECT_EQ(appliedTimeRange.fromTime, 0u);
    EXPECT_EQ(appliedTimeRange.toTime, 0u);
}

}  // namespace
