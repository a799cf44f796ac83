// A value's text as a JSON string, written straight into a line.
#pragma once

#include <string>
#include <string_view>

#include "evtx/values.h"
#include "line_buffer.h"

namespace evtxdump {

// Buffers of the writers below, kept by their caller from one value to the
// next (for the values that are not written straight from the record).
struct JsonScratch {
    std::string text8;
    std::u16string text16;
};

// The value's text as a JSON string, `null` for Null (a System value).
void PutJsonText(const evtx::Value& v, LineBuffer& line, JsonScratch& scratch);
// A Data item's value: the same, but `""` for Null.
void PutJsonItemValue(const evtx::Value& v, LineBuffer& line, JsonScratch& scratch);
// UTF-16 text as a JSON string.
void PutJsonUtf16(std::u16string_view s, LineBuffer& line, JsonScratch& scratch);

}  // namespace evtxdump
