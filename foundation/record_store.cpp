#include "foundation/record_store.h"

#include "foundation/record_release.h"

std::vector<std::shared_ptr<const EventRecord>> allRecords;
std::vector<uint32_t> visibleRows;
uint32_t filteredCount = 0;
std::map<const EventNode*, ChannelSources> channelSources;
AppliedTimeRange appliedTimeRange;

const EventRecord* RecordAtRow(size_t row) {
    if (row >= visibleRows.size()) return nullptr;
    const uint32_t index = visibleRows[row];
    if (index >= allRecords.size()) return nullptr;
    return allRecords[index].get();
}

void ClearRecordStore() {
    ReleaseRecords(allRecords);
    std::vector<uint32_t>().swap(visibleRows);  // the storage of a large list goes too
    filteredCount = 0;
}

ChannelSources& SourcesOf(const EventNode* node) { return channelSources[node]; }
