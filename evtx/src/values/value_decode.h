// Turning a substitution value's stored bytes into an evtx::Value, and
// walking the elements of array values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "evtx/values.h"

namespace evtx::detail {

// `type` is the stored value type byte (array flag included).  Values whose
// size does not fit their type are decoded leniently (short integers are
// zero-extended, a wrong-sized GUID becomes Binary) rather than rejected:
// the bytes are bounds-checked already and Windows shows what it can.
inline Value DecodeValue(std::uint8_t type, const std::uint8_t* data, std::size_t size);

// Calls fn(Value) for each element of an array value, in order.  String
// arrays are NUL-separated (a trailing NUL ends the last element); the
// fixed-size types are cut into elements of their size; SizeT elements are
// 8 bytes wide, or 4 when the array's size is not a multiple of 8.
template <class F>
void ForEachArrayItem(const Value& v, F&& fn);

// Byte width of the fixed-size scalar types; 0 for variable-size types.
inline std::size_t FixedSize(ValueType t);

// A SID that Windows' IsValidSid accepts and whose length is the value's
// size: revision 1, at most 15 sub-authorities, 8 + 4 * count bytes.
// Anything else decodes as Null (a Sid value is always a valid SID, so a
// caller that formats or copies it never reads past it).
inline bool IsValidSid(const std::uint8_t* data, std::size_t size) {
    return data && size >= 8 && data[0] == 1 && data[1] <= 15 && size == 8 + 4 * std::size_t(data[1]);
}


// Inline: the system-values fast path decodes a dozen values per record.
inline std::size_t FixedSize(ValueType t) {
    switch (t) {
        case ValueType::SByte: case ValueType::Byte: return 1;
        case ValueType::Int16: case ValueType::UInt16: return 2;
        case ValueType::Int32: case ValueType::UInt32: case ValueType::Single:
        case ValueType::Boolean: case ValueType::HexInt32: return 4;
        case ValueType::Int64: case ValueType::UInt64: case ValueType::Double:
        case ValueType::FileTime: case ValueType::HexInt64: return 8;
        default: return 0;
    }
}

namespace decode {

inline std::uint64_t ReadUnsigned(const std::uint8_t* p, std::size_t n) {
    // The usual widths in one load each.
    switch (n) {
        case 1: return p[0];
        case 2: return detail::Le16(p);
        case 4: return detail::Le32(p);
        default: if (n >= 8) return detail::Le64(p);
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

inline std::uint64_t SignExtend(std::uint64_t v, std::size_t bytes) {
    if (bytes == 0 || bytes >= 8) return v;
    const std::uint64_t sign = std::uint64_t(1) << (8 * bytes - 1);
    const std::uint64_t mask = (std::uint64_t(1) << (8 * bytes)) - 1;
    v &= mask;
    return (v ^ sign) - sign;
}

inline bool Known(std::uint8_t t) {
    return t <= 0x15 || t == 0x20 || t == 0x21 || t == 0x23;
}

}  // namespace decode

// Always inlined: a call returns the Value through memory, and the copy
// that follows, read in other widths than it was written, stalls on every
// value of every record.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline Value DecodeValue(std::uint8_t type, const std::uint8_t* data, std::size_t size) {
    using namespace decode;
    Value v;
    const std::uint8_t base = type & 0x7f;
    if (!Known(base) || (size && !data)) {
        // An unknown type keeps its bytes so the renderer can show them.
        v.type = ValueType::Binary;
        v.data = data;
        v.size = static_cast<std::uint32_t>(size);
        return v;
    }
    v.type = static_cast<ValueType>(base);
    v.data = data;
    v.size = static_cast<std::uint32_t>(size);
    if (type & kArrayFlag) {
        v.isArray = true;
        return v;
    }
    switch (v.type) {
        case ValueType::SByte: case ValueType::Int16: case ValueType::Int32: case ValueType::Int64: {
            std::size_t w = FixedSize(v.type);
            std::size_t n = size < w ? size : w;
            v.u = SignExtend(ReadUnsigned(data, n), n ? n : 1);
            break;
        }
        case ValueType::Byte: case ValueType::UInt16: case ValueType::UInt32: case ValueType::UInt64:
        case ValueType::HexInt32: case ValueType::HexInt64: case ValueType::FileTime:
        case ValueType::Single: case ValueType::Double: {
            std::size_t w = FixedSize(v.type);
            v.u = ReadUnsigned(data, size < w ? size : w);
            break;
        }
        case ValueType::SizeT:
            v.u = ReadUnsigned(data, size);
            break;
        case ValueType::Boolean:
            // Stored as a 32-bit BOOL, but logs carry other widths and values
            // too; any non-zero byte means true, as BOOL does.
            v.u = 0;
            for (std::size_t i = 0; i < size; ++i) v.u |= data[i];
            v.u = v.u ? 1 : 0;
            break;
        case ValueType::Guid:
            if (size != 16) v.type = ValueType::Binary;
            break;
        case ValueType::SysTime:
            if (size != 16) v.type = ValueType::Binary;
            break;
        case ValueType::Sid:
            if (!IsValidSid(data, size)) v = Value{};
            break;
        default:
            break;
    }
    return v;
}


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
