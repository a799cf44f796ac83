// Errors reported by the EVTX reader.
//
// Every problem found in a file names where it is: the byte offset in the
// file, the chunk index, the record id (when known) and the field that was
// wrong, so a damaged log can be examined with a hex editor.
#pragma once

#include <cstdint>
#include <string>

namespace evtx {

struct Error {
    std::uint64_t fileOffset = 0;   // absolute byte offset in the file
    std::int64_t chunk = -1;        // chunk index, -1 when not in a chunk
    std::uint64_t recordId = 0;     // 0 when no record is involved or known
    std::string field;              // e.g. "chunk.magic", "record.size", "binxml.token"
    std::string message;            // what was wrong, in plain words

    bool empty() const { return field.empty() && message.empty(); }
    // "chunk 3, record 1234, offset 0x31230: record.size: ..." (one line).
    std::string ToString() const;
};

}  // namespace evtx
