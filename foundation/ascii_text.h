// A short text of ASCII characters kept inside its owner, one byte a
// character: the digits, separators and spaces of a record's number and date
// texts, without a heap block of their own.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

template <size_t Capacity>
class AsciiText {
    static_assert(Capacity > 0 && Capacity < 256);

public:
    AsciiText() noexcept = default;
    // Implicit, so that a text field can be assigned from a wide text.  Only
    // texts of at most Capacity characters below U+0080 fit; others are
    // refused with std::length_error rather than stored altered.
    AsciiText(std::wstring_view text) { Assign(text); }
    AsciiText(const wchar_t* text) { Assign(text ? std::wstring_view(text) : std::wstring_view()); }
    AsciiText(const std::wstring& text) { Assign(std::wstring_view(text)); }
    // The same from narrow characters (a text made as ASCII in the first place).
    explicit AsciiText(std::string_view text) { Assign(text); }

    size_t size() const noexcept { return length_; }
    bool empty() const noexcept { return length_ == 0; }
    const char* data() const noexcept { return characters_; }
    std::string_view view() const noexcept { return {characters_, length_}; }
    wchar_t operator[](size_t i) const noexcept { return static_cast<wchar_t>(characters_[i]); }
    std::wstring str() const { return std::wstring(characters_, characters_ + length_); }
    // Whether every character is a digit, "/", ":" or a space (as in the
    // number and date texts of a record); a search for anything else can
    // then stop at once.
    bool OnlyDigitsAndSeparators() const noexcept { return onlyDigitsAndSeparators_; }

    // Writes the text and a terminating zero into out (room for capacity
    // characters); returns the number of characters written.
    size_t CopyTo(wchar_t* out, size_t capacity) const noexcept {
        if (capacity == 0) return 0;
        const size_t n = std::min(static_cast<size_t>(length_), capacity - 1);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(characters_[i]);
        out[n] = L'\0';
        return n;
    }

    friend bool operator==(const AsciiText& a, const AsciiText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const AsciiText& a, std::wstring_view b) noexcept {
        if (a.length_ != b.size()) return false;
        for (size_t i = 0; i < b.size(); ++i)
            if (static_cast<wchar_t>(a.characters_[i]) != b[i]) return false;
        return true;
    }
    friend bool operator==(const AsciiText& a, const std::wstring& b) noexcept { return a == std::wstring_view(b); }
    friend bool operator==(const AsciiText& a, const wchar_t* b) noexcept {
        return a == std::wstring_view(b ? b : L"");
    }

private:
    // One pass: each character checked, stored and classified.
    template <typename Char>
    void Assign(std::basic_string_view<Char> text) {
        if (text.size() > Capacity) throw std::length_error("text longer than its field");
        bool onlyDigitsAndSeparators = true;
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<std::make_unsigned_t<Char>>(text[i]);
            if (c >= 0x80) throw std::length_error("text outside ASCII");
            characters_[i] = static_cast<char>(c);
            onlyDigitsAndSeparators &= (c >= '0' && c <= '9') || c == '/' || c == ':' || c == ' ';
        }
        std::fill(characters_ + text.size(), characters_ + Capacity, '\0');
        length_ = static_cast<uint8_t>(text.size());
        onlyDigitsAndSeparators_ = onlyDigitsAndSeparators;
    }

    char characters_[Capacity] = {};
    uint8_t length_ = 0;
    bool onlyDigitsAndSeparators_ = true;
};
