/*
 * Runs the calling thread's message queue while a test waits. Both waits drain every queued
 * message, compare the clock with a deadline fixed at entry, then sleep until input arrives or
 * their wait time runs out.
 */
#include "tests/support/pump.h"

#include <algorithm>

namespace testsupport {
namespace {

void DispatchPending(HWND accelWindow, HACCEL accel) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // A message that was translated has already become a command for accelWindow, so
        // dispatching it too would handle the key twice.
        if (accel && accelWindow && TranslateAcceleratorW(accelWindow, accel, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs, HWND accelWindow, HACCEL accel) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        DispatchPending(accelWindow, accel);
        if (done()) return true;
        ULONGLONG now = GetTickCount64();
        // The condition is tested once more at the deadline, so one that came true since the test
        // above still counts as success.
        if (now >= deadline) return done();
        // Sleep until a message arrives or 10 ms pass (timers and posted
        // messages wake us; worker progress is polled).
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<ULONGLONG>(10, deadline - now)),
                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

void PumpFor(DWORD ms) {
    const ULONGLONG deadline = GetTickCount64() + ms;
    for (;;) {
        DispatchPending(nullptr, nullptr);
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return;
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
    }
}

}  // namespace testsupport
