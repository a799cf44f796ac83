// Writes the walker's events as event XML in the form EvtRenderEventXml
// gives: single-quoted attributes, no white space between elements, text
// escaped (& < > in text, ' too in attributes), names and markup always
// well-formed (xml_names.h), optional substitutions with
// no value left out (the attribute, or the element whose only content they
// are), array values repeating their element once per item.
#pragma once

#include <string>
#include <vector>

#include "binxml/binxml.h"

namespace evtx::detail {

class XmlSink final : public Sink {
public:
    // `document`: the output is a whole event, one element (a nested value
    // may be any content).
    XmlSink(std::u16string& out, std::size_t maxChars, bool document = false)
        : out_(out), maxChars_(maxChars), document_(document) {}
    bool tooLarge() const { return tooLarge_; }
    // Why the output is no event XML, or null: it grew past maxChars, an
    // attribute's name has no form that differs from its neighbours' (see
    // AppendXmlAttributeName and RenameRefusedDeclaration), or a whole event holds more than its one
    // element, or none (its element left out).  The walk stops at the first.
    const char* problem() const {
        return tooLarge_    ? "rendered event exceeds the size limit"
               : duplicate_ ? "an element has two attributes of the same name"
               : outside_   ? "event has content outside its one element"
               : leftOut_   ? "event's element holds nothing but absent values"
                            : nullptr;
    }

    void StartElement(const Name& name) override;
    void StartAttribute(const Name& name) override;
    void EndAttribute() override;
    void CloseStart() override;
    void CloseEmpty() override;
    void EndElement() override;
    void Text(const std::uint8_t* utf16, std::size_t chars) override;
    void Substitution(const Value& v, bool optional) override;
    void CData(const std::uint8_t* utf16, std::size_t chars) override;
    void CharRef(std::uint16_t c) override;
    void EntityRef(const Name& name) override;
    void ProcessingInstruction(const Name& target, const std::uint8_t* utf16, std::size_t chars) override;

private:
    struct Frame {
        std::size_t start = 0;         // where '<name' begins in out_
        std::size_t contentStart = 0;  // just after '>'
        Name name;
        bool real = false;             // has content that is not an absent optional value
        bool absent = false;           // had an optional substitution without a value
    };
    void MarkReal();
    void CheckSize();
    // Content at the top of a whole event: a second element, or anything
    // but white space and processing instructions.
    void Outside();
    void AppendValue(const Value& v, bool attribute);

    std::u16string& out_;
    std::size_t maxChars_;
    bool tooLarge_ = false;
    std::vector<Frame> stack_;
    std::u16string scratch_;
    bool inAttribute_ = false;
    std::size_t attrStart_ = 0;
    std::size_t attrValueAt_ = 0;  // just after the name's ='
    Name attrName_;
    bool attrReal_ = false;
    bool attrAbsent_ = false;
    // The attribute names of the open start tag as written, present or not
    // (as the XML programs see them).
    std::vector<std::u16string> attributes_;
    bool duplicate_ = false;
    bool document_ = false;
    bool rootSeen_ = false;
    bool outside_ = false;
    bool leftOut_ = false;
};

}  // namespace evtx::detail
