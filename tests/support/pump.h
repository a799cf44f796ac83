// Waiting in GUI tests: pump the thread's message queue until a condition
// holds or a generous deadline passes.  Never a fixed sleep.
#pragma once
#include <windows.h>

#include <functional>

namespace testsupport {

// Dispatches messages (translating accelerators for accelWindow when given)
// until done() returns true or timeoutMs passes; returns done()'s last value.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 30000,
               HWND accelWindow = nullptr, HACCEL accel = nullptr);

// Dispatches messages for the given time.  Only for checking that something
// does not happen within a period the program itself defines (a debounce).
void PumpFor(DWORD ms);

}  // namespace testsupport
