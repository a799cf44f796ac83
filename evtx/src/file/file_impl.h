// The state of an opened file, shared by the files that implement File.
#pragma once

#include <memory>
#include <vector>

#include "templates/arena.h"
#include "common/bytes.h"
#include "evtx/file.h"
#include "values/system_values.h"
#include "templates/template_compiler.h"

namespace evtx {

struct File::Impl {
    detail::Bytes data;
    // The file's number of the first chunk in `data` (a run of a log's
    // chunks): errors name places in the whole file.
    std::uint64_t firstChunk = 0;
    // Records checksums found by the caller before Open (OpenOptions::checked).
    std::span<const ChunkChecked> checked;
    // Or the file's number of each chunk in `data` (a set of chunks).
    std::vector<std::uint64_t> chunkNumbers;
    // The file's number of chunk `index` of `data`.
    std::uint64_t FileChunk(std::uint64_t index) const {
        if (chunkNumbers.empty()) return firstChunk + index;
        return index < chunkNumbers.size() ? chunkNumbers[index] : chunkNumbers.back() + 1 + (index - chunkNumbers.size());
    }
    FileHeader header;
    std::vector<ChunkInfo> chunks;
    std::vector<RecordRef> records;
    std::vector<Error> problems;
    // Records listed in file order (records recovered from unused space),
    // not by id.
    bool fileOrder = false;

    // A template defined in a chunk: where, and its compiled form (shared
    // by every chunk that defines the same template).
    struct ChunkTemplate {
        std::uint32_t defOffset = 0;
        std::uint32_t bodyEnd = 0;
        const detail::CompiledTemplate* compiled = nullptr;
    };
    // Every chunk's templates, chunk after chunk, each chunk's sorted by
    // offset; chunk i's are [templateStart[i], templateStart[i + 1]).
    std::vector<ChunkTemplate> templates;
    std::vector<std::uint32_t> templateStart;
    // The compiled templates' storage, and the templates by content: the
    // File's own, or a cache shared with other Files.
    std::shared_ptr<TemplateCache> templateCache;
    detail::TemplateStore& templateStore() const;
    std::size_t distinctTemplates = 0;

    // The template defined at `offset` of chunk `chunk`, or null.
    const ChunkTemplate* FindTemplate(std::uint32_t chunk, std::uint32_t offset) const;

    // A file that ends inside a chunk: that chunk's bytes, padded with
    // zeros to a whole chunk, and how many of them the file holds.
    std::vector<std::uint8_t> partial;
    std::uint32_t partialIndex = 0xffffffff;
    std::uint32_t partialBytes = 0;

    detail::Bytes Chunk(std::uint32_t index) const {
        if (index == partialIndex) return partial;
        return data.subspan(kFileHeaderBlockSize + std::size_t(index) * kChunkSize, kChunkSize);
    }
    // The record's binary XML: [begin, end) in its chunk.
    static std::uint32_t XmlBegin(const RecordRef& r) { return r.offset + 24; }
    static std::uint32_t XmlEnd(const RecordRef& r) { return r.offset + r.size - 4; }
    Error RecordError(const RecordRef& r, std::uint32_t chunkOffset, std::string field, std::string message) const;
    bool ValidRef(const RecordRef& r, Error* err) const;
};

struct TemplateCache::Impl {
    detail::Arena arena;
    detail::TemplateStore store{arena};
};

inline detail::TemplateStore& File::Impl::templateStore() const { return templateCache->impl().store; }

namespace detail {
// The EventRecordID the event at [begin, end) of `chunk` carries in its
// System element, found by walking it (at most `maxTokens` tokens, the
// number walked in `tokens`); 0 when it does not read or has none.
std::uint64_t EventRecordIdByWalk(Bytes chunk, std::uint32_t begin, std::uint32_t end, std::uint32_t maxTokens,
                                  std::uint32_t& tokens);
}  // namespace detail

}  // namespace evtx
