#include "value_decode.h"

#include "bytes.h"

namespace evtx::detail {

std::size_t FixedSize(ValueType t) {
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

namespace {

std::uint64_t ReadUnsigned(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    if (n > 8) n = 8;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

std::uint64_t SignExtend(std::uint64_t v, std::size_t bytes) {
    if (bytes == 0 || bytes >= 8) return v;
    const std::uint64_t sign = std::uint64_t(1) << (8 * bytes - 1);
    const std::uint64_t mask = (std::uint64_t(1) << (8 * bytes)) - 1;
    v &= mask;
    return (v ^ sign) - sign;
}

bool Known(std::uint8_t t) {
    return t <= 0x15 || t == 0x20 || t == 0x21 || t == 0x23;
}

}  // namespace

Value DecodeValue(std::uint8_t type, const std::uint8_t* data, std::size_t size) {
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
        default:
            break;
    }
    return v;
}

}  // namespace evtx::detail
