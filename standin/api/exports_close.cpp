// EvtClose: every handle kind, and the handles it owns.
#include <windows.h>
#include <winevt.h>

#include "standin/api/api_result.h"
#include "standin/objects/handle_table.h"

using namespace standin;

extern "C" BOOL WINAPI EvtClose(EVT_HANDLE Object) {
    if (!HandleTable::Instance().Close(Object)) return Fail(ERROR_INVALID_HANDLE);
    return Succeed();
}
