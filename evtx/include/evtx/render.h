// Text forms of values as Windows writes them in event XML, and the small
// text helpers the renderer uses (escaping, UTF conversion).  Pure functions,
// shared with the writer and the stand-in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "evtx/values.h"

namespace evtx {

// Appends the value's XML text form (unescaped): decimal integers, "0x" and
// lower-case hex without padding for HexInt32/HexInt64/SizeT, FILETIME and
// SYSTEMTIME as "2016-07-08T18:12:51.6816410Z", GUIDs as
// "{54849625-5478-4994-a5ba-3e3b0328c30d}" (lower case, as current Windows
// writes them), SIDs as "S-1-5-18", binary as upper-case hex pairs, booleans
// as "true"/"false".  Arrays are written element by element, comma separated.
void AppendValueText(const Value& v, std::u16string& out);
// The same text in UTF-8.  Every type but String and AnsiString gives ASCII
// without & < > ' " \ or control characters (nothing to escape in XML or JSON).
void AppendValueTextUtf8(const Value& v, std::string& out);
// The same for one value (not an array, any type but String) written into
// [w, end): returns the end of the text, or nullptr (nothing written) when
// the room may be too short for it.
char* PutScalarTextUtf8(const Value& v, char* w, const char* end);

// FILETIME as ISO-8601 UTC with seven fractional digits and 'Z'.
std::u16string FormatFileTime(std::uint64_t fileTime);
// "S-1-..." from a binary SID; empty when malformed.
std::u16string FormatSid(const std::uint8_t* data, std::size_t size);

// XML escaping as EvtRender does it: & < > in text; also ' in attributes.
// Characters XML does not allow (C0 controls but tab, line feed and
// carriage return; unpaired surrogates; U+FFFE, U+FFFF) become U+FFFD.
void AppendEscapedText(std::u16string_view s, std::u16string& out);
void AppendEscapedAttribute(std::u16string_view s, std::u16string& out);

}  // namespace evtx
