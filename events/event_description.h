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

// Formats the event's message into text.  0: formatted; 15029, 15030 or
// 15031: formatted with inserts or parameters left unresolved, the text as
// the service gave it; 1168: the gone-event text; the event could not be
// opened: text unchanged; any other failure of the publisher or of its
// messages (2, 15002, 15027, 15033, 15100, 1813, 1815...): the fallback text
// with the event's data values, and that error.
DWORD FormatEventDescription(const std::wstring& channelPath, uint64_t recordId, uint32_t eventId,
                             const std::wstring& providerName, std::wstring& text);

// EvtFormatMessage's signature.
using FormatMessageFunction = BOOL(WINAPI*)(EVT_HANDLE, EVT_HANDLE, DWORD, DWORD, PEVT_VARIANT, DWORD, DWORD, LPWSTR,
                                            PDWORD);

// The event's message through `format` (EvtFormatMessage), sized by a first
// call, formatted with the publisher's metadata and else without it.  0 or
// 15029/15030/15031 (inserts left unresolved): text is the message; any
// other error leaves text unchanged.
DWORD FormatEventMessage(FormatMessageFunction format, EVT_HANDLE metadata, EVT_HANDLE event, std::wstring& text);

// The bookmark that names one record of a channel.
std::wstring BookmarkXml(const std::wstring& channelPath, uint64_t recordId);
// Shown when the selected event cannot be found any more.
extern const wchar_t* const EventGoneText;
// Shown when the publisher or its message is missing, around the event's data.
std::wstring FallbackDescription(uint32_t eventId, const std::wstring& providerName, const std::wstring& dataText);
