// Writing a line through a cursor held in registers.  Through LineBuffer
// every byte written may, as far as the compiler knows, change the
// buffer's own size and capacity (a char store may alias anything), so
// each piece reloads them; a cursor is a local object whose address is
// never taken, so its pointers stay in registers between pieces.  Code
// that writes the line by LineBuffer gets it through Pause, and the
// cursor takes it back with Resume.
#pragma once

#include <cstdint>
#include <cstring>

#include "evtx/decimal.h"
#include "evtx/render.h"
#include "evtx/utf.h"
#include "evtx/values.h"
#include "line_buffer.h"

namespace evtxdump {

// Makes `n` bytes of room after `w` (the line's end): out of line, and
// taking no cursor, so that none is seen to escape.
[[gnu::noinline]] inline LineBuffer::Open GrowLine(LineBuffer& line, char* w, std::size_t n) {
    line.End(w);
    line.Room(n);
    return line.Opened();
}

class LineCursor {
public:
    static constexpr std::size_t kSlack = LineBuffer::kSlack;
    explicit LineCursor(LineBuffer& line) : line_(line) { Load(line.Opened()); }

    // At least `n` bytes of room at the cursor.
    void Need(std::size_t n) {
        if (std::size_t(end_ - w_) < n) Load(GrowLine(line_, w_, n));
    }
    std::size_t Offset() const { return std::size_t(w_ - base_); }

    void Put(char c) {
        Need(1);
        *w_++ = c;
    }
    void Put(const char* s, std::size_t n) {
        Need(n);
        std::memcpy(w_, s, n);
        w_ += n;
    }
    template <std::size_t N>
    void Lit(const char (&s)[N]) {
        Put(s, N - 1);
    }
    // A piece followed by at least kSlack readable bytes.
    void PutPadded(const char* s, std::size_t n) {
        Need(n + kSlack);
        if (n <= kSlack) std::memcpy(w_, s, kSlack);
        else std::memcpy(w_, s, n);
        w_ += n;
    }
    // [from, from + n) of the line once more.  The room made covers
    // from + kSlack, so the short move reads no byte past the buffer.
    void Again(std::size_t from, std::size_t n) {
        Need(n + kSlack);
        if (n <= kSlack) std::memmove(w_, base_ + from, kSlack);
        else std::memcpy(w_, base_ + from, n);
        w_ += n;
    }
    // 20 digits at most.
    void Decimal(std::uint64_t v) {
        Need(20);
        w_ = evtx::PutDecimal(v, w_);
    }
    // A JSON string literal of `chars` UTF-16LE code units, by Rule.
    template <class Rule>
    [[gnu::always_inline]] void Quoted(const std::uint8_t* p, std::size_t chars) {
        // The conversion needs room for 8 bytes per code unit.
        Need(8 * chars + 2);
        *w_++ = '"';
        bool stopped = false;
        // Inlined here: the source pointer stays in a register.
        const std::uint8_t* at = p;
        w_ = evtx::utf_detail::ConvertSome<Rule, false>(at, p + 2 * chars, w_, nullptr, stopped);
        *w_++ = '"';
    }

    // A value whose text is ASCII with nothing to escape (one value of any
    // type but String, AnsiString and Null), formatted straight into the
    // line between quotes.  False, with nothing written, for any other value
    // or a text that may not fit in kScalarRoom bytes: the caller writes it.
    static constexpr std::size_t kScalarRoom = 128;
    static bool IsPlainScalar(const evtx::Value& v) {
        return !v.isArray && v.type != evtx::ValueType::String && v.type != evtx::ValueType::AnsiString &&
               v.type != evtx::ValueType::Null;
    }
    bool QuotedScalar(const evtx::Value& v) {
        Need(kScalarRoom + 2);
        char* const e = evtx::PutScalarTextUtf8(v, w_ + 1, w_ + 1 + kScalarRoom);
        if (!e) return false;
        *w_ = '"';
        *e = '"';
        w_ = e + 1;
        return true;
    }

    LineBuffer& Pause() {
        line_.End(w_);
        return line_;
    }
    void Resume() { Load(line_.Opened()); }

private:
    void Load(const LineBuffer::Open& o) {
        base_ = o.base;
        w_ = o.w;
        end_ = o.end;
    }

    LineBuffer& line_;
    char* base_;
    char* w_;
    char* end_;
};

}  // namespace evtxdump
