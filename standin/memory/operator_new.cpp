// The DLL's operator new and delete, over its own heap (page_heap.h).
// Linked into wevtapi.dll only, which carries its own static copy of the
// C++ runtime: every C++ allocation inside the DLL (the stand-in's, the
// EVTX reader's, the standard library's) comes here, and no block crosses
// the DLL's boundary.  The C runtime's malloc stays the C runtime's.  An
// allocation a test asks to fail (base/fault_injection.h) fails here.
#include <cstddef>
#include <new>

#include "standin/base/fault_injection.h"
#include "standin/memory/page_heap.h"

namespace {

using standin::memory::DllHeap;

void* New(std::size_t n, std::size_t align) {
    if (standin::fault::FailAllocation()) throw std::bad_alloc();
    if (void* p = DllHeap().Allocate(n, align)) return p;
    throw std::bad_alloc();
}

void* NewNoThrow(std::size_t n, std::size_t align) noexcept {
    if (standin::fault::FailAllocation()) return nullptr;
    return DllHeap().Allocate(n, align);
}

}  // namespace

void* operator new(std::size_t n) { return New(n, 16); }
void* operator new[](std::size_t n) { return New(n, 16); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return NewNoThrow(n, 16); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return NewNoThrow(n, 16); }
void* operator new(std::size_t n, std::align_val_t a) { return New(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return New(n, std::size_t(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return NewNoThrow(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return NewNoThrow(n, std::size_t(a));
}

void operator delete(void* p) noexcept { DllHeap().Free(p); }
void operator delete[](void* p) noexcept { DllHeap().Free(p); }
void operator delete(void* p, std::size_t) noexcept { DllHeap().Free(p); }
void operator delete[](void* p, std::size_t) noexcept { DllHeap().Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { DllHeap().Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { DllHeap().Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { DllHeap().Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { DllHeap().Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { DllHeap().Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { DllHeap().Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { DllHeap().Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { DllHeap().Free(p); }
