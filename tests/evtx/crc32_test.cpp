// CRC-32 as the file and chunk headers use it: every length and alignment
// agrees with the bit-by-bit definition, and so do pieces joined through
// the running value.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "evtx/crc32.h"

namespace {

std::uint32_t BitByBit(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

std::vector<std::uint8_t> Noise(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (auto& c : b) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = std::uint8_t(x >> 24);
    }
    return b;
}

}  // namespace

TEST(Crc32, EveryLengthAndAlignmentAgreesWithTheDefinition) {
    const auto b = Noise(3 * 4096 * 2 + 300);
    EXPECT_EQ(evtx::Crc32("123456789", 9), 0xCBF43926u);  // the check value
    for (std::size_t start : {0, 1, 3, 8, 15}) {
        for (std::size_t n = 0; n <= 300; ++n)
            ASSERT_EQ(evtx::Crc32(b.data() + start, n), BitByBit(b.data() + start, n)) << start << " " << n;
        for (std::size_t n : {4095, 4096, 12287, 12288, 12289, 24576, 24600})
            ASSERT_EQ(evtx::Crc32(b.data() + start, n), BitByBit(b.data() + start, n)) << start << " " << n;
    }
    // A 64 KiB chunk's records area, and in two pieces.
    const auto chunk = Noise(65536);
    const std::uint32_t whole = BitByBit(chunk.data() + 512, 65536 - 512);
    EXPECT_EQ(evtx::Crc32(chunk.data() + 512, 65536 - 512), whole);
    EXPECT_EQ(evtx::Crc32(chunk.data() + 1000, 65536 - 1000, evtx::Crc32(chunk.data() + 512, 488)), whole);
    // All zeros and all ones (a folded register that carries nothing).
    const std::vector<std::uint8_t> zeros(1000, 0), ones(1000, 0xff);
    EXPECT_EQ(evtx::Crc32(zeros.data(), zeros.size()), BitByBit(zeros.data(), zeros.size()));
    EXPECT_EQ(evtx::Crc32(ones.data(), ones.size()), BitByBit(ones.data(), ones.size()));
}
