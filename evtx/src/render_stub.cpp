#include "evtx/render.h"
namespace evtx {
std::u16string Value::Text() const { return {}; }
ValueType SystemPropertyType(SystemProperty) { return ValueType::Null; }
void AppendValueText(const Value&, std::u16string&) {}
std::u16string FormatFileTime(std::uint64_t) { return {}; }
std::u16string FormatGuid(const std::uint8_t*) { return {}; }
std::u16string FormatSid(const std::uint8_t*, std::size_t) { return {}; }
void AppendEscapedText(std::u16string_view, std::u16string&) {}
void AppendEscapedAttribute(std::u16string_view, std::u16string&) {}
}
