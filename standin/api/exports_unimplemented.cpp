// The exports of winevt.h this service does not provide: remote sessions,
// exporting and archiving, changing channel configuration, event metadata
// (manifests).  Each fails cleanly, as a stub of the real
// service would, with ERROR_CALL_NOT_IMPLEMENTED.
#include <windows.h>
#include <winevt.h>

#include "standin/api/api_result.h"

using namespace standin;

extern "C" {

BOOL WINAPI EvtArchiveExportedLog(EVT_HANDLE, LPCWSTR, LCID, DWORD) { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }
BOOL WINAPI EvtExportLog(EVT_HANDLE, LPCWSTR, LPCWSTR, LPCWSTR, DWORD) { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }
BOOL WINAPI EvtGetEventMetadataProperty(EVT_HANDLE, EVT_EVENT_METADATA_PROPERTY_ID, DWORD, DWORD, PEVT_VARIANT, PDWORD) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
BOOL WINAPI EvtGetObjectArrayProperty(EVT_OBJECT_ARRAY_PROPERTY_HANDLE, DWORD, DWORD, DWORD, DWORD, PEVT_VARIANT, PDWORD) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
BOOL WINAPI EvtGetObjectArraySize(EVT_OBJECT_ARRAY_PROPERTY_HANDLE, PDWORD) { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }
EVT_HANDLE WINAPI EvtNextEventMetadata(EVT_HANDLE, DWORD) { return FailHandle(ERROR_CALL_NOT_IMPLEMENTED); }
EVT_HANDLE WINAPI EvtOpenEventMetadataEnum(EVT_HANDLE, DWORD) { return FailHandle(ERROR_CALL_NOT_IMPLEMENTED); }
EVT_HANDLE WINAPI EvtOpenSession(EVT_LOGIN_CLASS, PVOID, DWORD, DWORD) { return FailHandle(ERROR_CALL_NOT_IMPLEMENTED); }
BOOL WINAPI EvtSaveChannelConfig(EVT_HANDLE, DWORD) { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }
BOOL WINAPI EvtSetChannelConfigProperty(EVT_HANDLE, EVT_CHANNEL_CONFIG_PROPERTY_ID, DWORD, PEVT_VARIANT) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}

}  // extern "C"
