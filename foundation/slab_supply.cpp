#include "foundation/slab_supply.h"

#include <windows.h>

#include <cstddef>

#include "foundation/block_pool.h"

namespace {

constexpr size_t kReadySlabs = 32;       // 2 MB at most held ahead
constexpr size_t kRefillBelow = 16;      // the preparer is woken when fewer are ready
constexpr unsigned kAskedBeforeStart = 16;  // a small log never starts the thread
constexpr size_t kPageBytes = 4096;

class SlabSupply {
public:
    void* Take() noexcept {
        bool wake = false;
        void* slab = nullptr;
        AcquireSRWLockExclusive(&lock_);
        if (!started_ && ++asked_ >= kAskedBeforeStart) {
            started_ = true;
            Start();
        }
        if (ready_ > 0) {
            slab = slabs_[--ready_];
            wake = ready_ + 1 == kRefillBelow;
        }
        ReleaseSRWLockExclusive(&lock_);
        if (wake) WakeConditionVariable(&lowOnSlabs_);
        return slab;
    }

private:
    // Called under the lock, once.  Without the thread, callers make their
    // own slabs as before.
    void Start() noexcept {
        HANDLE thread = CreateThread(nullptr, 64 * 1024, &SlabSupply::Prepare, this,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread) CloseHandle(thread);  // it runs until the process ends
    }

    static DWORD WINAPI Prepare(void* self) {
        static_cast<SlabSupply*>(self)->Fill();
        return 0;
    }

    [[noreturn]] void Fill() noexcept {
        for (;;) {
            // Fills at once when started, then whenever woken with few left.
            bool failed = false;
            for (;;) {
                AcquireSRWLockShared(&lock_);
                const bool full = ready_ >= kReadySlabs;
                ReleaseSRWLockShared(&lock_);
                if (full) break;
                void* slab = VirtualAlloc(nullptr, BlockPool::kSlabBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
                if (!slab) {
                    failed = true;
                    break;
                }
                // One write per page makes the system provide it now, on this thread.
                for (size_t at = 0; at < BlockPool::kSlabBytes; at += kPageBytes) static_cast<volatile char*>(slab)[at] = 0;
                AcquireSRWLockExclusive(&lock_);
                const bool room = ready_ < kReadySlabs;
                if (room) slabs_[ready_++] = slab;
                ReleaseSRWLockExclusive(&lock_);
                if (!room) {
                    VirtualFree(slab, 0, MEM_RELEASE);
                    break;
                }
            }
            AcquireSRWLockExclusive(&lock_);
            // Out of memory: try again a little later rather than at once, as
            // the callers make their own slabs meanwhile.
            if (failed) SleepConditionVariableSRW(&lowOnSlabs_, &lock_, 100, 0);
            while (ready_ >= kRefillBelow) SleepConditionVariableSRW(&lowOnSlabs_, &lock_, INFINITE, 0);
            ReleaseSRWLockExclusive(&lock_);
        }
    }

    SRWLOCK lock_ = SRWLOCK_INIT;
    void* slabs_[kReadySlabs] = {};
    size_t ready_ = 0;
    unsigned asked_ = 0;
    bool started_ = false;
    // Woken when fewer than kRefillBelow are ready.  In-process under Wine,
    // unlike an event object, whose setting is a round trip to the server:
    // on a busy machine the loader would wait for the server's turn.
    CONDITION_VARIABLE lowOnSlabs_ = CONDITION_VARIABLE_INIT;
};

}  // namespace

void* TakeReadySlab() noexcept {
    // Never destroyed: its thread runs until the process ends.
    static SlabSupply* const supply = new SlabSupply();
    return supply->Take();
}
