// The description of one selected event: re-opened in the live channel by its
// record id through a bookmark, formatted by its publisher, or a fixed
// fallback text with its data values.
#pragma once
#include <windows.h>
#include <winevt.h>

#include <cstdint>
#include <string>

#include "foundation/handles.h"

// The event is not (or no longer) in the channel.
constexpr DWORD EventGoneError = ERROR_NOT_FOUND;  // 1168

// One event re-opened by record id.  Its handle derives from the query that
// found it, and closing a query closes its events: the query is kept open for
// as long as the event is used (members close in reverse order).
struct OpenedEvent {
    EvtHandle query;
    EvtHandle event;
};

// Opens the channel's event with that record id.  0: opened holds it; any
// other Win32 error: opened is left empty.
DWORD OpenEventByRecordId(const std::wstring& channelPath, uint64_t recordId, OpenedEvent& opened);

// Formats the event's message into text.  0: formatted; 1168: the gone-event
// text; 2 or 15027 (no publisher / no message): the fallback text; other
// errors leave text unchanged.
DWORD FormatEventDescription(const std::wstring& channelPath, uint64_t recordId, uint32_t eventId,
                             const std::wstring& providerName, std::wstring& text);

// The bookmark that names one record of a channel.
std::wstring BookmarkXml(const std::wstring& channelPath, uint64_t recordId);
// Shown when the selected event cannot be found any more.
extern const wchar_t* const EventGoneText;
// Shown when the publisher or its message is missing, around the event's data.
std::wstring FallbackDescription(uint32_t eventId, const std::wstring& providerName, const std::wstring& dataText);
