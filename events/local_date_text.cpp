#include "events/local_date_text.h"

#include <windows.h>

namespace {

constexpr uint64_t kQuarterHour = 15ull * 60 * 10000000;

template <typename Char>
Char* PutDigits(Char* out, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<Char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// Calendar fields of a FILETIME value, by arithmetic (days to civil date in
// the proleptic Gregorian calendar, as FileTimeToSystemTime counts).
struct CalendarTime {
    unsigned year, month, day, hour, minute, second;
};

CalendarTime CalendarOf(uint64_t fileTime) {
    const uint64_t seconds = fileTime / 10000000ull;
    const uint64_t daysSince1601 = seconds / 86400;
    const unsigned secondOfDay = static_cast<unsigned>(seconds % 86400);
    // Days since 0000-03-01 (1601-01-01 is day 584694), so that each counted
    // year ends with its leap day.
    const int64_t z = static_cast<int64_t>(daysSince1601) + 584694;
    const int64_t era = z / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const unsigned year = static_cast<unsigned>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60};
}

}  // namespace

// Daylight-saving rules change over the years (the United States moved both
// changes in 2007, for one), and the zone information of today holds only
// this year's; the system keeps the rules of other years with the zone, which
// GetTimeZoneInformationForYear reads.  (SystemTimeToTzSpecificLocalTimeEx
// would do the same for one conversion, but Wine's never returns.)  The zone
// is read once: asking the system for it on every record would cost more
// than the conversion itself.
const TIME_ZONE_INFORMATION& LocalDateFormatter::RulesForYear(unsigned year) {
    if (!zoneRead_) {
        zoneRead_ = true;
        GetTimeZoneInformation(&current_);
        dynamicKnown_ = GetDynamicTimeZoneInformation(&dynamic_) != TIME_ZONE_ID_INVALID &&
                        !dynamic_.DynamicDaylightTimeDisabled && dynamic_.TimeZoneKeyName[0] != L'\0';
    }
    if (!dynamicKnown_ || year < 1601 || year > 30827) return current_;
    if (year != rulesYear_) {
        rulesYear_ = year;
        if (!GetTimeZoneInformationForYear(static_cast<USHORT>(year), &dynamic_, &forYear_)) forYear_ = current_;
    }
    return forYear_;
}

// The local time's offset from UTC in force at a UTC instant.  Daylight-saving
// changes happen at quarter hours UTC everywhere (whole or half local hours,
// offsets in quarter hours), so one offset holds for a whole quarter hour; the
// loader meets the events of one quarter hour in a row and converts once.
bool LocalDateFormatter::OffsetAt(uint64_t utcFileTime, int64_t& offset) {
    const uint64_t bucket = utcFileTime / kQuarterHour;
    if (offsetValid_ && offsetBucket_ == bucket) {
        offset = offset_;
        return true;
    }
    const uint64_t start = bucket * kQuarterHour;
    FILETIME utc{static_cast<DWORD>(start & 0xFFFFFFFFu), static_cast<DWORD>(start >> 32)};
    SYSTEMTIME utcFields;
    SYSTEMTIME localFields;
    FILETIME local;
    if (!FileTimeToSystemTime(&utc, &utcFields) ||
        !SystemTimeToTzSpecificLocalTime(&RulesForYear(utcFields.wYear), &utcFields, &localFields) ||
        !SystemTimeToFileTime(&localFields, &local)) {
        return false;
    }
    const uint64_t localValue = (uint64_t{local.dwHighDateTime} << 32) | local.dwLowDateTime;
    offsetValid_ = true;
    offsetBucket_ = bucket;
    offset_ = static_cast<int64_t>(localValue - start);
    offset = offset_;
    return true;
}

size_t LocalDateFormatter::Format(uint64_t utcFileTime, wchar_t (&text)[LocalDateTimeCapacity]) {
    return FormatInto(utcFileTime, text);
}

size_t LocalDateFormatter::Format(uint64_t utcFileTime, char (&text)[LocalDateTimeCapacity]) {
    return FormatInto(utcFileTime, text);
}

template <typename Char>
size_t LocalDateFormatter::FormatInto(uint64_t utcFileTime, Char* text) {
    // FileTimeToLocalFileTime would apply today's daylight-saving bias to every
    // date; the time zone's rules give the bias in force at the event's own
    // time, as the clock on the wall showed it.
    if (utcFileTime >= 0x8000000000000000ull) return 0;  // beyond what the system converts
    int64_t offset = 0;
    if (!OffsetAt(utcFileTime, offset)) return 0;
    const int64_t localValue = static_cast<int64_t>(utcFileTime) + offset;
    if (localValue < 0) return 0;
    const CalendarTime t = CalendarOf(static_cast<uint64_t>(localValue));
    // "%02d/%02d/%02d %02d:%02d:%02d": day, month, year (four digits), time.
    Char* p = PutDigits(text, t.day, 2);
    *p++ = '/';
    p = PutDigits(p, t.month, 2);
    *p++ = '/';
    p = PutDigits(p, t.year, t.year > 9999 ? 5 : (t.year < 100 ? 2 : (t.year < 1000 ? 3 : 4)));
    *p++ = ' ';
    p = PutDigits(p, t.hour, 2);
    *p++ = ':';
    p = PutDigits(p, t.minute, 2);
    *p++ = ':';
    p = PutDigits(p, t.second, 2);
    return static_cast<size_t>(p - text);
}

size_t FormatLocalDateTime(uint64_t utcFileTime, wchar_t (&text)[LocalDateTimeCapacity]) {
    thread_local LocalDateFormatter formatter;
    return formatter.Format(utcFileTime, text);
}

std::wstring FormatLocalDateTime(uint64_t utcFileTime) {
    wchar_t text[LocalDateTimeCapacity];
    return std::wstring(text, FormatLocalDateTime(utcFileTime, text));
}
