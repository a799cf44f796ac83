// The structured XML query of a channel: its ticked sources and the applied
// time range.  The text is compared with the one stored in the channel to
// decide whether it must be reloaded, so equal inputs always give exactly the
// same text.
#pragma once
#include <cstdint>
#include <string>

struct EventNode;

// The channel's query document, or the empty text when nothing narrows it
// (then the whole channel is read with the query "*").
std::wstring BuildChannelQuery(const EventNode& node);
// Escapes & < > ' " for use in XML text and attributes.
std::wstring XmlEscape(const std::wstring& text);
// A UTC FILETIME as "YYYY-MM-DDThh:mm:ss.mmmZ".
std::wstring FormatQueryTime(uint64_t fileTime);
// Appends one Select element for the escaped channel path; the clause is
// escaped as a whole.
void AppendSelect(std::wstring& document, const std::wstring& escapedPath, const std::wstring& clause);
