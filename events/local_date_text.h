// The "Date Time" text of an event: its creation time in local time.
#pragma once
#include <windows.h>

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

// The same for many dates on one thread (a loader's), keeping the zone's
// rules and the offset of the last quarter hour between calls.  The functions
// above keep one per thread in thread-local storage, which the MinGW runtime
// reaches through a locked lookup on every access: a loader keeps its own
// with its render state instead.
class LocalDateFormatter {
public:
    size_t Format(uint64_t utcFileTime, wchar_t (&text)[LocalDateTimeCapacity]);
    // The same text in ASCII characters, as a record keeps it.
    size_t Format(uint64_t utcFileTime, char (&text)[LocalDateTimeCapacity]);

private:
    template <typename Char>
    size_t FormatInto(uint64_t utcFileTime, Char* text);
    bool OffsetAt(uint64_t utcFileTime, int64_t& offset);
    const TIME_ZONE_INFORMATION& RulesForYear(unsigned year);

    // The offset in force during the last quarter hour converted.
    bool offsetValid_ = false;
    uint64_t offsetBucket_ = 0;
    int64_t offset_ = 0;  // 100 ns units, local minus UTC
    // The zone, read once on first use.
    bool zoneRead_ = false;
    TIME_ZONE_INFORMATION current_{};
    DYNAMIC_TIME_ZONE_INFORMATION dynamic_{};
    bool dynamicKnown_ = false;
    unsigned rulesYear_ = 0;
    TIME_ZONE_INFORMATION forYear_{};
};
