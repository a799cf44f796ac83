// Analytic and Debug ("direct") channels in the real main window.  The
// service reads them oldest first only and cannot seek in them, and an
// enabled one cannot be read at all; the list loads newest first, so such a
// channel ends in the load error summary with its reason, never in a list
// that looks complete.
#include <gtest/gtest.h>

#include "tests/events/event_window.h"
#include "tests/support/test_logs.h"

using eventstest::DetailsText;
using eventstest::ListCount;
using eventstest::StatusText;

namespace {

class DirectChannel : public eventstest::EventWindowTest {};

TEST_F(DirectChannel, LoadEndsWithItsReason) {
    struct Case {
        std::string channel;
        int type;
        int enabled;
        std::wstring status;  // ending in "..." : its start, then " (error N)"
        DWORD error;
        size_t rows;
    };
    const Case cases[] = {
        {"Tarnwick-Direct/Debug", 3, 0, L"Failed to load Tarnwick-Direct/Debug: ...", ERROR_NOT_SUPPORTED, 0},
        {"Tarnwick-Direct/Analytic", 2, 0, L"Failed to load Tarnwick-Direct/Analytic: ...", ERROR_NOT_SUPPORTED, 0},
        {"Tarnwick-Enabled/Debug", 3, 1,
         L"Failed to load Tarnwick-Enabled/Debug: This is an enabled Analytic/Debug log. It must be disabled before "
         L"its events can be viewed.",
         15022, 0},
        {"Tarnwick-Direct/Operational", 1, 1, L"", 0, 4},
    };
    for (const Case& c : cases) {
        eventstest::AppendPlainEvents(c.channel, 4);
        testsupport::ChannelRegistration how;
        how.type = c.type;
        how.enabled = c.enabled;
        ASSERT_EQ(testsupport::RegisterChannel(eventstest::Wide(c.channel), how), ERROR_SUCCESS);
    }
    OpenWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        const std::wstring path = eventstest::Wide(c.channel);
        auto node = Select(path);
        ASSERT_TRUE(node);
        ASSERT_TRUE(WaitDrained());
        EXPECT_EQ(node->loadError, c.error);
        EXPECT_EQ(ListCount(), c.rows);
        const std::wstring status = StatusText();
        if (c.status.size() > 3 && c.status.compare(c.status.size() - 3, 3, L"...") == 0) {
            const std::wstring start = c.status.substr(0, c.status.size() - 3);
            const std::wstring end = L" (error " + std::to_wstring(c.error) + L")";
            EXPECT_EQ(status.rfind(start, 0), 0u) << testing::PrintToString(status);
            ASSERT_GE(status.size(), start.size() + end.size() + 1) << testing::PrintToString(status);
            EXPECT_EQ(status.substr(status.size() - end.size()), end) << testing::PrintToString(status);
        } else {
            EXPECT_EQ(status, c.status);
        }
        if (c.error) {
            EXPECT_EQ(DetailsText(), status + L"\r\n\r\nLog: " + path + L"\r\nError code: " + std::to_wstring(c.error));
        }
    }
}

}  // namespace
