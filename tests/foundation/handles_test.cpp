#include "foundation/handles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A handle kind whose closes are recorded, to pin the ownership rules.
std::vector<int> closed;
struct CountingTraits {
    using Handle = int;
    static Handle Empty() noexcept { return -1; }
    static void Close(Handle h) noexcept { closed.push_back(h); }
};
using Counted = UniqueHandle<CountingTraits>;

TEST(UniqueHandle, ClosesEachHandleExactlyOnce) {
    closed.clear();
    {
        Counted a(1);
        Counted b(std::move(a));  // move construction transfers, closes nothing
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), 1);
        EXPECT_TRUE(closed.empty());

        Counted c(2);
        c = std::move(b);  // move assignment closes the target's old handle
        EXPECT_EQ(closed, std::vector<int>{2});
        EXPECT_EQ(c.get(), 1);

        c = std::move(c);  // self-move keeps the handle
        EXPECT_EQ(c.get(), 1);

        c.reset(3);  // reset closes the old one and owns the new one
        EXPECT_EQ(closed, (std::vector<int>{2, 1}));

        Counted d(4);
        EXPECT_EQ(d.release(), 4);  // released handles are not closed
        EXPECT_FALSE(d);

        Counted e(5);
        *e.put() = 6;  // put() closes first, then takes the out-parameter
        EXPECT_EQ(closed, (std::vector<int>{2, 1, 5}));
        EXPECT_EQ(e.get(), 6);

        Counted empty;
        empty.reset();  // an empty wrapper closes nothing
    }
    // Destruction closes what is still owned, in reverse declaration order.
    EXPECT_EQ(closed, (std::vector<int>{2, 1, 5, 6, 3}));
}

TEST(UniqueHandle, KernelHandleIsReallyClosed) {
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        KernelHandle event(raw);
        DWORD flags = 0;
        EXPECT_TRUE(GetHandleInformation(event.get(), &flags));
    }
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(raw, &flags));
}

TEST(UniqueHandle, FileHandleTreatsInvalidHandleValueAsEmpty) {
    FileHandle none;
    EXPECT_EQ(none.get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(none);
    FileHandle missing(CreateFileW(L"C:\\no\\such\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(missing);  // a failed open is not closed
    KernelHandle nullEmpty;
    EXPECT_EQ(nullEmpty.get(), nullptr);
}

TEST(UniqueHandle, RegistryKeyAndFont) {
    RegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, key.put()), ERROR_SUCCESS);
    EXPECT_TRUE(key);
    DWORD subkeys = 0;
    EXPECT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);

    LOGFONTW lf{};
    lf.lfHeight = -12;
    FontHandle font(CreateFontIndirectW(&lf));
    ASSERT_TRUE(font);
    HFONT raw = font.get();
    font.reset();
    LOGFONTW back{};
    EXPECT_EQ(GetObjectW(raw, sizeof(back), &back), 0);  // deleted
}

}  // namespace
