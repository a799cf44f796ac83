// Slabs made ahead for the block pools: 64 KB regions committed and with every
// page already touched, prepared by a thread of their own while a large log
// loads.  The first touch of a fresh page is a page fault (the system finds
// and clears a page); a loader making a record every microsecond would take
// one every few dozen records.  Taking a ready slab never waits: when none is
// ready the caller makes its own.
#pragma once

// A ready region of BlockPool::kSlabBytes from VirtualAlloc (released with
// VirtualFree as any other), or null when none is ready.  The preparing
// thread starts once a few slabs have been asked for.
void* TakeReadySlab() noexcept;
