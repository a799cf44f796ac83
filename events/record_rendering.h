// One event handle from EvtNext becomes an EventRecord: its system values
// only, through a per-thread render context, so that loading costs one
// EvtRender per event and no publisher metadata.
#pragma once
#include <windows.h>
#include <winevt.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "events/local_date_text.h"
#include "foundation/event_record.h"

using RecordBatch = std::vector<std::shared_ptr<const EventRecord>>;

// Appends one record made from the event (borrowed; the caller closes it) to
// the batch.  Throws std::runtime_error "EvtCreateRenderContext failed" or
// "EvtRender failed: <error>" and appends nothing on failure.
void RenderEventRecord(EVT_HANDLE event, RecordBatch& batch);

// The short form of a provider name shown in the "Source" column: the text
// after the last "-", unless the name holds a "/" or no "-".
std::wstring ShortSourceName(std::wstring_view providerName);
// The level shown for an event: a level-0 event whose keywords mark an audit
// success or failure becomes 6 or 7.
uint8_t EffectiveLevel(uint8_t level, uint64_t keywords);
