// Whether one record of a log is in a channel's selection, as a query's
// walk and a subscription's scan decide it.  Each part of the record is
// read when a filter first looks at it: its system values (always, for a
// record that matches: its event keeps them), its Data items through the
// caller's reader, and of those only the texts the filter compares
// (evtx::EventDataReader::ReadDeferred).  The reader keeps its buffers from
// one record to the next: a walk that filters on event data allocates
// nothing per record.
#pragma once

#include <cstdint>

#include "evtx/file.h"
#include "standin/query/structured_query.h"

namespace standin {

// *sys: the record's system values when it matches; *queryId as
// ChannelSelection::Matches.  False for a record whose system values do not
// read.  `data` belongs to the caller's thread for the call.
bool RecordMatches(const ChannelSelection& selection, const evtx::File& file, const evtx::RecordRef& rec,
                   evtx::EventDataReader& data, evtx::SystemValues* sys, std::uint32_t* queryId = nullptr);

}  // namespace standin
