// What may end an EvtNext or EvtSeek early, and one call at a time on a
// result set or subscription.
//
// - CallStop: set by EvtCancel (ERROR_CANCELLED, for every later call too,
//   until the handle is closed) and by EvtClose (ERROR_INVALID_HANDLE) of
//   the handle; read by the call in flight on another thread.
// - CallLimit: one call's stop and its timeout, made by the export on the
//   calling thread.  Waits deep in a walk (a run a read-ahead worker has not
//   finished, the run's own reading) find it through CallLimit::Current()
//   and give up when Check() says why; a read-ahead worker's failure met on
//   the way is passed to the call with Fail().
// - CallGate: one call at a time on an object; a second caller waits at
//   most for its own limit, and EvtCancel / EvtClose wake it.
#pragma once

#include <windows.h>

#include <atomic>

#include "standin/objects/srw_lock.h"

namespace standin {

class CallStop {
public:
    void Cancel() {
        DWORD none = 0;
        code_.compare_exchange_strong(none, ERROR_CANCELLED);
    }
    void Close() { code_.store(ERROR_INVALID_HANDLE); }
    DWORD code() const { return code_.load(std::memory_order_acquire); }

private:
    std::atomic<DWORD> code_{0};
};

class CallLimit {
public:
    // `timeoutMs`: INFINITE for none.  Current() for this thread until it
    // goes out of scope.
    CallLimit(const CallStop& stop, DWORD timeoutMs);
    ~CallLimit();
    CallLimit(const CallLimit&) = delete;
    CallLimit& operator=(const CallLimit&) = delete;

    // The limit of the call this thread is in, or null.
    static CallLimit* Current();

    // 0 while the call may go on; else why it ends: a failure met
    // (Fail), the handle cancelled or closed, or ERROR_TIMEOUT.
    DWORD Check() const;
    // Milliseconds left; INFINITE when there is no timeout.
    DWORD Remaining() const;
    void Fail(DWORD error) {
        if (!failure_) failure_ = error;
    }

private:
    const CallStop& stop_;
    ULONGLONG deadline_;  // ~0: none
    DWORD failure_ = 0;
    CallLimit* previous_;
};

class CallGate {
public:
    // 0 once the caller is the one inside; else why it gave up waiting.
    DWORD Enter(const CallLimit& limit);
    void Leave();
    // Wakes waiters to look at their limits again (after a cancel or close).
    void WakeWaiters();

private:
    SrwLock lock_;
    Condition left_;
    bool busy_ = false;
    unsigned waiting_ = 0;
};

// Holds the gate for a scope once Enter succeeded.
class GateGuard {
public:
    explicit GateGuard(CallGate& g) : g_(g) {}
    ~GateGuard() { g_.Leave(); }
    GateGuard(const GateGuard&) = delete;
    GateGuard& operator=(const GateGuard&) = delete;

private:
    CallGate& g_;
};

}  // namespace standin
