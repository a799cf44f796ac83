#include "events/event_description.h"

#include <algorithm>
#include <vector>

#include "events/event_data.h"
#include "events/query_builder.h"
#include "foundation/debug_log.h"

namespace {

constexpr DWORD kMessageNotFound = 15027;  // ERROR_EVT_MESSAGE_NOT_FOUND
constexpr size_t kInitialValueBytes = 4096;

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
    recordId = reinterpret_cast<const EVT_VARIANT*>(buffer.data())[EvtSystemEventRecordId].UInt64Val;
    return ERROR_SUCCESS;
}

// Formats the event's message; the text is left alone on failure.
// messageMissing tells that the publisher has no message for the event (as
// opposed to a formatting that failed).
DWORD FormatMessageText(EVT_HANDLE metadata, EVT_HANDLE event, std::wstring& text, bool& messageMissing) {
    messageMissing = false;
    DWORD used = 0;
    if (EvtFormatMessage(metadata, event, 0, 0, nullptr, EvtFormatMessageEvent, 0, nullptr, &used)) return 0;
    const DWORD error = GetLastError();
    messageMissing = error == kMessageNotFound;
    if (error != ERROR_INSUFFICIENT_BUFFER) return error;

    std::vector<wchar_t> buffer(used, L'\0');
    const DWORD capacity = static_cast<DWORD>(buffer.size());
    // Forwarded events carry their own rendering information: without the
    // publisher's metadata the service formats from that.
    if (!EvtFormatMessage(metadata, event, 0, 0, nullptr, EvtFormatMessageEvent, capacity, buffer.data(), &used) &&
        !EvtFormatMessage(nullptr, event, 0, 0, nullptr, EvtFormatMessageEvent, capacity, buffer.data(), &used)) {
        return GetLastError();
    }
    size_t length = std::min<size_t>(used, buffer.size());
    while (length > 0 && buffer[length - 1] == L'\0') --length;
    text.assign(buffer.data(), length);
    return 0;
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

    bool messageMissing = false;
    DWORD result = ERROR_SUCCESS;
    EvtHandle metadata(EvtOpenPublisherMetadata(nullptr, providerName.c_str(), nullptr, 0, 0));
    if (!metadata) {
        result = GetLastError();
        if (result != ERROR_FILE_NOT_FOUND) return result;
        messageMissing = true;  // no such publisher here
    } else {
        result = FormatMessageText(metadata.get(), event.get(), text, messageMissing);
    }
    if (!messageMissing) return result;

    // A forwarded event carries its own rendering information: its message
    // is shown even when this computer does not know the publisher.
    bool noRenderingInfo = false;
    if (FormatMessageText(nullptr, event.get(), text, noRenderingInfo) == ERROR_SUCCESS && !text.empty()) return 0;
    text = FallbackDescription(eventId, providerName, RenderEventDataText(event.get()));
    return result;
}
