// The state of an opened file, shared by the files that implement File.
#pragma once

#include <memory>
#include <vector>

#include "bytes.h"
#include "evtx/file.h"
#include "system_values.h"

namespace evtx {

struct File::Impl {
    detail::Bytes data;
    FileHeader header;
    std::vector<ChunkInfo> chunks;
    std::vector<RecordRef> records;
    std::vector<Error> problems;

    // Compiled templates of each chunk, looked up by definition offset.
    struct ChunkTemplates {
        std::vector<std::pair<std::uint32_t, const detail::CompiledTemplate*>> index;  // sorted
        std::vector<std::unique_ptr<detail::CompiledTemplate>> owned;
        const detail::CompiledTemplate* Find(std::uint32_t offset) const;
    };
    std::vector<ChunkTemplates> templates;

    detail::Bytes Chunk(std::uint32_t index) const {
        return data.subspan(kFileHeaderBlockSize + std::size_t(index) * kChunkSize, kChunkSize);
    }
    // The record's binary XML: [begin, end) in its chunk.
    static std::uint32_t XmlBegin(const RecordRef& r) { return r.offset + 24; }
    static std::uint32_t XmlEnd(const RecordRef& r) { return r.offset + r.size - 4; }
    Error RecordError(const RecordRef& r, std::uint32_t chunkOffset, std::string field, std::string message) const;
    bool ValidRef(const RecordRef& r, Error* err) const;
};

}  // namespace evtx
