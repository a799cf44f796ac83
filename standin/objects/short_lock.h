// The lock of the handle table and the event pool: sections of a few
// instructions taken for every event, which never allocate, read a file,
// take another lock or call out while it is held.
//
// Taking it free is one atomic exchange, and so is giving it back.  A
// thread that finds it taken spins for a moment (the holder is about to
// leave), then yields its time slice until it is free, so that a holder
// that was preempted gets to finish.  It never sleeps on the lock word:
// under Wine, WaitOnAddress and the wake that goes with it (and an SRW
// lock's release, always) pass through one spin lock per hash bucket of the
// waited address, and with 64 threads on these locks the process spent 92%
// of its time spinning there.  Nothing it guards waits for anything, so a
// waiter's yield is enough.
//
// Portable: without Windows it yields with std::this_thread::yield (for
// the native tests under ThreadSanitizer).
#pragma once

#include <atomic>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <thread>
#endif

namespace standin {

class ShortLock {
public:
    void lock() {
        for (int spins = 0; taken_.exchange(true, std::memory_order_acquire); ++spins) {
            // Wait for it to look free before trying again (no writes meanwhile).
            while (taken_.load(std::memory_order_relaxed)) {
                if (++spins < kSpins) Pause();
                else GiveWay();
            }
        }
    }
    bool try_lock() { return !taken_.exchange(true, std::memory_order_acquire); }
    void unlock() { taken_.store(false, std::memory_order_release); }

private:
    static constexpr int kSpins = 100;

#ifdef _WIN32
    static void Pause() { YieldProcessor(); }
    static void GiveWay() { SwitchToThread(); }
#else
    static void Pause() {}
    static void GiveWay() { std::this_thread::yield(); }
#endif

    std::atomic<bool> taken_{false};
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
