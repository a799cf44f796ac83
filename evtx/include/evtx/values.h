// Typed values of EVTX binary XML and the 18 system properties of an event.
//
// ValueType uses the numbering of the binary XML value types, which is also
// the numbering of EVT_VARIANT_TYPE for every type the two share (BinXml,
// 0x21, has no EVT_VARIANT counterpart; the stand-in renders it as XML).
// A Value never owns memory: `data` points into the file's bytes or into
// storage owned by the evtx::File it came from, and is valid as long as both
// live.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace evtx {

enum class ValueType : std::uint8_t {
    Null = 0x00,
    String = 0x01,      // UTF-16LE, `size` bytes
    AnsiString = 0x02,  // 8-bit, `size` bytes
    SByte = 0x03,
    Byte = 0x04,
    Int16 = 0x05,
    UInt16 = 0x06,
    Int32 = 0x07,
    UInt32 = 0x08,
    Int64 = 0x09,
    UInt64 = 0x0a,
    Single = 0x0b,      // IEEE bits in the low 32 bits of `u`
    Double = 0x0c,      // IEEE bits in `u`
    Boolean = 0x0d,     // `u` is 0 or 1 (any non-zero stored value is true)
    Binary = 0x0e,
    Guid = 0x0f,        // 16 bytes as stored (Data1..Data3 little-endian)
    SizeT = 0x10,       // 4 or 8 bytes in the file; the number in `u`
    FileTime = 0x11,    // `u`: 100 ns units since 1601-01-01 UTC
    SysTime = 0x12,     // 16 bytes SYSTEMTIME at `data`
    Sid = 0x13,         // binary SID at `data`, always one IsValidSid accepts (revision 1, at
                        // most 15 sub-authorities) of exactly `size` bytes; others decode as Null
    HexInt32 = 0x14,
    HexInt64 = 0x15,
    EvtHandle = 0x20,
    BinXml = 0x21,      // nested binary XML fragment at `data`
    EvtXml = 0x23,
};

// The integer types (Boolean counted among them): what a number in a query
// compares with, and what converts to another integer type by masking.
constexpr bool IsIntegerType(ValueType t) {
    switch (t) {
        case ValueType::SByte: case ValueType::Byte: case ValueType::Int16: case ValueType::UInt16:
        case ValueType::Int32: case ValueType::UInt32: case ValueType::Int64: case ValueType::UInt64:
        case ValueType::HexInt32: case ValueType::HexInt64: case ValueType::SizeT: case ValueType::Boolean:
            return true;
        default:
            return false;
    }
}

constexpr std::uint8_t kArrayFlag = 0x80;

struct Value {
    ValueType type = ValueType::Null;
    bool isArray = false;            // `data`/`size` hold the array's bytes
    std::uint64_t u = 0;             // scalar value (signed types sign-extended)
    const std::uint8_t* data = nullptr;  // raw bytes for non-scalar types
    std::uint32_t size = 0;          // byte count at `data`

    bool IsNull() const { return type == ValueType::Null; }
    std::int64_t AsSigned() const { return static_cast<std::int64_t>(u); }
    // String and AnsiString as UTF-16 (ANSI is taken as Windows-1252);
    // any other type formatted as Windows renders it in event XML.
    std::u16string Text() const;
};

// EVT_SYSTEM_PROPERTY_ID order.
enum class SystemProperty : std::uint8_t {
    ProviderName = 0, ProviderGuid, EventID, Qualifiers, Level, Task, Opcode,
    Keywords, TimeCreated, EventRecordId, ActivityID, RelatedActivityID,
    ProcessID, ThreadID, Channel, Computer, UserID, Version,
};
constexpr int kSystemPropertyCount = 18;

// The type each system property has when present (Windows' EvtRender types):
// String, Guid, UInt16, UInt16, Byte, UInt16, Byte, HexInt64, FileTime,
// UInt64, Guid, Guid, UInt32, UInt32, String, String, Sid, Byte.
ValueType SystemPropertyType(SystemProperty p);

// The system values of one event, indexed by SystemProperty.  A property the
// event lacks is Null.  Present values always have SystemPropertyType().
struct SystemValues {
    std::array<Value, kSystemPropertyCount> v{};
    // Keeps alive the bytes of values that had to be converted (a GUID given
    // as text, a string given as ANSI, ...); shared, so copies stay valid.
    std::shared_ptr<const void> storage;
    const Value& operator[](SystemProperty p) const { return v[static_cast<int>(p)]; }
    Value& operator[](SystemProperty p) { return v[static_cast<int>(p)]; }
};

}  // namespace evtx
