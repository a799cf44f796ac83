// A mutex over a slim reader/writer lock, for std::lock_guard and friends.
// Under Wine a contended std::mutex of the posix thread runtime waits on an
// event object: a round trip to the server on both sides, and on a busy
// machine a wait for the server's turn on a core.  An SRW lock waits within
// the process.
#pragma once
#include <windows.h>

class SrwMutex {
public:
    SrwMutex() = default;
    SrwMutex(const SrwMutex&) = delete;
    SrwMutex& operator=(const SrwMutex&) = delete;

    void lock() noexcept { AcquireSRWLockExclusive(&lock_); }
    bool try_lock() noexcept { return TryAcquireSRWLockExclusive(&lock_) != 0; }
    void unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};
