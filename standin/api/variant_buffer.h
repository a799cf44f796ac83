// Filling a caller's buffer with EVT_VARIANT values, Windows' way: the array
// of variants first, every string, GUID, SID or blob they point at stored
// after it inside the same buffer (each naturally aligned), and the size
// needed reported whether or not the buffer was large enough.
//
// Use: add every value to a builder (which only measures), then, when the
// caller's buffer is large enough, Write() lays them out.
#pragma once

#include <windows.h>
#include <winevt.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

class VariantBuilder {
public:
    void Null();
    void String(std::u16string_view s);
    void StringArray(const std::vector<std::u16string>& items);
    void UInt32Array(const std::vector<std::uint32_t>& items);
    void Guid(const std::uint8_t* bytes16);
    void Sid(const std::uint8_t* data, std::uint32_t size);
    void Binary(const std::uint8_t* data, std::uint32_t size);
    // Scalars: the 64 value bits as EVT_VARIANT stores them.
    void Scalar(DWORD type, std::uint64_t bits);
    void Boolean(bool v) { Scalar(EvtVarTypeBoolean, v ? 1 : 0); }
    void UInt32(std::uint32_t v) { Scalar(EvtVarTypeUInt32, v); }
    void UInt64(std::uint64_t v) { Scalar(EvtVarTypeUInt64, v); }
    void FileTime(std::uint64_t v) { Scalar(EvtVarTypeFileTime, v); }

    std::size_t Count() const { return items_.size(); }
    // Bytes needed for the whole layout.
    DWORD Size() const;
    // Lays the values out in `buffer` (at least Size() bytes).
    void Write(void* buffer) const;

    // The two-call protocol: reports Size() in *used, fails with
    // ERROR_INSUFFICIENT_BUFFER when `size` is too small, writes otherwise.
    BOOL Deliver(DWORD size, void* buffer, DWORD* used) const;

private:
    struct Item {
        DWORD type = EvtVarTypeNull;
        std::uint64_t bits = 0;
        std::uint32_t count = 0;
        bool writeCount = false;
        std::vector<std::uint8_t> payload;   // bytes stored after the array
        enum class Fix : std::uint8_t { None, Pointer, StringArray } fix = Fix::None;
        std::vector<std::uint32_t> offsets;  // StringArray: offsets of each string in payload
    };
    std::vector<Item> items_;
};

}  // namespace standin
