// The lock of the handle table and the event pool: sections of a few
// instructions taken for every event, which never allocate, read a file or
// call out while it is held.
//
// Taking it free is one atomic exchange, and so is giving it back when no
// thread waits.  A thread that finds it taken spins for a moment (the
// holder is about to leave) and then sleeps on the lock word
// (WaitOnAddress; a futex under Wine, no wineserver request); giving it back
// wakes one sleeper only when one went to sleep.  So no thread burns its
// time slice behind a holder that was preempted, and the common path costs
// less than an SRW lock's release under Wine, which always goes through the
// wait-address machinery.
//
// Portable: without Windows it sleeps on std::atomic::wait (for the native
// tests under ThreadSanitizer).
#pragma once

#include <atomic>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif

namespace standin {

class ShortLock {
public:
    void lock() {
        std::int32_t free = kFree;
        if (state_.compare_exchange_strong(free, kTaken, std::memory_order_acquire, std::memory_order_relaxed)) return;
        Contended();
    }
    bool try_lock() {
        std::int32_t free = kFree;
        return state_.compare_exchange_strong(free, kTaken, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() {
        if (state_.exchange(kFree, std::memory_order_release) == kSleepers) WakeOne();
    }

private:
    static constexpr std::int32_t kFree = 0, kTaken = 1, kSleepers = 2;
    static constexpr int kSpins = 100;

    void Contended() {
        for (int i = 0; i < kSpins; ++i) {
            Pause();
            std::int32_t free = kFree;
            if (state_.load(std::memory_order_relaxed) == kFree &&
                state_.compare_exchange_weak(free, kTaken, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
        // From here on the lock is marked as having sleepers, so whoever
        // gives it back wakes one.
        while (state_.exchange(kSleepers, std::memory_order_acquire) != kFree) SleepOnLock();
    }

#ifdef _WIN32
    static void Pause() { YieldProcessor(); }
    void SleepOnLock() {
        std::int32_t sleepers = kSleepers;
        WaitOnAddress(&state_, &sleepers, sizeof sleepers, INFINITE);
    }
    void WakeOne() { WakeByAddressSingle(&state_); }
#else
    static void Pause() {}
    void SleepOnLock() { state_.wait(kSleepers, std::memory_order_relaxed); }
    void WakeOne() { state_.notify_one(); }
#endif

    std::atomic<std::int32_t> state_{kFree};
};

// Holds a ShortLock for a scope.
class ShortLockGuard {
public:
    explicit ShortLockGuard(ShortLock& l) : l_(l) { l_.lock(); }
    ~ShortLockGuard() { l_.unlock(); }
    ShortLockGuard(const ShortLockGuard&) = delete;
    ShortLockGuard& operator=(const ShortLockGuard&) = delete;

private:
    ShortLock& l_;
};

}  // namespace standin
