// A line of output written through a pointer: room is made before each
// piece and the piece written into it, so no byte is filled twice (a
// std::string's resize fills its room first) and a literal of known length
// is a few moves.  The finished line is appended to the output in one go.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace evtxdump {

class LineBuffer {
public:
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    const char* data() const { return data_.get(); }

    // At least `n` bytes of room after the line; write them, then End.
    char* Room(std::size_t n) {
        if (capacity_ - size_ < n) Grow(n);
        return data_.get() + size_;
    }
    // The line now ends at `w` (in the room last made).
    void End(char* w) { size_ = std::size_t(w - data_.get()); }

    // The buffer, where the line ends, and where the room after it ends.
    struct Open {
        char* base;
        char* w;
        char* end;
    };
    Open Opened() { return {data_.get(), data_.get() + size_, data_.get() + capacity_}; }

    void Put(char c) { *Room(1) = c, ++size_; }
    void Put(const char* s, std::size_t n) {
        std::memcpy(Room(n), s, n);
        size_ += n;
    }
    void Put(std::string_view s) { Put(s.data(), s.size()); }
    // Pieces of at most kSlack bytes are moved as kSlack bytes (a few
    // moves, no call) by LineCursor; its sources are padded to allow it.
    static constexpr std::size_t kSlack = 32;
    template <std::size_t N>
    void Lit(const char (&s)[N]) {
        Put(s, N - 1);
    }

private:
    void Grow(std::size_t n) {
        std::size_t want = capacity_ ? 2 * capacity_ : 4096;
        while (want - size_ < n) want *= 2;
        std::unique_ptr<char[]> bigger(new char[want]);
        if (size_) std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = want;
    }

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace evtxdump
