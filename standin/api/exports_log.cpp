// EvtOpenLog and EvtGetLogInfo.
#include <windows.h>
#include <winevt.h>

#include "standin/api/api_objects.h"
#include "standin/api/api_result.h"
#include "standin/log/chunked_log.h"
#include "standin/catalog/log_sources.h"
#include "standin/api/variant_buffer.h"

using namespace standin;

extern "C" {

EVT_HANDLE WINAPI EvtOpenLog(EVT_HANDLE Session, LPCWSTR Path, DWORD Flags) {
    return Guarded([&]() -> EVT_HANDLE {
    if (Session) return FailHandle(ERROR_INVALID_HANDLE);
    if (!Path) return FailHandle(ERROR_INVALID_PARAMETER);
    std::shared_ptr<const LogSource> source;
    DWORD e;
    if (Flags == EvtOpenChannelPath) e = OpenChannelSource(Path, SourceUse::OpenLog, source);
    else if (Flags == EvtOpenFilePath) e = OpenFileSource(Path, source);
    else return FailHandle(ERROR_INVALID_PARAMETER);
    if (e) return FailHandle(e);
    // A file that is not an event log is refused here, as Windows does; a
    // channel whose file is damaged opens, and its record counts fail.
    if (Flags == EvtOpenFilePath) {
        std::shared_ptr<ChunkedLog> probe;
        if (DWORD pe = ChunkedLog::Open(source->path, false, probe)) return FailHandle(pe);
    }
    auto log = std::make_shared<LogObject>();
    log->source = *source;
    log->isChannel = Flags == EvtOpenChannelPath;
    return HandOut(std::move(log));
    });
}

BOOL WINAPI EvtGetLogInfo(EVT_HANDLE Log, EVT_LOG_PROPERTY_ID PropertyId, DWORD PropertyValueBufferSize,
                          PEVT_VARIANT PropertyValueBuffer, PDWORD PropertyValueBufferUsed) {
    return Guarded([&]() -> BOOL {
    auto log = HandleTable::Instance().GetAs<LogObject>(Log);
    if (!log) return Fail(ERROR_INVALID_HANDLE);
    if (!PropertyValueBufferUsed) return Fail(RPC_X_NULL_REF_POINTER);
    const std::wstring& path = log->source.path;
    VariantBuilder b;
    auto fileTime = [](const FILETIME& ft) { return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; };
    switch (PropertyId) {
    case EvtLogCreationTime:
    case EvtLogLastAccessTime:
    case EvtLogLastWriteTime:
    case EvtLogFileSize:
    case EvtLogAttributes: {
        WIN32_FILE_ATTRIBUTE_DATA ad{};
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &ad)) {
            // A registered channel that has not been written yet.
            if (PropertyId == EvtLogFileSize) b.UInt64(0);
            else if (PropertyId == EvtLogAttributes) b.UInt32(0);
            else b.Null();
            break;
        }
        if (PropertyId == EvtLogCreationTime) b.FileTime(fileTime(ad.ftCreationTime));
        else if (PropertyId == EvtLogLastAccessTime) b.FileTime(fileTime(ad.ftLastAccessTime));
        else if (PropertyId == EvtLogLastWriteTime) b.FileTime(fileTime(ad.ftLastWriteTime));
        else if (PropertyId == EvtLogFileSize) b.UInt64((std::uint64_t(ad.nFileSizeHigh) << 32) | ad.nFileSizeLow);
        else b.UInt32(ad.dwFileAttributes);
        break;
    }
    case EvtLogNumberOfLogRecords:
    case EvtLogOldestRecordNumber:
    case EvtLogFull: {
        // From the chunk headers alone: no record is read.
        std::shared_ptr<ChunkedLog> chunks;
        if (DWORD e = ChunkedLog::Open(path, false, chunks)) return Fail(e);
        if (PropertyId == EvtLogNumberOfLogRecords) b.UInt64(chunks->CountRecords());
        else if (PropertyId == EvtLogOldestRecordNumber) b.UInt64(chunks->OldestRecordId());
        else b.Boolean(chunks->stamp().exists && chunks->HeaderSaysFull());
        break;
    }
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return b.Deliver(PropertyValueBufferSize, PropertyValueBuffer, PropertyValueBufferUsed);
    });
}

}  // extern "C"
