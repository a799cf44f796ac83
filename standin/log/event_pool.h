// Event objects come and go by the hundred thousand while a log is listed
// (one per EvtNext result, freed by EvtClose).  They are made with
// MakeEvent(), which recycles their memory through a bounded free list
// (under a ShortLock) instead of going to the process heap for each one.
#pragma once

#include <memory>

#include "standin/log/event_object.h"

namespace standin {

std::shared_ptr<EventObject> MakeEvent();
// Gives the recycled memory back to the heap (called once no handle is open).
void ReleaseEventPool();

}  // namespace standin
