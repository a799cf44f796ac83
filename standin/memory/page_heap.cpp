#include "standin/memory/page_heap.h"

#include <bit>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#include <functional>
#include <thread>
#endif

namespace standin::memory {

namespace {

constexpr std::uint32_t kSmallMagic = 0x4c414d53;  // "SMAL"
constexpr std::uint32_t kLargeMagic = 0x4752414c;  // "LARG"
// Where a span's blocks start; a large block starts here or at its
// alignment, whichever is further.
constexpr std::size_t kHeader = 128;

}  // namespace

struct PageHeap::Span {
    std::uint32_t magic;
    std::uint16_t arena;
    std::uint16_t cls;
    std::uint32_t live;      // blocks handed out
    std::uint32_t carved;    // blocks cut from the span so far (the rest are untouched)
    std::uint32_t capacity;  // blocks the span holds
    bool listed;             // in its bin's list of spans with a free block
    void* freeList;          // blocks freed since they were carved
    Span* prev;
    Span* next;
    std::size_t bytes;       // large: the mapping's size
    std::size_t offset;      // large: where the block starts
};
static_assert(sizeof(PageHeap::Span) <= kHeader);

namespace {

PageHeap::Span* SpanOf(const void* p) {
    return reinterpret_cast<PageHeap::Span*>(reinterpret_cast<std::uintptr_t>(p) &
                                             ~std::uintptr_t(PageHeap::kSpanBytes - 1));
}

char* Base(PageHeap::Span* s) { return reinterpret_cast<char*>(s); }

}  // namespace

PageHeap::~PageHeap() {
    ReleaseIdle();
    for (auto& a : arenas_)
        for (auto& b : a.bins)
            for (Span* s = b.partial; s;) {
                Span* next = s->next;
                UnmapBytes(s, kSpanBytes);
                s = next;
            }
}

unsigned PageHeap::ClassOf(std::size_t bytes) {
    // 16-byte steps to 128, then four classes per doubling.
    if (bytes <= 128) return bytes ? unsigned((bytes + 15) / 16 - 1) : 0;
    const unsigned k = unsigned(std::bit_width(bytes - 1)) - 1;  // 2^k < bytes <= 2^(k+1)
    const std::size_t step = std::size_t(1) << (k - 2);
    const unsigned sub = unsigned((bytes - 1 - (std::size_t(1) << k)) / step);
    return 8 + (k - 7) * 4 + sub;
}

std::size_t PageHeap::ClassBytes(unsigned cls) {
    if (cls < 8) return (cls + 1) * 16;
    const unsigned k = 7 + (cls - 8) / 4;
    const unsigned sub = (cls - 8) % 4;
    return (std::size_t(1) << k) + (sub + 1) * (std::size_t(1) << (k - 2));
}
static_assert(PageHeap::kMaxSmall == 16384);

unsigned PageHeap::ThisArena() {
#ifdef _WIN32
    // Thread ids are multiples of four.
    return unsigned(GetCurrentThreadId() >> 2) % kArenas;
#else
    return unsigned(std::hash<std::thread::id>{}(std::this_thread::get_id())) % kArenas;
#endif
}

void* PageHeap::MapBytes(std::size_t bytes) {
#ifdef _WIN32
    void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* p = std::aligned_alloc(kSpanBytes, (bytes + kSpanBytes - 1) / kSpanBytes * kSpanBytes);
#endif
    if (p) mapped_.fetch_add(bytes, std::memory_order_relaxed);
    return p;
}

void PageHeap::UnmapBytes(void* base, std::size_t bytes) {
    mapped_.fetch_sub(bytes, std::memory_order_relaxed);
#ifdef _WIN32
    VirtualFree(base, 0, MEM_RELEASE);
#else
    std::free(base);
#endif
}

void* PageHeap::Allocate(std::size_t bytes, std::size_t align) {
    if (align > kMaxAlign || (align & (align - 1))) return nullptr;
    if (bytes <= kMaxSmall && align <= 16) return AllocateSmall(ClassOf(bytes));
    return AllocateLarge(bytes, align);
}

void PageHeap::Free(void* p) {
    if (!p) return;
    Span* s = SpanOf(p);
    if (s->magic == kSmallMagic) FreeSmall(s, p);
    else FreeLarge(s);
}

std::size_t PageHeap::SizeOf(const void* p) {
    Span* s = SpanOf(p);
    if (s->magic == kSmallMagic) return ClassBytes(s->cls);
    return s->bytes - s->offset;
}

// ---- small blocks ----------------------------------------------------------

namespace {

void Link(PageHeap::Span*& head, PageHeap::Span* s) {
    s->prev = nullptr;
    s->next = head;
    if (head) head->prev = s;
    head = s;
    s->listed = true;
}

void Unlink(PageHeap::Span*& head, PageHeap::Span* s) {
    if (s->prev) s->prev->next = s->next;
    else head = s->next;
    if (s->next) s->next->prev = s->prev;
    s->prev = s->next = nullptr;
    s->listed = false;
}

void* TakeBlock(PageHeap::Span* s, std::size_t size) {
    void* p = s->freeList;
    if (p) s->freeList = *static_cast<void**>(p);
    else p = Base(s) + kHeader + std::size_t(s->carved++) * size;
    ++s->live;
    return p;
}

}  // namespace

void* PageHeap::AllocateSmall(unsigned cls) {
    const unsigned arena = ThisArena();
    Bin& b = arenas_[arena].bins[cls];
    const std::size_t size = ClassBytes(cls);
    {
        ShortLockGuard g(b.lock);
        if (Span* s = b.partial) {
            void* p = TakeBlock(s, size);
            if (s->live == s->capacity) Unlink(b.partial, s);
            return p;
        }
    }
    // A new span, taken without the bin's lock (it may call the system).
    Span* s = NewSpan();
    if (!s) return nullptr;
    s->magic = kSmallMagic;
    s->arena = std::uint16_t(arena);
    s->cls = std::uint16_t(cls);
    s->live = 0;
    s->carved = 0;
    s->capacity = std::uint32_t((kSpanBytes - kHeader) / size);
    s->freeList = nullptr;
    s->bytes = kSpanBytes;
    s->offset = kHeader;
    ShortLockGuard g(b.lock);
    void* p = TakeBlock(s, size);
    Link(b.partial, s);
    return p;
}

void PageHeap::FreeSmall(Span* s, void* p) {
    Bin& b = arenas_[s->arena].bins[s->cls];
    Span* drop = nullptr;
    {
        ShortLockGuard g(b.lock);
        *static_cast<void**>(p) = s->freeList;
        s->freeList = p;
        --s->live;
        if (!s->listed) {
            Link(b.partial, s);
        } else if (s->live == 0 && (b.partial != s || s->next)) {
            // Empty, and not the bin's only span with room: it goes.
            Unlink(b.partial, s);
            drop = s;
        }
    }
    if (drop) DropSpan(drop);
}

PageHeap::Span* PageHeap::NewSpan() {
    {
        ShortLockGuard g(keptLock_);
        if (Span* s = keptSpans_) {
            keptSpans_ = s->next;
            --keptSpanCount_;
            return s;
        }
    }
    return static_cast<Span*>(MapBytes(kSpanBytes));
}

void PageHeap::DropSpan(Span* s) {
    s->magic = 0;
    {
        ShortLockGuard g(keptLock_);
        if (keptSpanCount_ < kMaxKeptSpans) {
            s->next = keptSpans_;
            keptSpans_ = s;
            ++keptSpanCount_;
            return;
        }
    }
    UnmapBytes(s, kSpanBytes);
}

// ---- large blocks ----------------------------------------------------------

void* PageHeap::AllocateLarge(std::size_t bytes, std::size_t align) {
    const std::size_t offset = align > kHeader ? align : kHeader;
    if (bytes > (std::size_t(1) << 46)) return nullptr;  // more than any system maps
    const std::size_t mapping = (offset + bytes + kPage - 1) / kPage * kPage;
    const std::size_t pages = mapping / kPage;
    Span* s = nullptr;
    if (pages <= kKeptLargePages) {
        ShortLockGuard g(keptLock_);
        if ((s = keptLarge_[pages]) != nullptr) {
            keptLarge_[pages] = s->next;
            keptLargeBytes_ -= mapping;
        }
    }
    if (!s && !(s = static_cast<Span*>(MapBytes(mapping)))) return nullptr;
    s->magic = kLargeMagic;
    s->bytes = mapping;
    s->offset = offset;
    s->next = nullptr;
    return Base(s) + offset;
}

void PageHeap::FreeLarge(Span* s) {
    const std::size_t pages = s->bytes / kPage;
    if (pages <= kKeptLargePages) {
        ShortLockGuard g(keptLock_);
        if (keptLargeBytes_ + s->bytes <= kMaxKeptLargeBytes) {
            s->next = keptLarge_[pages];
            keptLarge_[pages] = s;
            keptLargeBytes_ += s->bytes;
            return;
        }
    }
    UnmapBytes(s, s->bytes);
}

// ---- giving memory back ----------------------------------------------------

void PageHeap::ReleaseIdle() {
    Span* spans = nullptr;  // empty spans, through `next`
    for (auto& a : arenas_)
        for (auto& b : a.bins) {
            ShortLockGuard g(b.lock);
            for (Span* s = b.partial; s;) {
                Span* next = s->next;
                if (s->live == 0) {
                    Unlink(b.partial, s);
                    s->next = spans;
                    spans = s;
                }
                s = next;
            }
        }
    Span* large[kKeptLargePages + 1];
    {
        ShortLockGuard g(keptLock_);
        // The kept spans join the bins' empty ones.
        while (Span* s = keptSpans_) {
            keptSpans_ = s->next;
            s->next = spans;
            spans = s;
        }
        keptSpanCount_ = 0;
        for (std::size_t i = 0; i <= kKeptLargePages; ++i) {
            large[i] = keptLarge_[i];
            keptLarge_[i] = nullptr;
        }
        keptLargeBytes_ = 0;
    }
    while (spans) {
        Span* next = spans->next;
        UnmapBytes(spans, kSpanBytes);
        spans = next;
    }
    for (Span* s : large)
        while (s) {
            Span* next = s->next;
            UnmapBytes(s, s->bytes);
            s = next;
        }
}

PageHeap::Figures PageHeap::Measure() {
    Figures f;
    f.mappedBytes = mapped_.load(std::memory_order_relaxed);
    for (auto& a : arenas_)
        for (auto& b : a.bins) {
            ShortLockGuard g(b.lock);
            for (Span* s = b.partial; s; s = s->next)
                if (s->live == 0) f.keptBytes += kSpanBytes;
        }
    ShortLockGuard g(keptLock_);
    f.keptBytes += keptSpanCount_ * kSpanBytes + keptLargeBytes_;
    return f;
}

namespace {

// Never destroyed: blocks are freed into it by static destructors that run
// in any order, up to the very end of the process.
union NeverDestroyed {
    PageHeap heap;
    constexpr NeverDestroyed() : heap() {}
    ~NeverDestroyed() {}
};
constinit NeverDestroyed dllHeap;

}  // namespace

PageHeap& DllHeap() { return dllHeap.heap; }

}  // namespace standin::memory
