// The system values of an event as EvtRender writes them for a system
// render context: 18 EVT_VARIANTs in EVT_SYSTEM_PROPERTY_ID order with
// Windows' types, strings, GUIDs and the SID stored after the array inside
// the caller's buffer.  This is the hot path of listing a log, so it
// measures and writes without allocating.
#pragma once

#include <windows.h>

#include <cstdint>

#include "evtx/values.h"

namespace standin {

// Where each value's payload goes: measured once per render, then written
// from the same figures (the string lengths are not looked for twice).
struct SystemValuesLayout {
    // Bytes of value i's payload after the array (0 for a value held in its
    // EVT_VARIANT alone: a scalar, a null).
    std::uint32_t payload[evtx::kSystemPropertyCount] = {};
    DWORD size = 0;  // bytes of the whole layout
};
// The layout of `sys`.
SystemValuesLayout LayOutSystemValues(const evtx::SystemValues& sys);
// Writes `sys`, laid out as `layout` (made for it), into `buffer` (at least
// layout.size bytes).
void WriteSystemValues(const evtx::SystemValues& sys, const SystemValuesLayout& layout, void* buffer);

}  // namespace standin
