// The memory of compiled templates, kept for as long as their TemplateCache
// lives (it outlives every File that uses it), handed out from a few large
// blocks instead of one heap allocation per piece.  Nothing is freed before
// the arena: compiling makes thousands of small pieces that all live
// exactly as long as the cache does, and a heap that keeps them one by one
// (Wine's, notably) slows down as it fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace evtx::detail {

class Arena {
public:
    // Blocks start small (most files need little) and double up to `maxBlock`.
    explicit Arena(std::size_t maxBlock = 256 * 1024) : maxBlock_(maxBlock) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // `n` bytes aligned to `align` (a power of two up to 16).
    void* Allocate(std::size_t n, std::size_t align) {
        std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(at_) % align) % align;
        if (!at_ || pad + n > left_) {
            // Pieces larger than a quarter block get a block of their own,
            // so the current block's rest is not wasted.
            const bool own = n + 16 > blockSize_ / 4;
            const std::size_t size = own ? n + 16 : blockSize_;
            blocks_.emplace_back(new std::uint8_t[size]);
            held_ += size;
            std::uint8_t* b = blocks_.back().get();
            std::size_t p = (align - reinterpret_cast<std::uintptr_t>(b) % align) % align;
            if (own) return b + p;
            if (blockSize_ < maxBlock_) blockSize_ *= 2;
            at_ = b;
            left_ = size;
            pad = p;
        }
        void* r = at_ + pad;
        at_ += pad + n;
        left_ -= pad + n;
        return r;
    }

    // A copy of `s` (of a trivially copyable type) in the arena.
    template <class T>
    std::span<const T> Copy(std::span<const T> s) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (s.empty()) return {};
        void* p = Allocate(s.size_bytes(), alignof(T));
        std::memcpy(p, s.data(), s.size_bytes());
        return {static_cast<const T*>(p), s.size()};
    }
    template <class C>
    std::basic_string_view<C> Copy(std::basic_string_view<C> s) {
        auto c = Copy(std::span<const C>(s.data(), s.size()));
        return {c.data(), c.size()};
    }

    // Bytes of the blocks held.
    std::size_t Held() const { return held_ + blocks_.capacity() * sizeof(blocks_[0]); }

private:
    std::size_t maxBlock_;
    std::size_t blockSize_ = 16 * 1024;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::uint8_t* at_ = nullptr;
    std::size_t left_ = 0;
    std::size_t held_ = 0;
};

}  // namespace evtx::detail
