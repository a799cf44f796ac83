// An event's XML on one line: the line breaks it holds written as
// character references.
#pragma once

#include <cstddef>
#include <string>

namespace evtxdump {

// Rewrites the XML at text[from..] (one event as the library writes it:
// attribute values in single quotes, '<' and '&' escaped in text and
// values) so that it holds no carriage return or line feed and parses to
// the same text: CR and LF in text and attribute values become "&#13;" and
// "&#10;", a tab in an attribute value "&#9;" (a parser would read a raw
// one as a space), a line break inside CDATA ends the section around its
// reference ("]]>&#10;<![CDATA["), and one in a processing instruction's
// data, where no reference can stand, becomes a space.
void WriteLineBreaksAsReferences(std::string& text, std::size_t from);

}  // namespace evtxdump
