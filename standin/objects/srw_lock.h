// An SRW lock and a condition variable as C++ objects.  Under Wine both
// run in the process (a futex when a thread must wait), never through
// wineserver as kernel events and semaphores do; std::mutex and
// std::condition_variable of MinGW's posix thread model wait on kernel
// semaphores.  Used wherever a thread may have to wait: the read-ahead
// workers, a result set's one call at a time, the run cache.
#pragma once

#include <windows.h>

namespace standin {

class SrwLock {
public:
    void lock() { AcquireSRWLockExclusive(&l_); }
    bool try_lock() { return TryAcquireSRWLockExclusive(&l_) != 0; }
    void unlock() { ReleaseSRWLockExclusive(&l_); }
    SRWLOCK* native() { return &l_; }

private:
    SRWLOCK l_ = SRWLOCK_INIT;
};

class Condition {
public:
    // Releases `held` (locked by the caller) while it waits, up to `ms`
    // (INFINITE: no limit); false when the time ran out.
    bool Wait(SrwLock& held, DWORD ms) { return SleepConditionVariableSRW(&c_, held.native(), ms, 0) != 0; }
    void WakeAll() { WakeAllConditionVariable(&c_); }
    void WakeOne() { WakeConditionVariable(&c_); }

private:
    CONDITION_VARIABLE c_ = CONDITION_VARIABLE_INIT;
};

}  // namespace standin
