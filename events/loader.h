// The steps of a channel's loader thread (RunLoader, events/channel_worker.h):
// open the newest-first query once, then read and render one batch per call.
#pragma once
#include <cstdint>

#include "events/record_rendering.h"
#include "foundation/handles.h"

struct EventNode;

// Events read per EvtNext call.
constexpr DWORD LoaderBatchSize = 128;

// Opens the node's query if none is open yet, reads one batch and appends its
// records to the node.  Returns the number of records added, or -1 when the
// load failed (node.loadError then holds the Win32 error and the query is
// closed).  Throws std::logic_error for a node that is not a channel.
int16_t LoadNextBatch(EventNode& node, EvtHandle& query);
// Reads up to 128 events from the open query into batch.  Returns the number
// rendered (0 at the end of the log, which sets node.endOfLog), or -1 when
// EvtNext failed (node.loadError then holds the error).
int16_t FetchBatch(EventNode& node, EVT_HANDLE query, RecordBatch& batch);
