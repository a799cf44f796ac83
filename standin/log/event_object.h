// The object behind an event handle.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "evtx/values.h"
#include "standin/catalog/log_sources.h"
#include "standin/log/chunk_run.h"
#include "standin/objects/handle_table.h"

namespace standin {

// One event handed out by EvtNext.  It keeps the run of chunks it was read from,
// so it stays renderable after the log changes.
class EventObject : public KindObject<Kind::Event> {
public:
    std::shared_ptr<const ChunkRun> run;
    std::shared_ptr<const LogSource> source;
    std::uint32_t recordIndex = 0;
    std::uint32_t queryId = 0;                  // index of the Query element it matched
    std::optional<evtx::SystemValues> system;   // kept when a filter already read it

    const evtx::RecordRef& record() const { return run->records()[recordIndex]; }
};

}  // namespace standin
