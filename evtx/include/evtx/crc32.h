// CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320) as used by EVTX file
// and chunk headers.  Pure function; the writer may include this header too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace evtx {

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace evtx
