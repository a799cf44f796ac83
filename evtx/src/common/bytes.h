// Little-endian reads from untrusted bytes.  Every read checks its bounds;
// callers test the result instead of trusting offsets from the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace evtx::detail {

using Bytes = std::span<const std::uint8_t>;

inline std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | std::uint64_t(Le32(p + 4)) << 32; }

// Reads [offset, offset+n) of `b`; false when any part of it is outside.
inline bool Fits(Bytes b, std::size_t offset, std::size_t n) {
    return offset <= b.size() && n <= b.size() - offset;
}

// A bounds-checked forward reader.  Once a read fails the cursor stays
// failed ("sticky"), so a sequence of reads can be checked once at the end.
class Cursor {
public:
    Cursor(Bytes b, std::size_t pos) : b_(b), pos_(pos), ok_(pos <= b.size()) {}
    bool ok() const { return ok_; }
    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return ok_ ? b_.size() - pos_ : 0; }
    const std::uint8_t* here() const { return b_.data() + pos_; }
    bool Need(std::size_t n) {
        if (ok_ && n <= b_.size() - pos_) return true;
        ok_ = false;
        return false;
    }
    std::uint8_t U8() { return Need(1) ? b_[pos_++] : 0; }
    std::uint16_t U16() {
        if (!Need(2)) return 0;
        auto v = Le16(here());
        pos_ += 2;
        return v;
    }
    std::uint32_t U32() {
        if (!Need(4)) return 0;
        auto v = Le32(here());
        pos_ += 4;
        return v;
    }
    std::uint64_t U64() {
        if (!Need(8)) return 0;
        auto v = Le64(here());
        pos_ += 8;
        return v;
    }
    const std::uint8_t* Take(std::size_t n) {
        if (!Need(n)) return nullptr;
        const auto* p = here();
        pos_ += n;
        return p;
    }
    void Skip(std::size_t n) { Take(n); }
    std::uint8_t Peek() const { return ok_ && pos_ < b_.size() ? b_[pos_] : 0; }
    bool AtEnd() const { return !ok_ || pos_ >= b_.size(); }
    void Fail() { ok_ = false; }

private:
    Bytes b_;
    std::size_t pos_;
    bool ok_;
};

}  // namespace evtx::detail
