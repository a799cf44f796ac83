#include "standin/log/call_limit.h"

namespace standin {
namespace {

// The thread's current CallLimit, in a TLS slot of its own (no
// thread_local: MinGW's emulated TLS allocates per thread and frees at
// thread exit under the loader lock).
struct LimitSlot {
    DWORD index = TlsAlloc();
    ~LimitSlot() {
        if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
    }
};

LimitSlot& Slot() {
    static LimitSlot slot;
    return slot;
}

}  // namespace

CallLimit::CallLimit(const CallStop& stop, DWORD timeoutMs)
    : stop_(stop), deadline_(timeoutMs == INFINITE ? ~0ull : GetTickCount64() + timeoutMs), previous_(Current()) {
    if (Slot().index != TLS_OUT_OF_INDEXES) TlsSetValue(Slot().index, this);
}

CallLimit::~CallLimit() {
    if (Slot().index != TLS_OUT_OF_INDEXES) TlsSetValue(Slot().index, previous_);
}

CallLimit* CallLimit::Current() {
    if (Slot().index == TLS_OUT_OF_INDEXES) return nullptr;
    // TlsGetValue clears the last error on success; callers set theirs later.
    return static_cast<CallLimit*>(TlsGetValue(Slot().index));
}

DWORD CallLimit::Check() const {
    if (failure_) return failure_;
    if (DWORD e = stop_.code()) return e;
    if (deadline_ != ~0ull && GetTickCount64() >= deadline_) return ERROR_TIMEOUT;
    return 0;
}

DWORD CallLimit::Remaining() const {
    if (deadline_ == ~0ull) return INFINITE;
    ULONGLONG now = GetTickCount64();
    return now >= deadline_ ? 0 : DWORD(deadline_ - now);
}

DWORD CallGate::Enter(const CallLimit& limit) {
    lock_.lock();
    while (busy_) {
        if (DWORD e = limit.Check()) {
            lock_.unlock();
            return e;
        }
        ++waiting_;
        left_.Wait(lock_, limit.Remaining());
        --waiting_;
    }
    busy_ = true;
    lock_.unlock();
    return 0;
}

void CallGate::Leave() {
    lock_.lock();
    busy_ = false;
    const bool waiters = waiting_ > 0;
    lock_.unlock();
    if (waiters) left_.WakeAll();  // (a wake costs something under Wine even with no one to wake)
}

void CallGate::WakeWaiters() {
    // Taken and given back so that a waiter between its check and its
    // sleep is asleep before the wake.
    lock_.lock();
    lock_.unlock();
    left_.WakeAll();
}

}  // namespace standin
