#include "events/record_rendering.h"

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "foundation/handles.h"

namespace {

constexpr uint64_t kAuditSuccessKeywords = 0x8020000000000000ull;
constexpr uint64_t kAuditFailureKeywords = 0x8010000000000000ull;
constexpr size_t kInitialBufferBytes = 4096;

// Whether two texts are equal, compared eight bytes at a time: nearly every
// event names the provider of the one before it, and the inline comparison
// of wide characters goes one character at a time.
bool SameText(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    const char* p = reinterpret_cast<const char*>(a.data());
    const char* q = reinterpret_cast<const char*>(b.data());
    size_t bytes = a.size() * sizeof(wchar_t);
    for (; bytes >= 8; bytes -= 8, p += 8, q += 8) {
        uint64_t x, y;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, q, 8);
        if (x != y) return false;
    }
    for (; bytes > 0; --bytes, ++p, ++q)
        if (*p != *q) return false;
    return true;
}

// The record's texts of one provider, shared by all its records.
struct ProviderTexts {
    SharedText providerName;  // cut to 127 characters
    SharedText sourceName;    // from the whole name
};

// The providers this thread has met, by their whole name.  A log holds few
// providers and millions of events; a hostile one may hold a new name in
// every event, so the cache forgets everything when it grows too large (the
// records keep their own references).
class ProviderTextCache {
public:
    const ProviderTexts& Get(std::wstring_view name) {
        if (last_ && SameText(*lastName_, name)) return *last_;
        auto found = texts_.find(name);
        if (found == texts_.end()) {
            if (texts_.size() >= kMostProviders) texts_.clear();
            found = texts_.emplace(std::wstring(name),
                                   ProviderTexts{SharedText(CutProviderName(name)), SharedText(ShortSourceName(name))})
                        .first;
        }
        lastName_ = &found->first;
        last_ = &found->second;
        return *last_;
    }

private:
    static constexpr size_t kMostProviders = 4096;
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::wstring_view name) const { return std::hash<std::wstring_view>()(name); }
    };
    std::unordered_map<std::wstring, ProviderTexts, NameHash, std::equal_to<>> texts_;
    const std::wstring* lastName_ = nullptr;
    const ProviderTexts* last_ = nullptr;
};

// What one loader thread keeps between events: its system render context,
// the value buffer, the provider texts and the zone's rules, made on first
// use and released when the thread ends.
struct RenderState {
    bool contextTried = false;
    EvtHandle context;
    std::vector<BYTE> buffer = std::vector<BYTE>(kInitialBufferBytes, 0);
    ProviderTextCache providers;
    LocalDateFormatter dates;

    EVT_HANDLE Context() {
        if (!contextTried) {
            contextTried = true;
            context.reset(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
        }
        return context.get();
    }
};

void WINAPI DeleteRenderState(void* state) { delete static_cast<RenderState*>(state); }

// The calling thread's state.  It lives in a fiber-local slot whose callback
// deletes it when the thread ends: a thread_local object with a destructor
// would be destroyed by the MinGW runtime after the thread's emulated TLS
// block has been freed, reading freed memory.
RenderState& ThisThreadState() {
    static const DWORD slot = FlsAlloc(DeleteRenderState);
    if (slot == FLS_OUT_OF_INDEXES) throw std::runtime_error("EvtCreateRenderContext failed");
    auto* state = static_cast<RenderState*>(FlsGetValue(slot));
    if (!state) {
        auto made = std::make_unique<RenderState>();
        if (!FlsSetValue(slot, made.get())) throw std::runtime_error("EvtCreateRenderContext failed");
        state = made.release();
    }
    return *state;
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

// Decimal digits of a 32-bit value, without a heap block.
struct DecimalDigits {
    wchar_t text[10];
    size_t length;
    operator std::wstring_view() const { return {text, length}; }
};

DecimalDigits DecimalText(uint32_t value) {
    DecimalDigits digits{};
    wchar_t reversed[10];
    size_t n = 0;
    do {
        reversed[n++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) digits.text[i] = reversed[n - 1 - i];
    digits.length = n;
    return digits;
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

// Windows renders a property the event lacks (an event without an Execution
// element has no process id) as a variant of type EvtVarTypeNull and leaves
// its value slot as it was, so the slot may hold a value of an earlier
// event rendered into the same buffer: every value is taken only when its
// type is the one it is read as.  (The stand-in service leaves the slot
// alone too, so this shows in tests.)
namespace {

template <typename T>
T ValueIf(const EVT_VARIANT& value, T EVT_VARIANT::*member, std::initializer_list<EVT_VARIANT_TYPE> types) {
    for (EVT_VARIANT_TYPE type : types)
        if (value.Type == static_cast<DWORD>(type)) return value.*member;
    return T{};
}

}  // namespace

void RenderEventRecord(EVT_HANDLE event, RecordBatch& batch) {
    RenderState& state = ThisThreadState();
    const EVT_VARIANT* values = RenderSystemValues(state, event);

    const EVT_VARIANT& levelValue = values[EvtSystemLevel];
    const uint8_t rawLevel = ValueIf(levelValue, &EVT_VARIANT::ByteVal, {EvtVarTypeByte});
    const uint64_t keywords =
        ValueIf(values[EvtSystemKeywords], &EVT_VARIANT::UInt64Val, {EvtVarTypeHexInt64, EvtVarTypeUInt64});

    // A missing provider name is rendered as a null variant; its value slot is
    // then not a string and must not be followed.
    const EVT_VARIANT& providerValue = values[EvtSystemProviderName];
    const wchar_t* providerText =
        (providerValue.Type == EvtVarTypeString && providerValue.StringVal) ? providerValue.StringVal : L"";
    const std::wstring_view provider(providerText);

    const EVT_VARIANT& createdValue = values[EvtSystemTimeCreated];
    const EVT_VARIANT& processValue = values[EvtSystemProcessID];

    const ProviderTexts& names = state.providers.Get(provider);

    EventRecord record;
    record.recordId = ValueIf(values[EvtSystemEventRecordId], &EVT_VARIANT::UInt64Val, {EvtVarTypeUInt64});
    record.eventId = ValueIf(values[EvtSystemEventID], &EVT_VARIANT::UInt16Val, {EvtVarTypeUInt16});
    // No process id: an empty cell, not "0" (which is a process id).
    if (processValue.Type == EvtVarTypeUInt32)
        record.processIdText = std::wstring_view(DecimalText(processValue.UInt32Val));
    record.level = EffectiveLevel(rawLevel, keywords);
    record.providerName = names.providerName;
    record.keywords = keywords;
    if (createdValue.Type == EvtVarTypeFileTime) {
        char date[LocalDateTimeCapacity];
        record.dateTimeText =
            AsciiText<DateTimeTextCapacity>(std::string_view(date, state.dates.Format(createdValue.FileTimeVal, date)));
    }
    record.sourceName = names.sourceName;
    batch.push_back(MakeEventRecord(std::move(record)));
}
