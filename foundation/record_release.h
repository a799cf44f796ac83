// Letting go of many records at once (a reload, a new load of the shown
// channel) costs a release per record: a second for a few million under Wine.
// A large set is released on a short-lived thread of its own so that the
// window thread does not wait for it; a small one at once.
#pragma once
#include <memory>
#include <vector>

#include "foundation/event_record.h"

// Sets of at least this many records are released aside.
constexpr size_t RecordsReleasedAside = 20000;

// Takes the records (and the list's storage) and releases them; records still
// held elsewhere stay alive as before.  The list is left empty.
void ReleaseRecords(std::vector<std::shared_ptr<const EventRecord>>& records);
