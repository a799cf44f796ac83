// An immutable wide text held by reference count.  The records of one
// provider all hold the same copy of its name instead of one each, and a copy
// of the handle costs one pointer and an atomic increment.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class SharedText {
public:
    SharedText() noexcept = default;
    // Implicit, so that a text field can be assigned from any wide text.
    SharedText(std::wstring_view text);
    SharedText(const wchar_t* text) : SharedText(std::wstring_view(text ? text : L"")) {}
    SharedText(const std::wstring& text) : SharedText(std::wstring_view(text)) {}

    // Inline: a loader copies two handles into every record it makes.
    SharedText(const SharedText& other) noexcept : block_(other.block_) {
        if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    SharedText& operator=(const SharedText& other) noexcept {
        if (block_ != other.block_) {
            if (other.block_) other.block_->references.fetch_add(1, std::memory_order_relaxed);
            if (block_) Release();
            block_ = other.block_;
        }
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept;
    ~SharedText() {
        if (block_) Release();
    }

    std::wstring_view view() const noexcept;
    // Zero-terminated; the empty text when none was given.
    const wchar_t* c_str() const noexcept;
    size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size() == 0; }
    std::wstring str() const { return std::wstring(view()); }

    operator std::wstring_view() const noexcept { return view(); }
    operator const wchar_t*() const noexcept { return c_str(); }

    // Two handles to the same copy (not merely equal texts).
    bool SameCopyAs(const SharedText& other) const noexcept { return block_ == other.block_; }
    // Identifies the copy while a handle to it is held; null for the empty text.
    const void* Identity() const noexcept { return block_; }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const SharedText& a, std::wstring_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::wstring& b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const wchar_t* b) noexcept {
        return a.view() == std::wstring_view(b ? b : L"");
    }

private:
    struct Block {
        std::atomic<uint32_t> references;
        uint32_t length;
        wchar_t text[1];  // length characters and a terminating zero
    };
    void Release() noexcept;

    Block* block_ = nullptr;
};
