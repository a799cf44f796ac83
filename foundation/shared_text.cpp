#include "foundation/shared_text.h"

#include <cstdlib>
#include <cwchar>
#include <limits>
#include <new>

SharedText::SharedText(std::wstring_view text) {
    if (text.empty()) return;
    if (text.size() > std::numeric_limits<uint32_t>::max() - 1) throw std::bad_alloc();
    const size_t bytes = offsetof(Block, text) + (text.size() + 1) * sizeof(wchar_t);
    void* memory = std::malloc(bytes);
    if (!memory) throw std::bad_alloc();
    Block* block = static_cast<Block*>(memory);
    new (&block->references) std::atomic<uint32_t>(1);
    block->length = static_cast<uint32_t>(text.size());
    std::wmemcpy(block->text, text.data(), text.size());
    block->text[text.size()] = L'\0';
    block_ = block;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
    if (this != &other) {
        Release();
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

void SharedText::Release() noexcept {
    if (block_ && block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block_->references.~atomic();
        std::free(block_);
    }
    block_ = nullptr;
}

std::wstring_view SharedText::view() const noexcept {
    return block_ ? std::wstring_view(block_->text, block_->length) : std::wstring_view();
}

const wchar_t* SharedText::c_str() const noexcept { return block_ ? block_->text : L""; }
