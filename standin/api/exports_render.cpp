// EvtCreateRenderContext, EvtRender and EvtGetEventInfo.
#include <windows.h>
#include <winevt.h>

#include <cstring>
#include <optional>

#include "evtx/render.h"
#include "standin/api/api_objects.h"
#include "standin/api/api_result.h"
#include "standin/api/system_values.h"
#include "standin/api/value_paths.h"
#include "standin/api/variant_buffer.h"
#include "standin/log/data_reader_pool.h"
#include "standin/log/event_object.h"
#include "standin/query/bookmark_xml.h"

using namespace standin;

namespace {

BOOL DeliverText(const std::u16string& text, DWORD size, void* buffer, DWORD* used, DWORD* count) {
    DWORD need = DWORD((text.size() + 1) * sizeof(char16_t));
    if (count) *count = 0;
    *used = need;
    if (!buffer || size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, text.c_str(), need);
    return Succeed();
}

bool ReadSystem(const EventObject& ev, evtx::SystemValues& sys) {
    if (ev.system) {
        sys = *ev.system;
        return true;
    }
    const evtx::File* f = ev.run->file();
    evtx::Error why;
    return f && f->ReadSystem(ev.record(), sys, &why);
}

BOOL RenderSystem(const EventObject& ev, DWORD size, void* buffer, DWORD* used, DWORD* count) {
    evtx::SystemValues sys;
    if (!ReadSystem(ev, sys)) return Fail(ERROR_INTERNAL_ERROR);
    DWORD need = SystemValuesSize(sys);
    *used = need;
    if (count) *count = evtx::kSystemPropertyCount;
    if (!buffer || size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    WriteSystemValues(sys, buffer);
    return Succeed();
}

void AddValue(VariantBuilder& b, const evtx::Value& v) {
    switch (v.type) {
    case evtx::ValueType::Null: b.Null(); break;
    case evtx::ValueType::String: {
        std::u16string s = v.Text();
        while (!s.empty() && s.back() == u'\0') s.pop_back();
        b.String(s);
        break;
    }
    case evtx::ValueType::Guid: if (v.data && v.size >= 16) b.Guid(v.data); else b.Null(); break;
    case evtx::ValueType::Sid: b.Sid(v.data, v.size); break;
    case evtx::ValueType::Binary: b.Binary(v.data, v.size); break;
    default:
        if (v.isArray || v.type == evtx::ValueType::BinXml || v.type == evtx::ValueType::SysTime ||
            v.type == evtx::ValueType::AnsiString) {
            b.String(v.Text());
        } else {
            b.Scalar(DWORD(v.type), v.u);
        }
    }
}

BOOL RenderUser(const EventObject& ev, DWORD size, void* buffer, DWORD* used, DWORD* count) {
    const evtx::File* f = ev.run->file();
    PooledDataReader data;
    evtx::Error why;
    if (!f || !data->Read(*f, ev.record(), &why)) return Fail(ERROR_INTERNAL_ERROR);
    // UserData when the event has it, else EventData, in document order.
    const auto items = data->UserDataItems().empty() ? data->EventDataItems() : data->UserDataItems();
    VariantBuilder b;
    for (auto& d : items) b.String(d.value);
    if (count) *count = DWORD(b.Count());
    return b.Deliver(size, buffer, used);
}

BOOL RenderPaths(const RenderContextObject& ctx, const EventObject& ev, DWORD size, void* buffer, DWORD* used,
                 DWORD* count) {
    evtx::SystemValues sys;
    if (!ReadSystem(ev, sys)) return Fail(ERROR_INTERNAL_ERROR);
    std::optional<PooledDataReader> data;  // taken when a path names a Data item
    VariantBuilder b;
    for (const auto& path : ctx.paths) {
        ValuePathTarget t = ResolveValuePath(path);
        if (t.kind == ValuePathTarget::Kind::System) {
            AddValue(b, sys.v[std::size_t(t.systemIndex)]);
        } else if (t.kind == ValuePathTarget::Kind::DataByName || t.kind == ValuePathTarget::Kind::DataByIndex) {
            if (!data) {
                data.emplace();
                // An event whose items do not read has none.
                if (ev.run->file()) (*data)->Read(*ev.run->file(), ev.record(), nullptr);
            }
            const evtx::DataItem* hit = nullptr;
            std::size_t n = 0;
            for (auto& d : (*data)->EventDataItems()) {
                ++n;
                if (t.kind == ValuePathTarget::Kind::DataByName ? (d.hasName && d.name == t.name) : n == t.index) {
                    hit = &d;
                    break;
                }
            }
            if (hit) b.String(hit->value);
            else b.Null();
        } else {
            b.Null();
        }
    }
    if (count) *count = DWORD(b.Count());
    return b.Deliver(size, buffer, used);
}

}  // namespace

extern "C" {

EVT_HANDLE WINAPI EvtCreateRenderContext(DWORD ValuePathsCount, LPCWSTR* ValuePaths, DWORD Flags) {
    return Guarded([&]() -> EVT_HANDLE {
    auto ctx = std::make_shared<RenderContextObject>();
    switch (Flags) {
    case EvtRenderContextValues:
        if (ValuePathsCount == 0 || !ValuePaths) return FailHandle(ERROR_INVALID_PARAMETER);
        for (DWORD i = 0; i < ValuePathsCount; ++i) {
            if (!ValuePaths[i]) return FailHandle(ERROR_INVALID_PARAMETER);
            if (!IsValuePathValid(ValuePaths[i])) return FailHandle(kErrInvalidQuery);
            ctx->paths.emplace_back(ValuePaths[i]);
        }
        break;
    case EvtRenderContextSystem:
    case EvtRenderContextUser:
        if (ValuePathsCount != 0 || ValuePaths) return FailHandle(ERROR_INVALID_PARAMETER);
        break;
    default:
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    ctx->flags = Flags;
    return HandOut(std::move(ctx));
    });
}

BOOL WINAPI EvtRender(EVT_HANDLE Context, EVT_HANDLE Fragment, DWORD Flags, DWORD BufferSize, PVOID Buffer,
                      PDWORD BufferUsed, PDWORD PropertyCount) {
    return Guarded([&]() -> BOOL {
    auto& table = HandleTable::Instance();
    if (!BufferUsed) return Fail(RPC_X_NULL_REF_POINTER);
    switch (Flags) {
    case EvtRenderEventValues: {
        // One look at the table for both handles: this runs for every event.
        std::shared_ptr<Object> c, e;
        if (!table.GetTwo(Context, Kind::RenderContext, c, Fragment, Kind::Event, e)) return Fail(ERROR_INVALID_HANDLE);
        // c and e hold the objects for the call (no more copies of them).
        const auto& ctx = static_cast<const RenderContextObject&>(*c);
        const auto& ev = static_cast<const EventObject&>(*e);
        if (ctx.flags == EvtRenderContextSystem) return RenderSystem(ev, BufferSize, Buffer, BufferUsed, PropertyCount);
        if (ctx.flags == EvtRenderContextUser) return RenderUser(ev, BufferSize, Buffer, BufferUsed, PropertyCount);
        return RenderPaths(ctx, ev, BufferSize, Buffer, BufferUsed, PropertyCount);
    }
    case EvtRenderEventXml: {
        if (Context) return Fail(ERROR_INVALID_PARAMETER);
        auto ev = table.GetAs<EventObject>(Fragment);
        if (!ev) return Fail(ERROR_INVALID_HANDLE);
        std::u16string xml;
        evtx::Error why;
        const evtx::File* f = ev->run->file();
        if (!f || !f->RenderXml(ev->record(), xml, &why)) return Fail(ERROR_INTERNAL_ERROR);
        return DeliverText(xml, BufferSize, Buffer, BufferUsed, PropertyCount);
    }
    case EvtRenderBookmark: {
        if (Context) return Fail(ERROR_INVALID_PARAMETER);
        auto bm = table.GetAs<BookmarkObject>(Fragment);
        if (!bm) return Fail(ERROR_INVALID_HANDLE);
        std::wstring xml;
        {
            std::lock_guard<std::mutex> g(bm->lock);
            xml = BookmarkXml(*bm);
        }
        return DeliverText(std::u16string(xml.begin(), xml.end()), BufferSize, Buffer, BufferUsed, PropertyCount);
    }
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    });
}

BOOL WINAPI EvtGetEventInfo(EVT_HANDLE Event, EVT_EVENT_PROPERTY_ID PropertyId, DWORD PropertyValueBufferSize,
                            PEVT_VARIANT PropertyValueBuffer, PDWORD PropertyValueBufferUsed) {
    return Guarded([&]() -> BOOL {
    auto ev = HandleTable::Instance().GetAs<EventObject>(Event);
    if (!ev) return Fail(ERROR_INVALID_HANDLE);
    if (!PropertyValueBufferUsed) return Fail(RPC_X_NULL_REF_POINTER);
    VariantBuilder b;
    if (PropertyId == EvtEventQueryIDs) {
        b.UInt32Array({ev->queryId});
    } else if (PropertyId == EvtEventPath) {
        const std::wstring& p = ev->source->channel.empty() ? ev->source->path : ev->source->channel;
        b.String(std::u16string(p.begin(), p.end()));
    } else {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return b.Deliver(PropertyValueBufferSize, PropertyValueBuffer, PropertyValueBufferUsed);
    });
}

}  // extern "C"
