// The DLL's own heap: every C++ allocation of the stand-in and of the EVTX
// reader inside it comes from here (standin/memory/operator_new.cpp).
//
// Why not the process heap: under Wine a heap keeps the pages of freed
// blocks committed unless they are at the very end of one of its regions,
// so after a burst of many callers (hundreds of megabytes of short-lived
// runs, events and strings) the process stayed at 140-180 MB with nothing
// of ours left in use.  And every thread took the heap's one lock for every
// block.
//
// Here blocks of up to kMaxSmall bytes come from 64 KiB spans, each span
// holding blocks of one size class; a span whose last block is freed goes
// back to the system (a few are kept for reuse until ReleaseIdle).  Larger
// blocks are mapped on their own; freed ones of up to 1 MiB are kept for
// reuse, within a bound, until ReleaseIdle.  So once the objects are gone
// the memory is too, except for the spans a long-lived block still holds.
//
// Threads share kArenas arenas, chosen by thread id; each size class of an
// arena has a lock of its own (a ShortLock: held for a few instructions,
// never across a call to the system).  A block freed by another thread goes
// back to its span's arena.
//
// A span or a large block starts on a 64 KiB boundary with its header, so
// the header of any block is found by masking its address.  On Windows the
// spans are VirtualAlloc'd (which aligns to 64 KiB); elsewhere (the native
// tests) aligned_alloc.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "standin/objects/short_lock.h"

namespace standin::memory {

class PageHeap {
public:
    static constexpr std::size_t kSpanBytes = 64 * 1024;
    static constexpr std::size_t kMaxSmall = 16 * 1024;
    static constexpr unsigned kArenas = 16;
    // The largest alignment asked of Allocate.
    static constexpr std::size_t kMaxAlign = 4096;

    constexpr PageHeap() = default;
    PageHeap(const PageHeap&) = delete;
    PageHeap& operator=(const PageHeap&) = delete;
    // Gives everything back; only when no block is in use (the tests).
    ~PageHeap();

    // A block of at least `bytes` aligned to `align` (a power of two, at
    // most kMaxAlign; 16 is the default), or null when the system has no
    // memory for it.
    void* Allocate(std::size_t bytes, std::size_t align = 16);
    // Frees a block of this heap (null is ignored).
    void Free(void* p);
    // Usable bytes of a block (at least what was asked).
    static std::size_t SizeOf(const void* p);

    // Gives the kept empty spans and large blocks back to the system.
    void ReleaseIdle();

    struct Figures {
        std::size_t mappedBytes = 0;  // spans and large blocks held from the system
        std::size_t keptBytes = 0;    // of which empty and kept for reuse
    };
    Figures Measure();

    struct Span;

private:
    struct Bin {
        ShortLock lock;
        Span* partial = nullptr;  // spans with a free block, a doubly linked list
    };
    static constexpr unsigned kClasses = 36;
    struct Arena {
        Bin bins[kClasses];
    };
    // Freed large blocks kept for reuse: one list per size in pages.
    static constexpr std::size_t kPage = 4096;
    static constexpr std::size_t kKeptLargePages = 512;  // sizes up to 2 MiB (a run is 1 MiB and a page)
    static constexpr std::size_t kMaxKeptLargeBytes = 32u << 20;
    static constexpr std::size_t kMaxKeptSpans = 64;

    static unsigned ClassOf(std::size_t bytes);
    static std::size_t ClassBytes(unsigned cls);
    static unsigned ThisArena();

    void* AllocateSmall(unsigned cls);
    void FreeSmall(Span* s, void* p);
    void* AllocateLarge(std::size_t bytes, std::size_t align);
    void FreeLarge(Span* s);

    Span* NewSpan();
    void DropSpan(Span* s);
    void* MapBytes(std::size_t bytes);
    void UnmapBytes(void* base, std::size_t bytes);

    Arena arenas_[kArenas];

    ShortLock keptLock_;
    Span* keptSpans_ = nullptr;  // empty spans, a singly linked list
    std::size_t keptSpanCount_ = 0;
    Span* keptLarge_[kKeptLargePages + 1] = {};
    std::size_t keptLargeBytes_ = 0;

    std::atomic<std::size_t> mapped_{0};
};

// The heap behind the DLL's operator new.
PageHeap& DllHeap();

}  // namespace standin::memory
