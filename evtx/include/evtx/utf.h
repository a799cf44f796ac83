// UTF-16 <-> UTF-8 conversion and little-endian UTF-16 reading.  Pure
// functions with no state; the writer may include this header too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace evtx {

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
void AppendUtf16ToUtf8(std::u16string_view s, std::string& out);
// Invalid UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
// `chars` UTF-16LE code units from possibly unaligned bytes.
void AppendUtf16Le(const std::uint8_t* p, std::size_t chars, std::u16string& out);
std::u16string ReadUtf16Le(const std::uint8_t* p, std::size_t chars);

}  // namespace evtx
