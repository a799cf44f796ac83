// How every export reports its outcome: Windows programs written from
// Microsoft's samples test GetLastError() even after a call succeeded, so a
// success always leaves the last error at 0, and a failure always leaves a
// code.  An export's body runs inside Guarded, which sets the last error
// once more after the body's locals are gone: their destructors call
// Windows functions (a lock, a handle closed, the runtime's thread-local
// data) that may clear it.
#pragma once

#include <windows.h>

#include <memory>
#include <new>

#include "standin/base/service_errors.h"
#include "standin/objects/handle_table.h"

namespace standin {

// The code of the calling thread's last Fail or FailHandle (a plain value:
// see extended_status.cpp on thread_local objects in this DLL), touched on
// the failure path only.
DWORD& CallFailure();
// That code, cleared; ERROR_INTERNAL_ERROR when a failure named none.
inline DWORD TakeCallFailure() {
    DWORD& code = CallFailure();
    const DWORD e = code ? code : ERROR_INTERNAL_ERROR;
    code = 0;
    return e;
}

inline BOOL Fail(DWORD error) {
    CallFailure() = error;
    SetLastError(error);
    return FALSE;
}

inline HANDLE FailHandle(DWORD error) {
    CallFailure() = error;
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

// The handle of an object an export made: a failure with
// ERROR_NOT_ENOUGH_MEMORY when the table has no room for it (no memory for
// a page of slots, or every slot taken).
inline HANDLE HandOut(std::shared_ptr<Object> object) {
    HANDLE h = HandleTable::Instance().Add(std::move(object));
    return h ? SucceedHandle(h) : FailHandle(ERROR_NOT_ENOUGH_MEMORY);
}

// Runs an export's body: every export that does more than set its error
// runs inside it.  An exception (an allocation that failed) becomes the
// call's failure instead of leaving the DLL.
template <class F>
auto Guarded(F&& body) -> decltype(body()) {
    DWORD error;
    try {
        auto result = body();
        SetLastError(result ? ERROR_SUCCESS : TakeCallFailure());
        return result;
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        error = ERROR_INTERNAL_ERROR;
    }
    // Set once the exception is gone: ending a catch may reach the runtime's
    // thread-local data (TlsGetValue), which clears the last error.
    SetLastError(error);
    return {};
}

}  // namespace standin
