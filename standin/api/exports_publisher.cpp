// EvtOpenPublisherMetadata and EvtFormatMessage.
//
// The publishers known here are the classic event sources registered under
// Services\EventLog; their messages come from the message tables of their
// EventMessageFile modules.  Events that carry their own RenderingInfo
// (forwarded events) format from it when no publisher is given.
#include <windows.h>
#include <winevt.h>

#include <cstring>

#include "evtx/render.h"
#include "standin/api/api_result.h"
#include "standin/catalog/classic_sources.h"
#include "standin/log/data_reader_pool.h"
#include "standin/api/name_enum.h"
#include "standin/api/api_objects.h"
#include "standin/log/event_object.h"
#include "standin/api/variant_buffer.h"

using namespace standin;

namespace {

std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

struct EventText {
    evtx::SystemValues sys;
    PooledDataReader data;
    evtx::RenderingInfo rendering;
};

// The parts of the event the format asks for: the system values always,
// the Data items for the message's inserts, the RenderingInfo element for
// all but the message of a publisher's event (which comes from its files).
bool Load(const EventObject& ev, bool inserts, bool rendering, EventText& t) {
    const evtx::File* f = ev.run->file();
    if (!f) return false;
    evtx::Error why;
    if (ev.system) t.sys = *ev.system;
    else if (!f->ReadSystem(ev.record(), t.sys, &why)) return false;
    if (inserts) t.data->Read(*f, ev.record(), nullptr);  // an event whose items do not read has none
    if (rendering && !f->ReadRenderingInfo(ev.record(), t.rendering, &why)) t.rendering = {};
    return true;
}

std::vector<std::wstring> InsertsOf(const EventText& t, DWORD count, const EVT_VARIANT* values) {
    std::vector<std::wstring> out;
    if (count && values) {
        for (DWORD i = 0; i < count; ++i)
            out.push_back(values[i].Type == EvtVarTypeString && values[i].StringVal ? values[i].StringVal : L"");
        return out;
    }
    for (const auto& d : t.data->EventDataItems())
        if (d.element != u"Binary") out.push_back(W(d.value));
    return out;
}

const wchar_t* LevelName(std::uint64_t level) {
    switch (level) {
    case 1: return L"Critical";
    case 2: return L"Error";
    case 3: return L"Warning";
    case 5: return L"Verbose";
    default: return L"Information";
    }
}

// Text delivered in WCHARs including the terminating NUL(s); a failure code
// other than 0 is still reported after the buffer was filled (Windows does
// so for unresolved inserts).
BOOL Deliver(const std::wstring& text, DWORD size, LPWSTR buffer, DWORD* used, DWORD result, bool multi = false) {
    DWORD need = DWORD(text.size() + 1 + (multi ? 1 : 0));
    *used = need;
    if (!buffer || size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, text.c_str(), text.size() * sizeof(wchar_t));
    buffer[text.size()] = L'\0';
    if (multi) buffer[text.size() + 1] = L'\0';
    if (result) return Fail(result);
    return Succeed();
}

// Formatting results that still deliver text: success, and the inserts or
// parameters left unresolved.
bool FillsBuffer(DWORD e) {
    return e == ERROR_SUCCESS || e == kErrUnresolvedValueInsert || e == kErrUnresolvedParameterInsert ||
           e == kErrMaxInsertsReached;
}

DWORD EventMessage(const PublisherObject* pub, const EventText& t, DWORD count, const EVT_VARIANT* values,
                   std::wstring& text) {
    if (!pub) {
        if (!t.rendering.present || t.rendering.message.empty()) return kErrMessageNotFound;
        text = W(t.rendering.message);
        return ERROR_SUCCESS;
    }
    DWORD id = DWORD(t.sys[evtx::SystemProperty::EventID].u & 0xffff);
    if (!t.sys[evtx::SystemProperty::Qualifiers].IsNull())
        id |= DWORD(t.sys[evtx::SystemProperty::Qualifiers].u & 0xffff) << 16;
    return FormatClassicMessage(pub->messageFiles, pub->parameterFiles, id, InsertsOf(t, count, values), text);
}

// As the event's own XML escapes text: & < >, and characters XML does not
// allow (a control in a data insert, say) as U+FFFD, so the XML parses.
void AppendEscaped(std::wstring& out, const std::wstring& s) {
    std::u16string escaped;
    evtx::AppendEscapedText(std::u16string(s.begin(), s.end()), escaped);
    out.append(escaped.begin(), escaped.end());
}

}  // namespace

extern "C" {

// The publishers known here: the classic event sources.
EVT_HANDLE WINAPI EvtOpenPublisherEnum(EVT_HANDLE Session, DWORD Flags) {
    return Guarded([&]() -> EVT_HANDLE {
    if (Session) return FailHandle(ERROR_INVALID_HANDLE);
    if (Flags != 0) return FailHandle(ERROR_INVALID_PARAMETER);
    auto e = std::make_shared<PublisherEnumObject>();
    e->names = ListClassicSources();
    return HandOut(std::move(e));
    });
}

BOOL WINAPI EvtNextPublisherId(EVT_HANDLE PublisherEnum, DWORD PublisherIdBufferSize, LPWSTR PublisherIdBuffer,
                               PDWORD PublisherIdBufferUsed) {
    return Guarded([&]() -> BOOL {
    return NextName(HandleTable::Instance().GetAs<PublisherEnumObject>(PublisherEnum), PublisherIdBufferSize,
                    PublisherIdBuffer, PublisherIdBufferUsed);
    });
}

EVT_HANDLE WINAPI EvtOpenPublisherMetadata(EVT_HANDLE Session, LPCWSTR PublisherIdentity, LPCWSTR LogFilePath,
                                           LCID Locale, DWORD Flags) {
    return Guarded([&]() -> EVT_HANDLE {
    (void)Locale;  // one language here
    if (Session) return FailHandle(ERROR_INVALID_HANDLE);
    if (!PublisherIdentity || Flags != 0) return FailHandle(ERROR_INVALID_PARAMETER);
    (void)LogFilePath;  // no archived metadata: fall back to the registered publishers, as Windows does
    auto src = FindClassicSource(PublisherIdentity);
    if (!src) return FailHandle(ERROR_FILE_NOT_FOUND);
    auto pub = std::make_shared<PublisherObject>();
    pub->name = src->name;
    pub->messageFiles = std::move(src->messageFiles);
    pub->parameterFiles = std::move(src->parameterFiles);
    return HandOut(std::move(pub));
    });
}

BOOL WINAPI EvtFormatMessage(EVT_HANDLE PublisherMetadata, EVT_HANDLE Event, DWORD MessageId, DWORD ValueCount,
                             PEVT_VARIANT Values, DWORD Flags, DWORD BufferSize, LPWSTR Buffer, PDWORD BufferUsed) {
    return Guarded([&]() -> BOOL {
    auto& table = HandleTable::Instance();
    if (!BufferUsed) return Fail(RPC_X_NULL_REF_POINTER);
    std::shared_ptr<PublisherObject> pub;
    if (PublisherMetadata) {
        pub = table.GetAs<PublisherObject>(PublisherMetadata);
        if (!pub) return Fail(ERROR_INVALID_HANDLE);
    }
    if (Flags == EvtFormatMessageId) {
        if (Event) return Fail(ERROR_INVALID_PARAMETER);
        if (!pub) return Fail(kErrMessageNotFound);
        std::vector<std::wstring> inserts;
        for (DWORD i = 0; Values && i < ValueCount; ++i)
            inserts.push_back(Values[i].Type == EvtVarTypeString && Values[i].StringVal ? Values[i].StringVal : L"");
        std::wstring text;
        DWORD e = FormatClassicMessage(pub->messageFiles, pub->parameterFiles, MessageId, inserts, text);
        if (!FillsBuffer(e)) return Fail(e);
        return Deliver(text, BufferSize, Buffer, BufferUsed, e);
    }
    if (Flags < EvtFormatMessageEvent || Flags > EvtFormatMessageXml) return Fail(ERROR_INVALID_PARAMETER);
    auto ev = table.GetAs<EventObject>(Event);
    if (!ev) return Fail(ERROR_INVALID_HANDLE);
    if ((ValueCount || Values) && Flags != EvtFormatMessageEvent && Flags != EvtFormatMessageXml)
        return Fail(ERROR_INVALID_PARAMETER);
    EventText t;
    const bool inserts = Flags == EvtFormatMessageEvent || Flags == EvtFormatMessageXml;
    if (!Load(*ev, inserts, !(pub && Flags == EvtFormatMessageEvent), t)) return Fail(ERROR_INTERNAL_ERROR);
    const evtx::RenderingInfo& ri = t.rendering;
    switch (Flags) {
    case EvtFormatMessageEvent: {
        std::wstring text;
        DWORD e = EventMessage(pub.get(), t, ValueCount, Values, text);
        if (!FillsBuffer(e)) return Fail(e);
        return Deliver(text, BufferSize, Buffer, BufferUsed, e);
    }
    case EvtFormatMessageLevel: {
        if (ri.present && !ri.level.empty()) return Deliver(W(ri.level), BufferSize, Buffer, BufferUsed, 0);
        return Deliver(LevelName(t.sys[evtx::SystemProperty::Level].u), BufferSize, Buffer, BufferUsed, 0);
    }
    case EvtFormatMessageTask:
        if (ri.present) return Deliver(W(ri.task), BufferSize, Buffer, BufferUsed, 0);
        return Fail(kErrMessageNotFound);
    case EvtFormatMessageOpcode:
        if (ri.present) return Deliver(W(ri.opcode), BufferSize, Buffer, BufferUsed, 0);
        if (t.sys[evtx::SystemProperty::Opcode].u == 0) return Deliver(L"Info", BufferSize, Buffer, BufferUsed, 0);
        return Fail(kErrMessageNotFound);
    case EvtFormatMessageKeyword: {
        // Several NUL-terminated names and a final NUL.
        std::wstring multi;
        if (ri.present) {
            for (auto& k : ri.keywords) { multi += W(k); multi += L'\0'; }
        } else {
            std::uint64_t kw = t.sys[evtx::SystemProperty::Keywords].u;
            if (kw & 0x20000000000000ull) multi += std::wstring(L"Audit Success") + L'\0';
            if (kw & 0x10000000000000ull) multi += std::wstring(L"Audit Failure") + L'\0';
            if (kw & 0x80000000000000ull) multi += std::wstring(L"Classic") + L'\0';
        }
        if (multi.empty()) return Deliver(L"", BufferSize, Buffer, BufferUsed, 0, true);
        multi.pop_back();
        return Deliver(multi, BufferSize, Buffer, BufferUsed, 0, true);
    }
    case EvtFormatMessageChannel:
        if (ri.present && !ri.channel.empty()) return Deliver(W(ri.channel), BufferSize, Buffer, BufferUsed, 0);
        return Deliver(W(t.sys[evtx::SystemProperty::Channel].Text()), BufferSize, Buffer, BufferUsed, 0);
    case EvtFormatMessageProvider:
        if (ri.present && !ri.provider.empty()) return Deliver(W(ri.provider), BufferSize, Buffer, BufferUsed, 0);
        return Deliver(W(t.sys[evtx::SystemProperty::ProviderName].Text()), BufferSize, Buffer, BufferUsed, 0);
    case EvtFormatMessageXml: {
        std::u16string xml16;
        evtx::Error why;
        if (!ev->run->file()->RenderXml(ev->record(), xml16, &why)) return Fail(ERROR_INTERNAL_ERROR);
        std::wstring xml = W(xml16);
        if (!ri.present) {
            std::wstring message;
            DWORD e = EventMessage(pub.get(), t, ValueCount, Values, message);
            std::wstring info = L"<RenderingInfo Culture='en-US'><Message>";
            if (e != kErrMessageNotFound) AppendEscaped(info, message);
            info += L"</Message><Level>";
            AppendEscaped(info, LevelName(t.sys[evtx::SystemProperty::Level].u));
            info += L"</Level><Task></Task><Opcode></Opcode><Channel>";
            AppendEscaped(info, W(t.sys[evtx::SystemProperty::Channel].Text()));
            info += L"</Channel><Provider>";
            AppendEscaped(info, W(t.sys[evtx::SystemProperty::ProviderName].Text()));
            info += L"</Provider><Keywords></Keywords></RenderingInfo>";
            std::size_t end = xml.rfind(L"</Event>");
            if (end != std::wstring::npos) xml.insert(end, info);
        }
        return Deliver(xml, BufferSize, Buffer, BufferUsed, 0);
    }
    }
    return Fail(ERROR_INVALID_PARAMETER);
    });
}

// The properties a classic source has: no GUID of its own (all zero, as
// wevtutil shows), its message and parameter files.  Channels, levels,
// tasks, opcodes and keywords come from manifests, which classic sources
// do not have.
BOOL WINAPI EvtGetPublisherMetadataProperty(EVT_HANDLE PublisherMetadata, EVT_PUBLISHER_METADATA_PROPERTY_ID PropertyId,
                                            DWORD Flags, DWORD PublisherMetadataPropertyBufferSize,
                                            PEVT_VARIANT PublisherMetadataPropertyBuffer,
                                            PDWORD PublisherMetadataPropertyBufferUsed) {
    return Guarded([&]() -> BOOL {
    auto pub = HandleTable::Instance().GetAs<PublisherObject>(PublisherMetadata);
    if (!pub) return Fail(ERROR_INVALID_HANDLE);
    if (Flags != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (!PublisherMetadataPropertyBufferUsed) return Fail(RPC_X_NULL_REF_POINTER);
    auto joined = [](const std::vector<std::wstring>& files) {
        std::wstring s;
        for (const auto& f : files) {
            if (!s.empty()) s += L';';
            s += f;
        }
        return std::u16string(s.begin(), s.end());
    };
    VariantBuilder b;
    switch (PropertyId) {
    case EvtPublisherMetadataPublisherGuid: {
        const std::uint8_t zero[16] = {};
        b.Guid(zero);
        break;
    }
    case EvtPublisherMetadataMessageFilePath:
        if (pub->messageFiles.empty()) b.Null();
        else b.String(joined(pub->messageFiles));
        break;
    case EvtPublisherMetadataParameterFilePath:
        if (pub->parameterFiles.empty()) b.Null();
        else b.String(joined(pub->parameterFiles));
        break;
    case EvtPublisherMetadataResourceFilePath:
    case EvtPublisherMetadataHelpLink:
        b.Null();
        break;
    case EvtPublisherMetadataPublisherMessageID:
        b.UInt32(0xffffffffu);  // no message for the publisher's name
        break;
    default:
        if (PropertyId < EvtPublisherMetadataPropertyIdEND) return Fail(ERROR_NOT_SUPPORTED);
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return b.Deliver(PublisherMetadataPropertyBufferSize, PublisherMetadataPropertyBuffer,
                     PublisherMetadataPropertyBufferUsed);
    });
}

}  // extern "C"
