// EvtOpenChannelEnum, EvtNextChannelPath, EvtOpenChannelConfig and
// EvtGetChannelConfigProperty.
#include <windows.h>
#include <winevt.h>

#include <cstring>

#include "standin/api/api_result.h"
#include "standin/api/name_enum.h"
#include "standin/api/api_objects.h"
#include "standin/api/variant_buffer.h"

using namespace standin;

extern "C" {

EVT_HANDLE WINAPI EvtOpenChannelEnum(EVT_HANDLE Session, DWORD Flags) {
    return Guarded([&]() -> EVT_HANDLE {
    if (Session) return FailHandle(ERROR_INVALID_HANDLE);  // only the local computer
    if (Flags != 0) return FailHandle(ERROR_INVALID_PARAMETER);
    auto e = std::make_shared<ChannelEnumObject>();
    e->names = ListChannelNames();
    return HandOut(std::move(e));
    });
}

BOOL WINAPI EvtNextChannelPath(EVT_HANDLE ChannelEnum, DWORD ChannelPathBufferSize, LPWSTR ChannelPathBuffer,
                               PDWORD ChannelPathBufferUsed) {
    return Guarded([&]() -> BOOL {
    return NextName(HandleTable::Instance().GetAs<ChannelEnumObject>(ChannelEnum), ChannelPathBufferSize,
                    ChannelPathBuffer, ChannelPathBufferUsed);
    });
}

EVT_HANDLE WINAPI EvtOpenChannelConfig(EVT_HANDLE Session, LPCWSTR ChannelPath, DWORD Flags) {
    return Guarded([&]() -> EVT_HANDLE {
    if (Session) return FailHandle(ERROR_INVALID_HANDLE);
    if (Flags != 0) return FailHandle(ERROR_INVALID_PARAMETER);
    if (!ChannelPath) return FailHandle(ERROR_INVALID_PARAMETER);
    auto info = FindChannel(ChannelPath);
    if (!info) return FailHandle(kErrChannelNotFound);
    auto c = std::make_shared<ChannelConfigObject>();
    c->info = std::move(*info);
    return HandOut(std::move(c));
    });
}

BOOL WINAPI EvtGetChannelConfigProperty(EVT_HANDLE ChannelConfig, EVT_CHANNEL_CONFIG_PROPERTY_ID PropertyId,
                                        DWORD Flags, DWORD PropertyValueBufferSize, PEVT_VARIANT PropertyValueBuffer,
                                        PDWORD PropertyValueBufferUsed) {
    return Guarded([&]() -> BOOL {
    auto c = HandleTable::Instance().GetAs<ChannelConfigObject>(ChannelConfig);
    if (!c) return Fail(ERROR_INVALID_HANDLE);
    if (Flags != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (!PropertyValueBufferUsed) return Fail(RPC_X_NULL_REF_POINTER);
    const ChannelInfo& info = c->info;
    bool direct = info.type == EvtChannelTypeAnalytic || info.type == EvtChannelTypeDebug;
    VariantBuilder b;
    switch (PropertyId) {
    case EvtChannelConfigEnabled: b.Boolean(info.enabled); break;
    case EvtChannelConfigIsolation: b.UInt32(info.isolation); break;
    case EvtChannelConfigType: b.UInt32(info.type); break;
    case EvtChannelConfigOwningPublisher: b.String(std::u16string(info.owningPublisher.begin(), info.owningPublisher.end())); break;
    case EvtChannelConfigClassicEventlog: b.Boolean(info.classic); break;
    case EvtChannelConfigAccess: {
        // The default descriptor of a channel that names none: everyone
        // authenticated may read, administrators and the system may clear.
        std::wstring sddl = info.access.empty()
                                ? L"O:BAG:SYD:(A;;0xf0007;;;SY)(A;;0x7;;;BA)(A;;0x3;;;BO)(A;;0x5;;;SO)(A;;0x1;;;IU)(A;;0x3;;;SU)(A;;0x1;;;S-1-5-3)(A;;0x2;;;S-1-5-33)(A;;0x1;;;S-1-5-32-573)"
                                : info.access;
        b.String(std::u16string(sddl.begin(), sddl.end()));
        break;
    }
    case EvtChannelLoggingConfigRetention: b.Boolean(false); break;
    case EvtChannelLoggingConfigAutoBackup: b.Boolean(false); break;
    case EvtChannelLoggingConfigMaxSize: b.UInt64(info.maxSize ? *info.maxSize : (info.classic ? 20971520u : 1052672u)); break;
    case EvtChannelLoggingConfigLogFilePath: b.String(std::u16string(info.logFileText.begin(), info.logFileText.end())); break;
    case EvtChannelPublishingConfigLevel:
    case EvtChannelPublishingConfigBufferSize:
    case EvtChannelPublishingConfigMinBuffers:
    case EvtChannelPublishingConfigMaxBuffers:
    case EvtChannelPublishingConfigLatency:
    case EvtChannelPublishingConfigClockType:
    case EvtChannelPublishingConfigSidType:
    case EvtChannelPublishingConfigFileMax:
        if (direct) b.UInt32(0);
        else b.Null();
        break;
    case EvtChannelPublishingConfigKeywords:
        if (direct) b.Scalar(EvtVarTypeUInt64, 0);
        else b.Null();
        break;
    case EvtChannelPublishingConfigControlGuid: b.Null(); break;
    case EvtChannelPublisherList: {
        std::vector<std::u16string> list;
        if (!info.owningPublisher.empty())
            list.emplace_back(info.owningPublisher.begin(), info.owningPublisher.end());
        b.StringArray(list);
        break;
    }
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return b.Deliver(PropertyValueBufferSize, PropertyValueBuffer, PropertyValueBufferUsed);
    });
}

}  // extern "C"
