// How every export reports its outcome: Windows programs written from
// Microsoft's samples test GetLastError() even after a call succeeded, so a
// success always leaves the last error at 0.
#pragma once

#include <windows.h>

#include <new>

#include "standin/base/service_errors.h"

namespace standin {

inline BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

inline HANDLE FailHandle(DWORD error) {
    SetLastError(error);
    return nullptr;
}

inline BOOL Succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

inline HANDLE SucceedHandle(HANDLE h) {
    SetLastError(ERROR_SUCCESS);
    return h;
}

// Runs an export's body; an exception (an allocation that failed) becomes
// the call's failure instead of leaving the DLL.
template <class F>
auto Guarded(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        SetLastError(ERROR_INTERNAL_ERROR);
    }
    return {};
}

}  // namespace standin
