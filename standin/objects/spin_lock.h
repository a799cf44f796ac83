// A lock for sections of a few instructions taken on every event (the
// handle table, the event pool).  Under Wine an SRW lock's release always
// goes through the wait-address machinery (a search of its waiter table
// under another lock), which costs more than the sections it guards; this
// one is an atomic exchange, and a thread that finds it taken yields its
// time slice after a short spin, so a holder that was preempted gets to
// finish.
#pragma once

#include <windows.h>

#include <atomic>

namespace standin {

class SpinLock {
public:
    void lock() {
        for (unsigned spins = 0; taken_.exchange(true, std::memory_order_acquire); ++spins) {
            while (taken_.load(std::memory_order_relaxed)) {
                if (++spins < 64) YieldProcessor();
                else SwitchToThread();
            }
        }
    }
    void unlock() { taken_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> taken_{false};
};

}  // namespace standin
