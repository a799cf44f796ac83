// The values a loaded record shows that are derived rather than copied: the
// short source name, the audit levels, and the local date text.
#include <gtest/gtest.h>

#include <optional>

#include "events/record_rendering.h"
#include "tests/support/test_logs.h"

namespace {

using testsupport::UtcTime;

TEST(ShortSourceName, TextAfterTheLastDashUnlessTheNameHoldsASlash) {
    struct Case {
        const wchar_t* provider;
        const wchar_t* source;
    };
    const Case cases[] = {
        {L"Microsoft-Windows-Kernel-General", L"General"},
        {L"Service Control Manager", L"Service Control Manager"},
        {L"Microsoft-Windows-Foo/Operational", L"Microsoft-Windows-Foo/Operational"},
        {L"Trailing-", L""},
        {L"", L""},
        {L"-", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(ShortSourceName(c.provider), c.source) << ::testing::PrintToString(c.provider);
}

TEST(EffectiveLevel, LevelZeroAuditEventsBecomeSuccessOrFailure) {
    struct Case {
        uint8_t level;
        uint64_t keywords;
        uint8_t shown;
    };
    const Case cases[] = {
        {0, 0x8020000000000000ull, 6},
        {0, 0x8010000000000000ull, 7},
        {0, 0x8030000000000000ull, 6},  // both audit bits: success is tested first
        {0, 0x0020000000000000ull, 0},  // bit 53 without bit 63
        {0, 0x8000000000000000ull, 0},
        {4, 0x8020000000000000ull, 4},
        {2, 0x8010000000000000ull, 2},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EffectiveLevel(c.level, c.keywords), c.shown) << int(c.level) << " " << std::hex << c.keywords;
    }
}

// The tests of this folder run with TZ=Europe/Berlin: Central European Time,
// summer time from the last Sunday of March, 01:00 UTC, to the last Sunday of
// October.  The current date has no say: an event keeps the bias of its own
// date (FileTimeToLocalFileTime would apply today's).
TEST(LocalDateTime, UsesTheBiasInForceAtTheEventsTime) {
    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    ASSERT_EQ(zone.Bias, -60) << "the test needs TZ=Europe/Berlin";
    struct Case {
        uint64_t utc;
        const wchar_t* local;
    };
    const Case cases[] = {
        {UtcTime(2024, 3, 1, 13, 5, 9), L"01/03/2024 14:05:09"},
        {UtcTime(2024, 7, 1, 12, 0, 0), L"01/07/2024 14:00:00"},
        // The spring change: 02:00 local does not exist.
        {UtcTime(2024, 3, 31, 0, 59, 59), L"31/03/2024 01:59:59"},
        {UtcTime(2024, 3, 31, 1, 0, 0), L"31/03/2024 03:00:00"},
        // The autumn change: 02:30 local happens twice.
        {UtcTime(2024, 10, 27, 0, 30, 0), L"27/10/2024 02:30:00"},
        {UtcTime(2024, 10, 27, 1, 30, 0), L"27/10/2024 02:30:00"},
        {UtcTime(2024, 12, 31, 23, 0, 0), L"01/01/2025 00:00:00"},
        {UtcTime(2024, 2, 28, 23, 30, 0), L"29/02/2024 00:30:00"},
        {UtcTime(2100, 2, 28, 23, 59, 59), L"01/03/2100 00:59:59"},
        {UtcTime(1601, 1, 1, 0, 0, 0), L"01/01/1601 01:00:00"},
        {UtcTime(2000, 2, 29, 12, 0, 0), L"29/02/2000 13:00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatLocalDateTime(c.utc), c.local);
    // A value the system cannot turn into a date gives no text.
    EXPECT_EQ(FormatLocalDateTime(0x8000000000000000ull), L"");
}

// Rules that changed: the United States moved both daylight-saving changes
// in 2007 (from the first Sunday of April and the last of October to the
// second Sunday of March and the first of November).  An event keeps the
// rules of its own year, not today's.  Run with TZ=America/New_York (a
// second run of this executable); skipped in other zones.
TEST(LocalDateTime, UsesTheRulesOfTheEventsOwnYear) {
    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    if (zone.Bias != 300) GTEST_SKIP() << "needs TZ=America/New_York";
    struct Case {
        uint64_t utc;
        const wchar_t* local;
    };
    const Case cases[] = {
        // 2006: summer time from 2 April to 29 October.
        {UtcTime(2006, 3, 20, 12, 0, 0), L"20/03/2006 07:00:00"},
        {UtcTime(2006, 4, 2, 6, 59, 59), L"02/04/2006 01:59:59"},
        {UtcTime(2006, 4, 2, 7, 0, 0), L"02/04/2006 03:00:00"},
        {UtcTime(2006, 10, 29, 5, 30, 0), L"29/10/2006 01:30:00"},
        {UtcTime(2006, 10, 29, 6, 30, 0), L"29/10/2006 01:30:00"},
        {UtcTime(2006, 11, 2, 12, 0, 0), L"02/11/2006 07:00:00"},
        // 2024: from 10 March to 3 November.
        {UtcTime(2024, 3, 20, 12, 0, 0), L"20/03/2024 08:00:00"},
        {UtcTime(2024, 3, 10, 6, 59, 59), L"10/03/2024 01:59:59"},
        {UtcTime(2024, 3, 10, 7, 0, 0), L"10/03/2024 03:00:00"},
        {UtcTime(2024, 11, 2, 12, 0, 0), L"02/11/2024 08:00:00"},
        {UtcTime(2024, 11, 4, 12, 0, 0), L"04/11/2024 07:00:00"},
        // Years in turn, as a loader meets them.
        {UtcTime(2006, 3, 20, 12, 0, 0), L"20/03/2006 07:00:00"},
        {UtcTime(2007, 3, 20, 12, 0, 0), L"20/03/2007 08:00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatLocalDateTime(c.utc), c.local);
}

}  // namespace
