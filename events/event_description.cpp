#include "events/event_description.h"

#include <algorithm>
#include <vector>

#include "events/event_data.h"
#include "events/query_builder.h"
#include "foundation/debug_log.h"

namespace {

constexpr DWORD kUnresolvedValueInsert = 15029;      // ERROR_EVT_UNRESOLVED_VALUE_INSERT
constexpr DWORD kUnresolvedParameterInsert = 15030;  // ERROR_EVT_UNRESOLVED_PARAMETER_INSERT
constexpr DWORD kMaxInsertsReached = 15031;          // ERROR_EVT_MAX_INSERTS_REACHED
constexpr size_t kInitialValueBytes = 4096;
// No message comes near this; a larger size asked for is not believed.
constexpr DWORD kMaxMessageChars = 1u << 24;

// The user-interface thread's own system render context, kept for the life
// of the thread.  Creation is retried on a later call when it failed.
EVT_HANDLE ThreadRenderContext() {
    thread_local EvtHandle context;
    if (!context) context.reset(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
    return context.get();
}

// The record id of an open event, or a Win32 error.
DWORD RenderRecordId(EVT_HANDLE event, uint64_t& recordId) {
    EVT_HANDLE context = ThreadRenderContext();
    if (!context) return GetLastError();
    std::vector<BYTE> buffer(kInitialValueBytes, 0);
    DWORD used = 0;
    DWORD count = 0;
    if (!EvtRender(context, event, EvtRenderEventValues, static_cast<DWORD>(buffer.size()), buffer.data(), &used,
                   &count)) {
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) return error;
        buffer.assign(used, 0);
        if (!EvtRender(context, event, EvtRenderEventValues, static_cast<DWORD>(buffer.size()), buffer.data(), &used,
                       &count)) {
            return GetLastError();
        }
    }
    if (buffer.size() < (EvtSystemEventRecordId + 1) * sizeof(EVT_VARIANT)) return ERROR_INVALID_DATA;
    // A value the event lacks comes back as a null variant whose value slot
    // need not be zero: its id is then none that can be wanted.
    const EVT_VARIANT& value = reinterpret_cast<const EVT_VARIANT*>(buffer.data())[EvtSystemEventRecordId];
    recordId = value.Type == EvtVarTypeUInt64 ? value.UInt64Val : 0;
    return ERROR_SUCCESS;
}

// The service still fills the buffer, and reports the length used, when
// the message had inserts or parameters it could not resolve: the text is
// shown as it came (with its "%n" left in).
bool IsPartialMessage(DWORD error) {
    return error == kUnresolvedValueInsert || error == kUnresolvedParameterInsert || error == kMaxInsertsReached;
}

// The text of a successful or partial formatting: `used` characters
// reported, trailing NULs dropped.
std::wstring UsedText(const std::vector<wchar_t>& buffer, DWORD used) {
    size_t length = std::min<size_t>(used, buffer.size());
    while (length > 0 && buffer[length - 1] == L'\0') --length;
    return std::wstring(buffer.data(), length);
}

}  // namespace

const wchar_t* const EventGoneText =
    L"This event is no longer in the log (it may have been overwritten or the log was cleared).\r\n"
    L"Press F5 to refresh.";

std::wstring BookmarkXml(const std::wstring& channelPath, uint64_t recordId) {
    return L"<BookmarkList><Bookmark Channel='" + XmlEscape(channelPath) + L"' RecordId='" +
           std::to_wstring(recordId) + L"' IsCurrent='true'/></BookmarkList>";
}

std::wstring FallbackDescription(uint32_t eventId, const std::wstring& providerName, const std::wstring& dataText) {
    return L"The description for Event ID " + std::to_wstring(eventId) + L" from source " + providerName +
           L" cannot be found. Either the component that raises this event is not installed on your local "
           L"computer or the installation is corrupted.You can install or repair the component on the local "
           L"computer.\n\nIf the event originated on another computer, the display information had to be saved "
           L"with the event.\n\nThe following information was included with the event:\n\n" +
           dataText + L"\n\nThe message resource is present but the message was not found in the message table\n";
}

DWORD OpenEventByRecordId(const std::wstring& channelPath, uint64_t recordId, OpenedEvent& opened) {
    EvtHandle bookmark(EvtCreateBookmark(BookmarkXml(channelPath, recordId).c_str()));
    if (!bookmark) return GetLastError();
    EvtHandle query(EvtQuery(nullptr, channelPath.c_str(), L"*", EvtQueryChannelPath));
    if (!query) return GetLastError();
    if (!EvtSeek(query.get(), 0, bookmark.get(), 0, EvtSeekRelativeToBookmark | EvtSeekStrict)) return GetLastError();

    EVT_HANDLE next = nullptr;
    DWORD returned = 0;
    if (!EvtNext(query.get(), 1, &next, INFINITE, 0, &returned) || returned == 0 || !next) return EventGoneError;
    EvtHandle found(next);

    uint64_t foundId = 0;
    if (const DWORD error = RenderRecordId(found.get(), foundId)) return error;
    if (foundId != recordId) {
        DebugLog(L"OpenEventByRecordId: wanted " + std::to_wstring(recordId) + L" got " + std::to_wstring(foundId));
        return EventGoneError;
    }
    opened.event.reset();
    opened.query = std::move(query);
    opened.event = std::move(found);
    return ERROR_SUCCESS;
}

DWORD FormatEventMessage(FormatMessageFunction format, EVT_HANDLE metadata, EVT_HANDLE event, std::wstring& text) {
    DWORD used = 0;
    if (format(metadata, event, 0, 0, nullptr, EvtFormatMessageEvent, 0, nullptr, &used)) return ERROR_SUCCESS;
    const DWORD sizing = GetLastError();
    if (sizing != ERROR_INSUFFICIENT_BUFFER && !(IsPartialMessage(sizing) && used > 0)) return sizing;
    if (used == 0 || used > kMaxMessageChars) return ERROR_INVALID_DATA;

    // Windows' EvtFormatMessage writes a terminating NUL one character past
    // the length it reports as used (which already counts a NUL), so a
    // buffer of exactly that length is overrun by one character.  The
    // buffer has room for it; the service is told the size it asked for.
    std::vector<wchar_t> buffer(static_cast<size_t>(used) + 1, L'\0');
    const DWORD capacity = used;
    // Forwarded events carry their own rendering information: without the
    // publisher's metadata the service formats from that.
    for (EVT_HANDLE with : {metadata, EVT_HANDLE(nullptr)}) {
        DWORD written = 0;
        DWORD result = ERROR_SUCCESS;
        if (!format(with, event, 0, 0, nullptr, EvtFormatMessageEvent, capacity, buffer.data(), &written)) {
            result = GetLastError();
            if (!IsPartialMessage(result)) {
                if (with == nullptr) return result;
                continue;
            }
        }
        text = UsedText(buffer, std::min(written, capacity));
        return result;
    }
    return GetLastError();
}

DWORD FormatEventDescription(const std::wstring& channelPath, uint64_t recordId, uint32_t eventId,
                             const std::wstring& providerName, std::wstring& text) {
    OpenedEvent opened;
    const DWORD openResult = OpenEventByRecordId(channelPath, recordId, opened);
    if (openResult == EventGoneError) {
        text = EventGoneText;
        return openResult;
    }
    if (openResult != ERROR_SUCCESS) return openResult;
    const EvtHandle& event = opened.event;

    DWORD result = ERROR_SUCCESS;
    EvtHandle metadata(EvtOpenPublisherMetadata(nullptr, providerName.c_str(), nullptr, 0, 0));
    if (!metadata) {
        result = GetLastError();  // 2: no such publisher here; 15002, 15033, 15100...: its resources are missing
    } else {
        result = FormatEventMessage(EvtFormatMessage, metadata.get(), event.get(), text);
        if (result == ERROR_SUCCESS || IsPartialMessage(result)) return result;
    }

    // A forwarded event carries its own rendering information: its message
    // is shown even when this computer does not know the publisher.  Any
    // other failure (no publisher, no message, missing or unreadable message
    // files) shows what the event carries.
    std::wstring carried;
    const DWORD carriedResult = FormatEventMessage(EvtFormatMessage, nullptr, event.get(), carried);
    if ((carriedResult == ERROR_SUCCESS || IsPartialMessage(carriedResult)) && !carried.empty()) {
        text = std::move(carried);
        return carriedResult;
    }
    text = FallbackDescription(eventId, providerName, RenderEventDataText(event.get()));
    return result;
}
