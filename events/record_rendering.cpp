#include "events/record_rendering.h"

#include <stdexcept>

#include "foundation/handles.h"

namespace {

constexpr uint64_t kAuditSuccessKeywords = 0x8020000000000000ull;
constexpr uint64_t kAuditFailureKeywords = 0x8010000000000000ull;
constexpr size_t kInitialBufferBytes = 4096;

// What one loader thread keeps between events: its system render context and
// the value buffer, made on first use and released when the thread ends.
struct RenderState {
    bool contextTried = false;
    EvtHandle context;
    std::vector<BYTE> buffer = std::vector<BYTE>(kInitialBufferBytes, 0);

    EVT_HANDLE Context() {
        if (!contextTried) {
            contextTried = true;
            context.reset(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
        }
        return context.get();
    }
};

RenderState& ThisThreadState() {
    thread_local RenderState state;
    return state;
}

// Renders the event's system values into the state's buffer, growing it once
// when the service asks for more room.
const EVT_VARIANT* RenderSystemValues(RenderState& state, EVT_HANDLE event) {
    EVT_HANDLE context = state.Context();
    if (!context) throw std::runtime_error("EvtCreateRenderContext failed");
    DWORD used = 0;
    DWORD count = 0;
    if (!EvtRender(context, event, EvtRenderEventValues, static_cast<DWORD>(state.buffer.size()),
                   state.buffer.data(), &used, &count)) {
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) throw std::runtime_error("EvtRender failed: " + std::to_string(error));
        if (used > state.buffer.size()) state.buffer.resize(used, 0);
        if (!EvtRender(context, event, EvtRenderEventValues, static_cast<DWORD>(state.buffer.size()),
                       state.buffer.data(), &used, &count)) {
            throw std::runtime_error("EvtRender failed: " + std::to_string(GetLastError()));
        }
    }
    return reinterpret_cast<const EVT_VARIANT*>(state.buffer.data());
}

}  // namespace

std::wstring ShortSourceName(std::wstring_view providerName) {
    if (providerName.find(L'/') != std::wstring_view::npos) return std::wstring(providerName);
    const size_t dash = providerName.rfind(L'-');
    if (dash == std::wstring_view::npos) return std::wstring(providerName);
    return std::wstring(providerName.substr(dash + 1));
}

uint8_t EffectiveLevel(uint8_t level, uint64_t keywords) {
    if (level != 0) return level;
    if ((keywords & kAuditSuccessKeywords) == kAuditSuccessKeywords) return 6;
    if ((keywords & kAuditFailureKeywords) == kAuditFailureKeywords) return 7;
    return 0;
}

void RenderEventRecord(EVT_HANDLE event, RecordBatch& batch) {
    RenderState& state = ThisThreadState();
    const EVT_VARIANT* values = RenderSystemValues(state, event);

    const EVT_VARIANT& levelValue = values[EvtSystemLevel];
    const uint8_t rawLevel = levelValue.Type == EvtVarTypeNull ? 0 : levelValue.ByteVal;
    const uint64_t keywords = values[EvtSystemKeywords].UInt64Val;

    // A missing provider name is rendered as a null variant; its value slot is
    // then not a string and must not be followed.
    const EVT_VARIANT& providerValue = values[EvtSystemProviderName];
    const wchar_t* providerText =
        (providerValue.Type == EvtVarTypeString && providerValue.StringVal) ? providerValue.StringVal : L"";
    const std::wstring_view provider(providerText);

    const uint64_t createdValue = values[EvtSystemTimeCreated].FileTimeVal;

    EventRecord record;
    record.recordId = values[EvtSystemEventRecordId].UInt64Val;
    record.eventId = values[EvtSystemEventID].UInt16Val;
    record.processIdText = std::to_wstring(values[EvtSystemProcessID].UInt32Val);
    record.level = EffectiveLevel(rawLevel, keywords);
    SetProviderName(record, provider);
    record.keywords = keywords;
    record.dateTimeText = FormatLocalDateTime(createdValue);
    record.sourceName = ShortSourceName(provider);
    batch.push_back(MakeEventRecord(std::move(record)));
}
