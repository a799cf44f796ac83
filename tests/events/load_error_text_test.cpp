// The reason a user is given when a channel's load ends with an error.
#include <gtest/gtest.h>

#include "events/load_error_text.h"

namespace {

TEST(LoadErrorReason, FixedTextsForTheErrorsUsersMeet) {
    EXPECT_EQ(LoadErrorReason(15011),
              L"The log changed while it was being read (it may have been cleared). Reselect it to reload.");
    EXPECT_EQ(LoadErrorReason(5), L"Access denied. Run as administrator to view this log.");
    EXPECT_EQ(LoadErrorReason(15007), L"The log was not found. It may have been removed or its provider uninstalled.");
    EXPECT_EQ(LoadErrorReason(15022),
              L"This is an enabled Analytic/Debug log. It must be disabled before its events can be viewed.");
}

TEST(LoadErrorReason, OtherErrorsUseTheSystemMessageWithItsNumber) {
    const std::wstring reason = LoadErrorReason(ERROR_NOT_ENOUGH_MEMORY);
    ASSERT_GT(reason.size(), std::wstring(L" (error 8)").size());
    EXPECT_EQ(reason.substr(reason.size() - 10), L" (error 8)");
    // The system's trailing line break and blanks are gone.
    const wchar_t before = reason[reason.size() - 11];
    EXPECT_NE(before, L'\n');
    EXPECT_NE(before, L'\r');
    EXPECT_NE(before, L' ');
    EXPECT_EQ(LoadErrorReason(0x2FFFFFFF), L"Unknown error. (error 805306367)");
}

}  // namespace
