// Texts the records keep: the shared names (one copy for every holder) and
// the short ASCII texts kept inside the record.
#include "foundation/shared_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ascii_text.h"

namespace {

TEST(SharedText, CopiesShareOneCopyThatOutlivesTheFirstHolder) {
    auto first = std::make_unique<SharedText>(L"Microsoft-Windows-Kernel-General");
    SharedText second = *first;
    SharedText third;
    third = second;
    EXPECT_TRUE(second.SameCopyAs(*first));
    EXPECT_TRUE(third.SameCopyAs(*first));
    first.reset();
    EXPECT_EQ(third, L"Microsoft-Windows-Kernel-General");
    EXPECT_EQ(third.size(), 32u);
    // An equal text made separately is equal but another copy.
    const SharedText other(L"Microsoft-Windows-Kernel-General");
    EXPECT_EQ(other, third);
    EXPECT_FALSE(other.SameCopyAs(third));
}

TEST(SharedText, EmptyTextIsZeroTerminatedAndEqualToEveryEmptyText) {
    const SharedText none;
    const SharedText empty(L"");
    EXPECT_STREQ(none.c_str(), L"");
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none, empty);
    EXPECT_EQ(none, std::wstring());
    // Characters after an embedded zero are kept in the view.
    const SharedText embedded(std::wstring_view(L"a\0b", 3));
    EXPECT_EQ(embedded.size(), 3u);
    EXPECT_NE(embedded, L"a");
}

TEST(SharedText, CopiesMadeAndDroppedOnManyThreadsLeaveItIntact) {
    const SharedText name(L"Shared-By-Threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; ++i) {
                SharedText copy = name;
                SharedText moved = std::move(copy);
                if (moved.size() != 17) std::abort();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(name, L"Shared-By-Threads");
}

TEST(AsciiText, HoldsUpToItsCapacityAndRefusesWhatItCannotKeepAsGiven) {
    AsciiText<20> date(L"01/01/10000 00:00:00");
    EXPECT_EQ(date.size(), 20u);
    EXPECT_EQ(date, L"01/01/10000 00:00:00");
    EXPECT_EQ(date.str(), L"01/01/10000 00:00:00");
    EXPECT_THROW(AsciiText<20>(L"01/01/100000 00:00:00"), std::length_error);
    EXPECT_THROW(AsciiText<10>(L"12\u00E93"), std::length_error);
    // A shorter text replaces a longer one completely.
    date = L"5";
    EXPECT_EQ(date, L"5");
    EXPECT_NE(date, L"50");
}

TEST(AsciiText, CopyToCutsToTheBufferAndTerminates) {
    const AsciiText<20> date(L"05/03/2024 14:07:09");
    wchar_t buffer[10];
    EXPECT_EQ(date.CopyTo(buffer, 10), 9u);
    EXPECT_STREQ(buffer, L"05/03/202");
    wchar_t whole[32];
    EXPECT_EQ(date.CopyTo(whole, 32), 19u);
    EXPECT_STREQ(whole, L"05/03/2024 14:07:09");
    EXPECT_EQ(date.CopyTo(whole, 0), 0u);
}

}  // namespace
