// The DLL's memcmp (standin/memory/byte_compare.cpp), built here under
// another name: its sign against a byte-by-byte comparison for every length
// up to past three words, every place the first difference can be, either
// byte the larger, bytes above 0x7f (compared unsigned), and bytes that
// differ after the first difference (which must not count).
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

extern "C" int StandinByteCompare(const void* a, const void* b, std::size_t n);

namespace {

int Reference(const unsigned char* a, const unsigned char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(ByteCompareTest, OrderOfTheFirstDifferenceAtEveryLengthAndPlace) {
    struct Pair {
        unsigned char low, high;
    };
    // A difference in the low bit, across the sign bit, at the ends.
    const Pair pairs[] = {{0x00, 0x01}, {0x7f, 0x80}, {0x00, 0xff}, {0x41, 0x61}, {0xfe, 0xff}};
    for (std::size_t n = 0; n <= 27; ++n) {
        // Offsets into the buffers, so the loads are unaligned too.
        for (std::size_t shift = 0; shift < 3; ++shift) {
            std::vector<unsigned char> a(n + shift), b(n + shift);
            for (std::size_t i = 0; i < n; ++i) a[shift + i] = b[shift + i] = static_cast<unsigned char>(i * 37 + 11);
            unsigned char* pa = a.data() + shift;
            unsigned char* pb = b.data() + shift;
            EXPECT_EQ(StandinByteCompare(pa, pb, n), 0) << "equal, n=" << n;
            for (std::size_t at = 0; at < n; ++at) {
                for (const Pair& p : pairs) {
                    const unsigned char keepA = pa[at], keepB = pb[at];
                    pa[at] = p.low;
                    pb[at] = p.high;
                    // Later bytes ordered the other way round: only the first
                    // difference decides.
                    if (at + 1 < n) pa[n - 1] = 0xff, pb[n - 1] = 0x00;
                    EXPECT_EQ(Sign(StandinByteCompare(pa, pb, n)), -1) << "n=" << n << " at=" << at;
                    EXPECT_EQ(Sign(StandinByteCompare(pb, pa, n)), 1) << "n=" << n << " at=" << at;
                    EXPECT_EQ(Sign(StandinByteCompare(pa, pb, n)), Reference(pa, pb, n));
                    // A length that stops before the difference sees none.
                    EXPECT_EQ(StandinByteCompare(pa, pb, at), 0) << "n=" << at;
                    pa[at] = keepA;
                    pb[at] = keepB;
                    if (at + 1 < n) pa[n - 1] = pb[n - 1] = static_cast<unsigned char>((n - 1) * 37 + 11);
                }
            }
        }
    }
}

}  // namespace
