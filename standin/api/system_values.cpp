#include "standin/api/system_values.h"

#include <winevt.h>

#include <cstring>

namespace standin {
namespace {

std::size_t Align8(std::size_t n) { return (n + 7) & ~std::size_t(7); }

// Bytes a string value takes once NUL-terminated.
std::size_t StringBytes(const evtx::Value& v) {
    std::size_t chars = v.size / 2;
    // Drop NULs the file stored at the end; one is added back.
    while (chars > 0 && v.data[(chars - 1) * 2] == 0 && v.data[(chars - 1) * 2 + 1] == 0) --chars;
    return (chars + 1) * 2;
}

bool HasPayload(const evtx::Value& v) {
    switch (v.type) {
    case evtx::ValueType::String:
    case evtx::ValueType::Guid:
    case evtx::ValueType::Sid:
    case evtx::ValueType::Binary:
    case evtx::ValueType::SysTime:
        return true;
    default:
        return false;
    }
}

std::size_t PayloadBytes(const evtx::Value& v) {
    switch (v.type) {
    case evtx::ValueType::String: return v.data ? StringBytes(v) : 2;
    case evtx::ValueType::Guid: return 16;
    case evtx::ValueType::SysTime: return 16;
    default: return v.size;
    }
}

}  // namespace

SystemValuesLayout LayOutSystemValues(const evtx::SystemValues& sys) {
    SystemValuesLayout l;
    std::size_t n = evtx::kSystemPropertyCount * sizeof(EVT_VARIANT);
    for (int i = 0; i < evtx::kSystemPropertyCount; ++i) {
        const evtx::Value& v = sys.v[std::size_t(i)];
        if (!HasPayload(v)) continue;
        const std::size_t bytes = PayloadBytes(v);
        l.payload[i] = std::uint32_t(bytes);
        n = Align8(n) + bytes;
    }
    l.size = DWORD(n);
    return l;
}

void WriteSystemValues(const evtx::SystemValues& sys, const SystemValuesLayout& layout, void* buffer) {
    auto* base = static_cast<std::uint8_t*>(buffer);
    auto* out = static_cast<EVT_VARIANT*>(buffer);
    std::size_t at = evtx::kSystemPropertyCount * sizeof(EVT_VARIANT);
    for (int i = 0; i < evtx::kSystemPropertyCount; ++i) {
        const evtx::Value& v = sys.v[std::size_t(i)];
        EVT_VARIANT& dst = out[i];
        // A property the event lacks is only marked null: as on Windows, its
        // value slot keeps whatever the caller's buffer held (a value of the
        // event rendered before, say), so a caller that reads a value
        // without looking at its type gets that, not a convenient zero.
        dst.Type = v.IsNull() ? DWORD(EvtVarTypeNull) : DWORD(v.type);
        if (v.IsNull()) continue;
        if (!HasPayload(v)) {
            dst.UInt64Val = v.u;
            continue;
        }
        dst.UInt64Val = 0;
        const std::size_t n = layout.payload[i];
        at = Align8(at);
        std::uint8_t* p = base + at;
        if (v.type == evtx::ValueType::String) {
            if (n > 2 && v.data) std::memcpy(p, v.data, n - 2);
            p[n - 2] = p[n - 1] = 0;
        } else if (v.data && v.size) {
            std::memcpy(p, v.data, std::min<std::size_t>(n, v.size));
            if (v.size < n) std::memset(p + v.size, 0, n - v.size);
        } else {
            std::memset(p, 0, n);
        }
        if (v.type == evtx::ValueType::Binary) dst.Count = v.size;
        dst.BinaryVal = p;
        at += n;
    }
}

}  // namespace standin
