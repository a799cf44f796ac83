// Fixed-size blocks carved from 64 KB slabs of their own, for the many small
// objects of one kind that a large log makes (a million records and more).
// The heap of the platform slows down as it fills with freed blocks of that
// kind; slabs keep them apart and go back to the system as soon as every
// block in them is free.  Any thread may allocate and free.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

class BlockPool {
public:
    // Blocks of blockSize bytes, rounded up to a multiple of 16.
    explicit BlockPool(size_t blockSize);
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;
    ~BlockPool();

    // A block of blockSize bytes, aligned to 16; throws std::bad_alloc.
    void* Allocate();
    // Returns a block made by Allocate of this pool.
    void Free(void* block) noexcept;

    // Slabs held from the system, for measurements.
    size_t SlabCount() const;

    static constexpr size_t kSlabBytes = 64 * 1024;  // the system's allocation granularity

private:
    struct Slab;
    void Link(Slab* slab) noexcept;
    void Unlink(Slab* slab) noexcept;

    const size_t blockSize_;
    const size_t blocksPerSlab_;
    mutable std::atomic<bool> lock_{false};  // held while the slabs change (see ExclusiveLock)
    Slab* available_ = nullptr;  // slabs with at least one free block
    Slab* spare_ = nullptr;      // one empty slab kept to spare churn at a slab edge
    size_t slabs_ = 0;
};

// The pool of blocks of Size bytes, one per size for the
// whole process.  It is never destroyed: records held by globals are released
// during exit, after function statics would be gone.
template <size_t Size>
BlockPool& PoolForSize() {
    static BlockPool* const pool = new BlockPool(Size);
    return *pool;
}

// An allocator that takes single objects of T from the pool of their size,
// and anything else from the ordinary heap; for std::allocate_shared.
template <typename T>
struct PooledAllocator {
    using value_type = T;
    PooledAllocator() noexcept = default;
    template <typename U>
    PooledAllocator(const PooledAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n == 1) return static_cast<T*>(PoolForSize<sizeof(T)>().Allocate());
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n == 1) {
            PoolForSize<sizeof(T)>().Free(p);
        } else {
            std::allocator<T>().deallocate(p, n);
        }
    }
    template <typename U>
    bool operator==(const PooledAllocator<U>&) const noexcept { return true; }
};
