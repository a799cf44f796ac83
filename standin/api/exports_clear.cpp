// EvtClearLog: empties a channel's log with the EVTX writer, after an
// optional backup copy, when the channel's descriptor grants clearing.
#include <windows.h>
#include <winevt.h>

#include "evtx/writer.h"
#include "standin/api/api_result.h"
#include "standin/catalog/channel_access.h"
#include "standin/catalog/channel_catalog.h"

using namespace standin;

extern "C" BOOL WINAPI EvtClearLog(EVT_HANDLE Session, LPCWSTR ChannelPath, LPCWSTR TargetFilePath, DWORD Flags) {
    return Guarded([&]() -> BOOL {
    if (Session) return Fail(ERROR_INVALID_HANDLE);
    if (!ChannelPath || Flags != 0) return Fail(ERROR_INVALID_PARAMETER);
    auto info = FindChannel(ChannelPath);
    if (!info) return Fail(kErrChannelNotFound);
    if (DWORD e = CheckAccess(info->access, EVT_CLEAR_ACCESS)) return Fail(e);
    DWORD attrs = GetFileAttributesW(info->filePath.c_str());
    bool exists = attrs != INVALID_FILE_ATTRIBUTES;
    if (TargetFilePath && *TargetFilePath) {
        std::wstring target = TargetFilePath;
        bool absolute = (target.size() > 2 && target[1] == L':' && (target[2] == L'\\' || target[2] == L'/')) ||
                        (target.size() > 2 && target[0] == L'\\' && target[1] == L'\\');
        if (!absolute) return Fail(ERROR_INVALID_PARAMETER);
        if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) return Fail(ERROR_FILE_EXISTS);
        if (exists) {
            if (!CopyFileW(info->filePath.c_str(), target.c_str(), TRUE)) return Fail(GetLastError());
        } else {
            evtx::WriterError why;
            if (!evtx::CreateLog(std::filesystem::path(target), &why)) return Fail(ERROR_WRITE_FAULT);
        }
    }
    evtx::WriterError why;
    bool ok = exists ? evtx::ClearLog(std::filesystem::path(info->filePath), &why)
                     : evtx::CreateLog(std::filesystem::path(info->filePath), &why);
    if (!ok) return Fail(ERROR_WRITE_FAULT);
    return Succeed();
    });
}
