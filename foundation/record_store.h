// The user-interface record store: the records of the shown channel, the rows
// the list shows, the per-channel source sets and the applied time range.
// Touched only on the user-interface thread.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/event_record.h"

struct EventNode;

// Records of the shown channel in hand-off order (newest first).
extern std::vector<std::shared_ptr<const EventRecord>> allRecords;
// Indices into allRecords of the records passing the text filter; list row n
// shows allRecords[visibleRows[n]].
extern std::vector<uint32_t> visibleRows;
// How many leading entries of allRecords the text filter has examined.
extern uint32_t filteredCount;

// The record that list row n shows, or null when the row or its index is out
// of range (the list's item count may briefly run ahead of visibleRows).
const EventRecord* RecordAtRow(size_t row);

// Empties allRecords and visibleRows and sets filteredCount to 0.
void ClearRecordStore();

struct ChannelSources {
    std::set<std::wstring> knownSources;     // registry sub-keys and providers seen
    std::set<std::wstring> selectedSources;  // ticked; empty = no source filter
    bool registryScanned = false;
};

// Per channel, keyed by node identity; entries live as long as the window.
extern std::map<const EventNode*, ChannelSources> channelSources;

// The node's sources, inserting an empty record on first use.
ChannelSources& SourcesOf(const EventNode* node);

// The time range last accepted by ApplyFilters, as UTC FILETIME values.
struct AppliedTimeRange {
    bool hasFrom = false;
    bool hasTo = false;
    uint64_t fromTime = 0;  // inclusive
    uint64_t toTime = 0;    // exclusive: the To picker's time plus one second
};

extern AppliedTimeRange appliedTimeRange;
