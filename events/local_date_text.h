// The "Date Time" text of an event: its creation time in local time.
#pragma once
#include <cstdint>
#include <string>

// Creation time (UTC FILETIME) as local "dd/MM/yyyy HH:mm:ss", with the
// daylight-saving rule of that date; empty when it cannot be converted.
std::wstring FormatLocalDateTime(uint64_t utcFileTime);
