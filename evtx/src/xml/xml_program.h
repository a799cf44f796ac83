// A template compiled for rendering: its markup pre-rendered into literal
// text (names decoded, text escaped) between the places where substitution
// values go.  Rendering a record whose template has a program is then a
// loop over a few ops instead of a walk over its binary XML tokens.  The
// ops keep the element structure so the rules of the XML renderer still
// hold: absent optional values leave their attribute or element out,
// arrays repeat their element, nested binary XML values are walked.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binxml/binxml.h"

namespace evtx::detail {

struct XmlOp {
    enum Kind : std::uint8_t {
        Literal,       // text [begin, begin+length) of `text`; `real` marks content
        ElementStart,  // an element that may be left out or repeated starts; its
                       // start tag is [begin, begin+length), `closes` when that
                       // includes the '>' (content follows)
        CloseStart,    // '>' of the start tag; content follows
        CloseEmpty,    // '/>' ; the element ends
        ElementEnd,    // '</name>' is [begin, begin+length) unless the element is left out
        AttributeStart,
        AttributeEnd,
        Substitution,  // value `index`; `optional`; `inAttribute`
        // The common pieces fused into one op each:
        // an element holding one substitution and nothing else: its start
        // tag (with '>') is [begin, begin+length), its end tag [endBegin,
        // endBegin+endLength); left out whole when the value is absent
        SubstitutionElement,
        // an attribute whose value is one substitution: [begin, begin+length)
        // is " name='"; left out when the value is absent
        SubstitutionAttribute,
    };
    Kind kind = Literal;
    bool real = false;
    bool optional = false;
    bool inAttribute = false;
    bool closes = false;
    std::uint16_t index = 0;
    std::uint32_t begin = 0;
    std::uint32_t length = 0;
    std::uint32_t begin8 = 0;   // the same text in `text8`
    std::uint32_t length8 = 0;
    std::uint32_t endBegin = 0, endLength = 0;    // SubstitutionElement's end tag
    std::uint32_t endBegin8 = 0, endLength8 = 0;
};

// The program's pieces are views: into the builder that compiled it, or
// into the arena of the file that keeps it.
struct XmlProgram {
    bool usable = false;
    // The body is one element (white space and processing instructions
    // aside): run for a record, it gives one XML document, unless a value
    // in `topSlots` is an array (which repeats the element).  Other bodies
    // serve nested values only; a record of one is walked.
    bool oneElement = false;
    // The substitutions in the element's own content (where Windows
    // templates put the event's nested EventData or UserData).
    std::span<const std::uint16_t> topSlots;
    std::u16string_view text;
    std::string_view text8;   // `text` as UTF-8, for rendering straight to UTF-8
    std::span<const XmlOp> ops;
    // The literal text holds no line break, tab, '"' or processing
    // instruction: written on one line, it needs no rewriting (see
    // RunXmlProgram's `oneLine`).
    bool plainText = false;
};

// Compiles template bodies into programs.  Its buffers are kept from one
// template to the next, so compiling a file's templates allocates only
// while the buffers grow to the largest template.
class XmlProgramBuilder {
public:
    // Compiles the template body; `usable` is false when the template holds
    // something the program cannot express (a nested template instance).
    // The walk's tokens are taken from `budget`.  The result points into the
    // builder and is valid until the next Compile.
    const XmlProgram& Compile(Bytes chunk, const TemplateDef& def, std::uint32_t& budget);

    // Buffers of the compile and of its optimising passes.
    struct Scratch {
        std::u16string text, joined, nameStack, raw, piece;
        std::string text8;
        std::vector<std::uint32_t> nameStarts;
        std::vector<std::uint16_t> topSlots;
        std::vector<XmlOp> ops, a, b, c;
        std::vector<bool> framed, open;
        std::vector<std::size_t> openAt;
    };

private:
    Scratch s_;
    XmlProgram result_;
};

// The compiled programs of one chunk's templates, by definition offset.
class ChunkPrograms {
public:
    virtual ~ChunkPrograms() = default;
    // The usable XML program of the template defined at `defOffset`, or null.
    virtual const XmlProgram* Xml(std::uint32_t defOffset) const = 0;
};

// Renders `program` with `values` into `out`.  A nested binary XML value
// that is one instance of a template with a program in `programs` (may be
// null) is rendered by that program; other nested values are walked in
// `chunk`.  False (with the walker's error) on failure.
bool RunXmlProgram(Bytes chunk, const XmlProgram& program, std::span<const Value> values,
                   std::u16string& out, std::size_t maxChars, std::string& error, std::uint32_t& errorOffset,
                   const ChunkPrograms* programs = nullptr);
// The same, written as UTF-8; with `lineBreaksAsReferences`, line breaks in
// string values (and a tab in an attribute value) as character references.
// `oneLine` (when given, with `lineBreaksAsReferences`) is then set to
// whether the output is known to hold no line break at all, and no tab,
// '"' or processing instruction outside element text: true when every
// program run had plain text and every value was a UTF-16 string (no '"'
// in one in an attribute) or a type written in ASCII digits and letters;
// false when a nested value was walked or another kind of string written.
bool RunXmlProgram(Bytes chunk, const XmlProgram& program, std::span<const Value> values,
                   std::string& out, std::size_t maxChars, std::string& error, std::uint32_t& errorOffset,
                   const ChunkPrograms* programs = nullptr, bool lineBreaksAsReferences = false,
                   bool* oneLine = nullptr);

// Where the nested binary XML value [off, off+size) of `chunk` starts with
// a template instance (after a fragment header, if any): the instance's
// offset; else 0.
std::uint32_t NestedInstanceAt(Bytes chunk, std::uint32_t off, std::uint32_t size);
// Where that value is exactly one template instance (then at most the end
// of fragment), reads its values; false for anything else.
bool ReadNestedInstance(Bytes chunk, std::uint32_t off, std::uint32_t size, TemplateDef& def,
                        std::vector<Value>& values);
bool ReadNestedInstance(Bytes chunk, std::uint32_t off, std::uint32_t size, TemplateDef& def,
                        InstanceValues& values);

// The text of a value in XML, escaped for text or attribute.
void AppendXmlValue(const Value& v, bool attribute, std::u16string& out, std::u16string& scratch);
// A string value (not an array) escaped the same way, written as UTF-8;
// with `lineBreaksAsReferences` its line feeds and carriage returns (and
// in an attribute, tabs) as character references.
void AppendXmlStringUtf8(const Value& v, bool attribute, std::string& out, bool lineBreaksAsReferences = false);

}  // namespace evtx::detail
