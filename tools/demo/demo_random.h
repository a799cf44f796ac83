// Deterministic pseudo-random choices for the demo logs: the same seed
// gives the same logs (times are relative to the chosen "now").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace demo {

class Random {
public:
    explicit Random(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    std::uint64_t Next() {  // splitmix64
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    std::uint64_t Below(std::uint64_t n) { return n ? Next() % n : 0; }
    std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) { return lo + Below(hi - lo + 1); }
    bool Chance(int percent) { return Below(100) < std::uint64_t(percent); }
    template <typename T>
    const T& Pick(const std::vector<T>& v) { return v[Below(v.size())]; }
    const char* Pick(std::initializer_list<const char*> v) { return v.begin()[Below(v.size())]; }

private:
    std::uint64_t s_;
};

inline std::string Hex(std::uint64_t v) {
    static const char* d = "0123456789abcdef";
    if (!v) return "0x0";
    std::string s;
    while (v) { s.insert(s.begin(), d[v & 15]); v >>= 4; }
    return "0x" + s;
}

}  // namespace demo
