// The system values of an event as EvtRender writes them for a system
// render context: 18 EVT_VARIANTs in EVT_SYSTEM_PROPERTY_ID order with
// Windows' types, strings, GUIDs and the SID stored after the array inside
// the caller's buffer.  This is the hot path of listing a log, so it
// measures and writes without allocating.
#pragma once

#include <windows.h>

#include "evtx/values.h"

namespace standin {

// Bytes needed for the layout of `sys`.
DWORD SystemValuesSize(const evtx::SystemValues& sys);
// Writes the layout into `buffer` (at least SystemValuesSize bytes).
void WriteSystemValues(const evtx::SystemValues& sys, void* buffer);

}  // namespace standin
