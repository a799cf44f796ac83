// The "Date Time" text of an event: its creation time in local time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Creation time (UTC FILETIME) as local "dd/MM/yyyy HH:mm:ss", with the
// daylight-saving rule of that date; empty when it cannot be converted.
std::wstring FormatLocalDateTime(uint64_t utcFileTime);
// The same text written into a caller's buffer, without a heap block; returns
// its length (0 when it cannot be converted).
constexpr size_t LocalDateTimeCapacity = 24;
size_t FormatLocalDateTime(uint64_t utcFileTime, wchar_t (&text)[LocalDateTimeCapacity]);
