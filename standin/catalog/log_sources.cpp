#include "standin/catalog/log_sources.h"

#include <winevt.h>

#include "standin/base/service_errors.h"
#include "standin/catalog/channel_access.h"
#include "standin/catalog/channel_catalog.h"

namespace standin {

DWORD OpenChannelSource(const std::wstring& name, SourceUse use, std::shared_ptr<const LogSource>& out) {
    auto info = FindChannel(name);
    if (!info) return kErrChannelNotFound;
    bool direct = info->type == EvtChannelTypeAnalytic || info->type == EvtChannelTypeDebug;
    if (direct && use == SourceUse::Subscribe) return kErrSubscriptionToDirectChannel;
    if (direct && info->enabled && use == SourceUse::Query) return kErrOverEnabledDirectChannel;
    if (DWORD e = CheckReadAccess(info->access)) return e;
    auto src = std::make_shared<LogSource>();
    src->channel = info->name;
    src->path = info->filePath;
    src->direct = direct;
    out = std::move(src);
    return ERROR_SUCCESS;
}

DWORD OpenFileSource(const std::wstring& path, std::shared_ptr<const LogSource>& out) {
    // Absolute paths only (drive or UNC), as Windows requires.
    bool absolute = (path.size() > 2 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
                    (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\');
    if (!absolute) return ERROR_INVALID_PARAMETER;
    DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        return e == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : e;
    }
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return ERROR_FILE_NOT_FOUND;
    auto src = std::make_shared<LogSource>();
    src->path = path;
    out = std::move(src);
    return ERROR_SUCCESS;
}

}  // namespace standin
