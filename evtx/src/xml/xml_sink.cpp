#include "xml/xml_sink.h"
#include "binxml/absent.h"

#include "evtx/render.h"
#include "evtx/utf.h"
#include "values/value_decode.h"
#include "xml/xml_names.h"
#include "xml/xml_program.h"

namespace evtx::detail {
namespace {

// Unlike the value path, this does not stop at a NUL. Units are put together from bytes, so the
// input needs no alignment. Holding back a high surrogate leaves at least 255 units, so the loop
// always advances.
void AppendEscapedUtf16Le(const std::uint8_t* p, std::size_t n, bool attribute, std::u16string& out) {
    char16_t buf[256];
    while (n) {
        std::size_t k = n < 256 ? n : 256;
        for (std::size_t i = 0; i < k; ++i) buf[i] = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
        // A surrogate pair is escaped whole.
        if (k < n && buf[k - 1] >= 0xD800 && buf[k - 1] <= 0xDBFF) --k;
        if (attribute) AppendEscapedAttribute(std::u16string_view(buf, k), out);
        else AppendEscapedText(std::u16string_view(buf, k), out);
        p += 2 * k;
        n -= k;
    }
}


}  // namespace

void XmlSink::Outside() {
    // Does nothing while an element is open or outside document mode, so callers may call it
    // without testing first.
    if (!document_ || !stack_.empty()) return;
    outside_ = true;
    stop = true;
}

void XmlSink::MarkReal() {
    if (inAttribute_) attrReal_ = true;
    else if (!stack_.empty()) stack_.back().real = true;
}

void XmlSink::CheckSize() {
    if (out_.size() > maxChars_) {
        tooLarge_ = true;
        stop = true;
    }
}

void XmlSink::StartElement(const Name& name) {
    if (stack_.empty()) {
        // A second root is caught here, before the push: with the new frame on the stack, Outside
        // would do nothing.
        if (rootSeen_) Outside();
        rootSeen_ = true;
    }
    MarkReal();
    Frame f;
    f.start = out_.size();
    f.name = name;
    stack_.push_back(f);
    // Attribute names must be unique per element only, so the list starts afresh with each start
    // tag.
    attributes_.clear();
    out_.push_back(u'<');
    AppendXmlName(name.chars, name.count, out_);
}

void XmlSink::StartAttribute(const Name& name) {
    inAttribute_ = true;
    attrStart_ = out_.size();
    attrReal_ = attrAbsent_ = false;
    out_.push_back(u' ');
    if (!AppendXmlAttributeName(name.chars, name.count, attributes_, out_)) {
        duplicate_ = true;
        stop = true;
    }
    out_.append(u"='");
    attrValueAt_ = out_.size();
    attrName_ = name;
}

void XmlSink::EndAttribute() {
    inAttribute_ = false;
    if (LeftOut(attrAbsent_, attrReal_)) {
        out_.resize(attrStart_);
        return;
    }
    // A namespace declaration the parsers refuse, known once its value is
    // written, declares nothing: its name is encoded.
    const std::size_t nameAt = attrStart_ + 1, nameLength = attrValueAt_ - 2 - nameAt;
    if (!stop && out_[nameAt] == u'x' &&
        IsRefusedDeclaration(std::u16string_view(out_).substr(nameAt, nameLength),
                             std::u16string_view(out_).substr(attrValueAt_))) {
        if (!RenameRefusedDeclaration(attrName_.chars, attrName_.count, attributes_, scratch_)) {
            duplicate_ = true;
            stop = true;
        }
        out_.replace(nameAt, nameLength, scratch_);
    }
    out_.push_back(u'\'');
}

void XmlSink::CloseStart() {
    out_.push_back(u'>');
    if (!stack_.empty()) stack_.back().contentStart = out_.size();
}

void XmlSink::CloseEmpty() {
    out_.append(u"/>");
    if (!stack_.empty()) stack_.pop_back();
}

void XmlSink::EndElement() {
    if (stack_.empty()) return;
    Frame f = stack_.back();
    stack_.pop_back();
    if (LeftOut(f.absent, f.real)) {
        out_.resize(f.start);
        // The parent's content flag was set when this element started; an
        // element left out does not count as content.  A whole event's own
        // element left out leaves no document.
        if (document_ && stack_.empty()) {
            leftOut_ = true;
            stop = true;
        }
        return;
    }
    out_.append(u"</");
    AppendXmlName(f.name.chars, f.name.count, out_);
    out_.push_back(u'>');
    CheckSize();
}

void XmlSink::Text(const std::uint8_t* utf16, std::size_t chars) {
    if (stack_.empty()) {
        for (std::size_t i = 0; i < chars; ++i) {
            const std::uint8_t lo = utf16[2 * i], hi = utf16[2 * i + 1];
            // White space around the root is allowed. The high byte counts as well: U+0120 has the
            // low byte of a space but is text.
            if (hi || (lo != ' ' && lo != '\t' && lo != '\r' && lo != '\n')) {
                Outside();
                break;
            }
        }
    }
    MarkReal();
    AppendEscapedUtf16Le(utf16, chars, inAttribute_, out_);
    CheckSize();
}

void XmlSink::AppendValue(const Value& v, bool attribute) { AppendXmlValue(v, attribute, out_, scratch_); }

void XmlSink::Substitution(const Value& v, bool optional) {
    if (IsAbsent(v, optional)) {
        if (inAttribute_) attrAbsent_ = true;
        else if (!stack_.empty()) stack_.back().absent = true;
        return;
    }
    // A null value outside the root is not treated as stray content.
    if (stack_.empty() && !inAttribute_ && !v.IsNull()) Outside();
    MarkReal();
    if (!v.isArray || inAttribute_ || stack_.empty()) {
        AppendValue(v, inAttribute_);
        CheckSize();
        return;
    }
    // An array in element content repeats the element once per item; a
    // whole event's own element cannot be repeated.
    if (document_ && stack_.size() == 1) {
        // Counted before anything is written; one item or none leaves a single root and may go on.
        std::size_t items = 0;
        ForEachArrayItem(v, [&](const Value&) { ++items; });
        if (items > 1) {
            // Set directly, because Outside ignores problems while an element is open.
            outside_ = true;
            stop = true;
            return;
        }
    }
    const Frame& f = stack_.back();
    // Copied because out_ grows while the items are appended.
    std::u16string openTag = out_.substr(f.start, f.contentStart - f.start);
    bool first = true;
    ForEachArrayItem(v, [&](const Value& item) {
        if (stop) return;
        if (!first) {
            out_.append(u"</");
            AppendXmlName(f.name.chars, f.name.count, out_);
            out_.push_back(u'>');
            out_.append(openTag);
        }
        first = false;
        AppendValue(item, false);
        CheckSize();
    });
}

void XmlSink::CData(const std::uint8_t* utf16, std::size_t chars) {
    // Even blank CDATA is refused outside the root, unlike plain white space in Text.
    Outside();
    MarkReal();
    AppendXmlCData(utf16, chars, out_);
    CheckSize();
}

void XmlSink::CharRef(std::uint16_t c) {
    Outside();
    MarkReal();
    // Adds only a few characters, so the size is left for the next check, at the latest when a
    // kept element ends.
    AppendXmlCharRef(c, out_);
}

void XmlSink::EntityRef(const Name& name) {
    Outside();
    MarkReal();
    AppendXmlEntityRef(name.chars, name.count, out_);
}

void XmlSink::ProcessingInstruction(const Name& target, const std::uint8_t* utf16, std::size_t chars) {
    // No call to Outside here, since XML permits processing instructions before and after the
    // root.
    MarkReal();
    AppendXmlProcessingInstruction(target.chars, target.count, utf16, chars, out_);
    CheckSize();
}

}  // namespace evtx::detail
