// What the XML renderer writes for the pieces of an event that XML
// restricts: names, and characters XML does not allow.
//
// Names (elements, attributes, entity references, processing instruction
// targets) come from the chunk's string table, which damage can spoil with
// spaces, '%', NULs or line breaks.  A name is written as stored when the
// parsers readers use (expat, libxml2, both with namespace processing)
// take it; any other is encoded as .NET's XmlConvert.EncodeName does: each
// character that may not stand where it is becomes _xHHHH_ (its UTF-16
// code unit, or _xHHHHHHHH_ for a character beyond U+FFFF, upper case hex),
// and so does an '_' that starts what reads as such an escape.  What may
// stand: the name characters of XML 1.0 before its fifth edition (see
// xml_name_chars.cpp); a ':' only after the prefix "xml", or after "xmlns"
// in an attribute's name (a declaration); at most kMaxXmlNameUnits units,
// the rest of a longer name cut (libxml2 refuses names over 50,000 bytes).
// Two attributes of one start tag never get one name (see
// AppendXmlAttributeName).
// The XML programs encode a template's names once, when it is compiled.
//
// Characters outside XML's Char production (C0 controls other than tab, line
// feed and carriage return, unpaired surrogates, U+FFFE and U+FFFF) cannot
// be written in XML at all, not even as character references: in text and
// attribute values they are written as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace evtx::detail {

// The characters a name may start with and hold after its first (':'
// aside, see AppendXmlName), by code point: XML 1.0's Letter and NameChar
// as its editions before the fifth give them, which expat and libxml2 both
// accept (none beyond U+FFFF).
bool IsXmlNameStartChar(std::uint32_t c);
bool IsXmlNameChar(std::uint32_t c);

// The longest name written, in UTF-16 units (at most three UTF-8 bytes
// each, under libxml2's limit of 50,000).
constexpr std::size_t kMaxXmlNameUnits = 16384;

// Where a name stands, which decides where it may keep a ':'.
enum class NameUse { Element, Attribute, Target };
// XML 1.0 Char, by code point (surrogate code points are not characters).
inline bool IsXmlChar(std::uint32_t c) {
    return c >= 0x20 ? (c < 0xD800 || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF))
                     : (c == 0x9 || c == 0xA || c == 0xD);
}

// Appends the name of `count` UTF-16LE code units at `utf16le`, encoded
// when the parsers would not take it as stored (for a processing
// instruction's target, no ':' at all).
void AppendXmlName(const std::uint8_t* utf16le, std::size_t count, std::u16string& out,
                   NameUse use = NameUse::Element);
// The same for an attribute of a start tag whose attributes so far are
// `taken`: a name one of them already has (two names damaged alike) has
// its first character encoded too, then its first two, ..., so it differs
// and still decodes to the stored name.  Appends and adds it to `taken`;
// false, appending nothing, when no form differs (or the names differ only
// past the cut of a long name).
bool AppendXmlAttributeName(const std::uint8_t* utf16le, std::size_t count, std::vector<std::u16string>& taken,
                            std::u16string& out);

// A namespace declaration the parsers refuse: an attribute written as
// `xmlns` or `xmlns:X` whose value, as written (escaped, references
// inside), reads as a name reserved to the prefixes xml and xmlns, or, for
// `xmlns:X`, as nothing (a prefix may not be undeclared).
bool IsRefusedDeclaration(std::u16string_view writtenName, std::u16string_view writtenValue);
// For such an attribute, whose stored name is the `count` units at
// `utf16le` and whose written name is taken.back(): its name encoded so it
// declares nothing (`xmlns_x003A_X`, `_x0078_mlns`), its first characters
// encoded too while a neighbour has that name, as AppendXmlAttributeName
// does.  Replaces taken.back() and sets `name`; false when no form differs.
bool RenameRefusedDeclaration(const std::uint8_t* utf16le, std::size_t count, std::vector<std::u16string>& taken,
                              std::u16string& name);

// The other markup a template can hold, always well-formed:
// - an entity reference: one of XML's five (amp, lt, gt, quot, apos) as a
//   reference; any other, which no document without a DTD declares, as the
//   text "&name;" (escaped), as the Data items read it;
// - a character reference: "&#N;", or U+FFFD's when N is not an XML Char;
// - a CDATA section, with "]]>" inside it split across two sections;
// - a processing instruction, its target encoded (and "xml" in any case,
//   which XML reserves), "?>" in its data broken by U+FFFD.
// Characters XML does not allow become U+FFFD in all of them.
void AppendXmlEntityRef(const std::uint8_t* utf16le, std::size_t count, std::u16string& out);
void AppendXmlCharRef(std::uint16_t c, std::u16string& out);
void AppendXmlCData(const std::uint8_t* utf16le, std::size_t count, std::u16string& out);
void AppendXmlProcessingInstruction(const std::uint8_t* target, std::size_t targetCount, const std::uint8_t* data,
                                    std::size_t dataCount, std::u16string& out);

}  // namespace evtx::detail
