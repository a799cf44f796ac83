// EvtClose (every handle kind, and the handles it owns) and EvtCancel.
#include <windows.h>
#include <winevt.h>

#include "standin/api/api_result.h"
#include "standin/api/idle_release.h"
#include "standin/log/result_set.h"
#include "standin/log/subscription.h"
#include "standin/objects/handle_table.h"

using namespace standin;

extern "C" {

BOOL WINAPI EvtClose(EVT_HANDLE Object) {
    return Guarded([&]() -> BOOL {
        auto& table = HandleTable::Instance();
        if (!table.Close(Object)) return Fail(ERROR_INVALID_HANDLE);
        // Nothing open: what is kept for the next walk goes back to the
        // system (the table gave its pages back already; the read-ahead
        // threads end with their last walk).
        ReleaseKeptIfIdle();
        return Succeed();
    });
}

BOOL WINAPI EvtCancel(EVT_HANDLE Object) {
    // Stops the EvtNext or EvtSeek in flight on a result set (and every later
    // one), or a subscription's EvtNext and its deliveries.  Other handles
    // have nothing that runs long: cancelling them succeeds and does nothing.
    return Guarded([&]() -> BOOL {
        auto any = HandleTable::Instance().GetAny(Object);
        if (!any) return Fail(ERROR_INVALID_HANDLE);
        if (any->kind() == Kind::Query) static_cast<ResultSet&>(*any).Cancel();
        if (any->kind() == Kind::Subscription) static_cast<Subscription&>(*any).Cancel();
        return Succeed();
    });
}

}  // extern "C"
