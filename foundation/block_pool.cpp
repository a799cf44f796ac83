#include "foundation/block_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "foundation/slab_supply.h"

namespace {

// Holds the pool's spin lock for a scope.  The pool holds it for a few
// instructions per block (a slab from the system now and then), so a waiter
// spins briefly and then gives its core away.  An SRW lock would do, but
// Wine's release of one always calls RtlWakeAddressAll, whose table is
// shared by the whole process, even when nobody waits: a loader makes a
// record every microsecond.
class ExclusiveLock {
public:
    explicit ExclusiveLock(std::atomic<bool>& locked) : locked_(locked) {
        for (unsigned spins = 0; locked_.exchange(true, std::memory_order_acquire);) {
            while (locked_.load(std::memory_order_relaxed)) {
                if (++spins < 64) {
                    YieldProcessor();
                } else {
                    SwitchToThread();
                }
            }
        }
    }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    ~ExclusiveLock() { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool>& locked_;
};

}  // namespace

// The head of every slab; its blocks follow it.  A slab starts on a 64 KB
// boundary (VirtualAlloc's granularity), so a block finds its slab by
// rounding its address down.
struct BlockPool::Slab {
    Slab* previous = nullptr;
    Slab* next = nullptr;
    void* freeList = nullptr;  // freed blocks, each holding the next one's address
    size_t used = 0;           // blocks handed out
    size_t carved = 0;         // blocks ever handed out from the untouched tail
    bool linked = false;       // in the available list
};

namespace {
constexpr size_t kHeadBytes = (sizeof(void*) * 6 + 15) / 16 * 16;
}

BlockPool::BlockPool(size_t blockSize)
    : blockSize_((std::max(blockSize, sizeof(void*)) + 15) / 16 * 16),
      blocksPerSlab_((kSlabBytes - kHeadBytes) / blockSize_) {
    static_assert(sizeof(Slab) <= kHeadBytes);
}

BlockPool::~BlockPool() {
    // Blocks still in use at process exit stay where they are; only the
    // spare slab is certainly unused.
    if (spare_) VirtualFree(spare_, 0, MEM_RELEASE);
}

void BlockPool::Link(Slab* slab) noexcept {
    slab->previous = nullptr;
    slab->next = available_;
    if (available_) available_->previous = slab;
    available_ = slab;
    slab->linked = true;
}

void BlockPool::Unlink(Slab* slab) noexcept {
    if (slab->previous) slab->previous->next = slab->next;
    if (slab->next) slab->next->previous = slab->previous;
    if (available_ == slab) available_ = slab->next;
    slab->previous = slab->next = nullptr;
    slab->linked = false;
}

void* BlockPool::Allocate() {
    ExclusiveLock guard(lock_);
    Slab* slab = available_;
    if (!slab) {
        if (spare_) {
            slab = spare_;
            spare_ = nullptr;
        } else {
            // A slab made ahead on another thread spares this one its page faults.
            void* memory = TakeReadySlab();
            if (!memory) memory = VirtualAlloc(nullptr, kSlabBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
            if (!memory) throw std::bad_alloc();
            slab = new (memory) Slab();
            ++slabs_;
        }
        Link(slab);
    }
    void* block;
    if (slab->freeList) {
        block = slab->freeList;
        slab->freeList = *static_cast<void**>(block);
    } else {
        block = reinterpret_cast<char*>(slab) + kHeadBytes + slab->carved * blockSize_;
        ++slab->carved;
    }
    ++slab->used;
    if (slab->used == blocksPerSlab_) Unlink(slab);
    return block;
}

void BlockPool::Free(void* block) noexcept {
    if (!block) return;
    Slab* slab = reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t{kSlabBytes - 1});
    ExclusiveLock guard(lock_);
    *static_cast<void**>(block) = slab->freeList;
    slab->freeList = block;
    --slab->used;
    if (slab->used == 0) {
        if (slab->linked) Unlink(slab);
        if (!spare_) {
            // Kept whole but emptied, so it starts again from its tail.
            slab->freeList = nullptr;
            slab->carved = 0;
            spare_ = slab;
        } else {
            VirtualFree(slab, 0, MEM_RELEASE);
            --slabs_;
        }
        return;
    }
    if (!slab->linked) Link(slab);
}

size_t BlockPool::SlabCount() const {
    ExclusiveLock guard(lock_);
    return slabs_;
}
