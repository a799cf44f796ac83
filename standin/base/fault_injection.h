// Faults the tests can ask the DLL for, to reach the paths a machine out of
// memory takes.  Nothing is looked at unless the process starts with
// TARNWICK_STANDIN_FAULT in its environment (read once, as the DLL loads).
// Then every allocation of the DLL reads the variable:
//   alloc:N@T#S   the Nth allocation thread T makes from the moment the
//                 variable first reads with sequence number S throws
//                 std::bad_alloc (a no-throw one returns null); later ones
//                 succeed until S changes.
// Other values ask nothing of the allocator (read-ahead is looked at by
// the read-ahead workers, log/run_prefetch.cpp).
#pragma once

namespace standin::fault {

// Whether the process started with faults asked for.
bool Enabled();

// By the DLL's allocator: whether this allocation is the one to fail.
bool FailAllocation();

}  // namespace standin::fault
