#include "events/record_rendering.h"

#include <cstdio>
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

namespace {

constexpr uint64_t kQuarterHour = 15ull * 60 * 10000000;

// The local time's offset from UTC in force at a UTC instant.  Daylight-saving
// changes happen at quarter hours UTC everywhere (whole or half local hours,
// offsets in quarter hours), so one offset holds for a whole quarter hour; the
// loader meets the events of one quarter hour in a row and converts once.
struct OffsetCache {
    bool valid = false;
    uint64_t bucket = 0;
    int64_t offset = 0;  // 100 ns units, local minus UTC
};

bool LocalOffsetAt(uint64_t utcFileTime, int64_t& offset) {
    thread_local OffsetCache cache;
    // Read once per thread: asking the system for the zone on every record
    // would cost more than the conversion itself.
    thread_local const TIME_ZONE_INFORMATION zone = [] {
        TIME_ZONE_INFORMATION info{};
        GetTimeZoneInformation(&info);
        return info;
    }();
    const uint64_t bucket = utcFileTime / kQuarterHour;
    if (cache.valid && cache.bucket == bucket) {
        offset = cache.offset;
        return true;
    }
    const uint64_t start = bucket * kQuarterHour;
    FILETIME utc{static_cast<DWORD>(start & 0xFFFFFFFFu), static_cast<DWORD>(start >> 32)};
    SYSTEMTIME utcFields;
    SYSTEMTIME localFields;
    FILETIME local;
    if (!FileTimeToSystemTime(&utc, &utcFields) || !SystemTimeToTzSpecificLocalTime(&zone, &utcFields, &localFields) ||
        !SystemTimeToFileTime(&localFields, &local)) {
        return false;
    }
    const uint64_t localValue = (uint64_t{local.dwHighDateTime} << 32) | local.dwLowDateTime;
    cache = {true, bucket, static_cast<int64_t>(localValue - start)};
    offset = cache.offset;
    return true;
}

wchar_t* PutDigits(wchar_t* out, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    }
    return out + width;
}

}  // namespace

std::wstring FormatLocalDateTime(uint64_t utcFileTime) {
    // FileTimeToLocalFileTime would apply today's daylight-saving bias to every
    // date; the time zone's rules give the bias in force at the event's own
    // time, as the clock on the wall showed it.
    int64_t offset = 0;
    if (!LocalOffsetAt(utcFileTime, offset)) return {};
    const int64_t localValue = static_cast<int64_t>(utcFileTime) + offset;
    if (localValue < 0) return {};
    FILETIME local{static_cast<DWORD>(uint64_t(localValue) & 0xFFFFFFFFu), static_cast<DWORD>(uint64_t(localValue) >> 32)};
    SYSTEMTIME t;
    if (!FileTimeToSystemTime(&local, &t)) return {};
    // "%02d/%02d/%02d %02d:%02d:%02d": day, month, year (four digits), time.
    wchar_t text[24];
    wchar_t* p = PutDigits(text, t.wDay, 2);
    *p++ = L'/';
    p = PutDigits(p, t.wMonth, 2);
    *p++ = L'/';
    p = PutDigits(p, t.wYear, t.wYear > 9999 ? 5 : (t.wYear < 100 ? 2 : (t.wYear < 1000 ? 3 : 4)));
    *p++ = L' ';
    p = PutDigits(p, t.wHour, 2);
    *p++ = L':';
    p = PutDigits(p, t.wMinute, 2);
    *p++ = L':';
    p = PutDigits(p, t.wSecond, 2);
    return std::wstring(text, static_cast<size_t>(p - text));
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
