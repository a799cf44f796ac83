// The DLL's memcmp.  Linked into wevtapi.dll only: the C runtime Wine
// provides compares one byte at a time, and the EVTX reader compares a
// chunk's template definitions with the ones it has compiled (a few KiB per
// chunk, every chunk a walk reads, in many short pieces between the names),
// which made memcmp about a sixth of the read-ahead workers' time.  This one
// compares eight bytes at a time, and a short piece in one or two loads.
#include <cstddef>
#include <cstdint>

namespace {

std::uint64_t Load64(const unsigned char* p) {
    std::uint64_t v;
    __builtin_memcpy(&v, p, 8);
    return v;
}

std::uint32_t Load32(const unsigned char* p) {
    std::uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

// Two words loaded from memory that differ: the first byte that differs
// decides, so they are compared as big-endian numbers.
int Order64(std::uint64_t x, std::uint64_t y) { return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1; }
int Order32(std::uint32_t x, std::uint32_t y) { return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1; }

}  // namespace

// Built without turning its own loops back into a call to memcmp.
extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) int memcmp(const void* a, const void* b,
                                                                                     std::size_t n) {
    auto* p = static_cast<const unsigned char*>(a);
    auto* q = static_cast<const unsigned char*>(b);
    if (n >= 8) {
        for (; n >= 8; p += 8, q += 8, n -= 8) {
            const std::uint64_t x = Load64(p), y = Load64(q);
            if (x != y) return Order64(x, y);
        }
        if (n == 0) return 0;
        // The last eight bytes, the ones before them equal already.
        p -= 8 - n;
        q -= 8 - n;
        const std::uint64_t x = Load64(p), y = Load64(q);
        return x == y ? 0 : Order64(x, y);
    }
    if (n >= 4) {
        std::uint32_t x = Load32(p), y = Load32(q);
        if (x != y) return Order32(x, y);
        x = Load32(p + n - 4);
        y = Load32(q + n - 4);
        return x == y ? 0 : Order32(x, y);
    }
    for (; n > 0; ++p, ++q, --n)
        if (*p != *q) return *p < *q ? -1 : 1;
    return 0;
}
