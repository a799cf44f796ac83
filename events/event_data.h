// The Data values of one event, picked out of its rendered XML with a plain
// substring scan (there is no XML parser in the program).  Used for the
// description fallback when a publisher or its message is missing.
#pragma once
#include <windows.h>
#include <winevt.h>

#include <string>

// One line (value + "\n") per non-empty Data value: EventData first, then
// UserData.  Empty when the event has none or cannot be rendered.
std::wstring RenderEventDataText(EVT_HANDLE event);
// The span from "<name>" up to (not including) the first "</name>" after it,
// or empty.  A start tag with attributes is not matched.
std::wstring ExtractElement(const std::wstring& xml, const std::wstring& name);
// The values of the Data elements in span, each followed by a line feed.
std::wstring CollectDataValues(const std::wstring& span);
