// Event objects come and go by the hundred thousand while a log is listed
// (one per EvtNext result, freed by EvtClose).  They are made with
// MakeEvent(), which recycles their memory through one free list shared by
// all threads (under a spin lock, at most 8,192 blocks kept) instead of
// going to the process heap for each one.
#pragma once

#include <memory>

#include "standin/objects/objects.h"

namespace standin {

std::shared_ptr<EventObject> MakeEvent();

}  // namespace standin
