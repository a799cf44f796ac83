// Turning a substitution value's stored bytes into an evtx::Value, and
// walking the elements of array values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "evtx/values.h"

namespace evtx::detail {

// `type` is the stored value type byte (array flag included).  Values whose
// size does not fit their type are decoded leniently (short integers are
// zero-extended, a wrong-sized GUID becomes Binary) rather than rejected:
// the bytes are bounds-checked already and Windows shows what it can.
Value DecodeValue(std::uint8_t type, const std::uint8_t* data, std::size_t size);

// Calls fn(Value) for each element of an array value, in order.  String
// arrays are NUL-separated (a trailing NUL ends the last element); the
// fixed-size types are cut into elements of their size; SizeT elements are
// 8 bytes wide, or 4 when the array's size is not a multiple of 8.
template <class F>
void ForEachArrayItem(const Value& v, F&& fn);

// Byte width of the fixed-size scalar types; 0 for variable-size types.
std::size_t FixedSize(ValueType t);


template <class F>
void ForEachArrayItem(const Value& v, F&& fn) {
    const auto base = static_cast<std::uint8_t>(v.type);
    const std::uint8_t* p = v.data;
    const std::size_t n = v.size;
    if (!p && n) return;
    if (v.type == ValueType::String) {
        std::size_t start = 0;
        for (std::size_t i = 0; i + 1 < n; i += 2) {
            if (p[i] == 0 && p[i + 1] == 0) {
                fn(DecodeValue(base, p + start, i - start));
                start = i + 2;
            }
        }
        if (start + 1 < n) fn(DecodeValue(base, p + start, (n - start) & ~std::size_t(1)));
        return;
    }
    if (v.type == ValueType::AnsiString) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] == 0) {
                fn(DecodeValue(base, p + start, i - start));
                start = i + 1;
            }
        }
        if (start < n) fn(DecodeValue(base, p + start, n - start));
        return;
    }
    std::size_t w = FixedSize(v.type);
    if (v.type == ValueType::SizeT) w = (n % 8 == 0) ? 8 : 4;
    if (v.type == ValueType::Guid) w = 16;
    if (v.type == ValueType::SysTime) w = 16;
    if (v.type == ValueType::Sid) {
        // SIDs carry their own length: 8 bytes + 4 per sub-authority.
        std::size_t i = 0;
        while (i + 8 <= n) {
            std::size_t len = 8 + 4 * std::size_t(p[i + 1]);
            if (len > n - i) break;
            fn(DecodeValue(base, p + i, len));
            i += len;
        }
        return;
    }
    if (w == 0) {  // Binary and others have no element size: one element
        fn(DecodeValue(base, p, n));
        return;
    }
    for (std::size_t i = 0; i + w <= n; i += w) fn(DecodeValue(base, p + i, w));
}

}  // namespace evtx::detail
