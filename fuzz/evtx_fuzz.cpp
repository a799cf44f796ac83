// libFuzzer target over the EVTX reader and renderer.
//
// An input that starts with the file signature is taken as a whole file.
// Anything else is taken as one chunk: it is padded to 64 KiB and put behind
// a valid file header, so mutations land in chunk headers, records and
// binary XML rather than in the file header.  Inputs of even length get
// their chunk checksums sealed, so the paths that trust a sound chunk
// header are fuzzed as well as those that do not.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "evtx/crc32.h"
#include "evtx/file.h"

namespace {

void Put32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = std::uint8_t(v >> (8 * i));
}

std::vector<std::uint8_t> WrapChunk(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(evtx::kFileHeaderBlockSize + evtx::kChunkSize, 0);
    std::memcpy(file.data(), "ElfFile", 8);
    Put32(file, 32, 128);
    file[36] = 1;
    file[38] = 3;
    file[41] = 0x10;  // header block size 4096
    file[42] = 1;     // one chunk
    Put32(file, 124, evtx::Crc32(file.data(), 120));
    const std::size_t n = size < evtx::kChunkSize ? size : evtx::kChunkSize;
    std::memcpy(file.data() + evtx::kFileHeaderBlockSize, data, n);
    if (size % 2 == 0) {
        std::uint8_t* c = file.data() + evtx::kFileHeaderBlockSize;
        std::uint32_t free = std::uint32_t(c[48] | c[49] << 8 | c[50] << 16 | std::uint32_t(c[51]) << 24);
        if (free >= 512 && free <= evtx::kChunkSize) Put32(file, evtx::kFileHeaderBlockSize + 52, evtx::Crc32(c + 512, free - 512));
        std::uint32_t crc = evtx::Crc32(c, 120);
        crc = evtx::Crc32(c + 128, 512 - 128, crc);
        Put32(file, evtx::kFileHeaderBlockSize + 124, crc);
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file;
    if (size >= 8 && std::memcmp(data, "ElfFile", 8) == 0) file.assign(data, data + size);
    else file = WrapChunk(data, size);
    evtx::Error why;
    auto f = evtx::File::Open(file, &why);
    if (!f) return 0;
    // Opened again on several threads: the same records.
    if (file.size() > evtx::kFileHeaderBlockSize + 16 * evtx::kChunkSize) {
        auto g = evtx::File::Open(file, &why, 2);
        if (!g || g->Records().size() != f->Records().size()) __builtin_trap();
    }
    evtx::EventDataReader reader;
    std::size_t n = 0;
    for (const evtx::RecordRef& r : f->Records()) {
        if (++n > 4000) break;
        evtx::SystemValues s;
        f->ReadSystem(r, s, &why);
        for (const evtx::Value& v : s.v) (void)v.Text();
        std::u16string xml;
        f->RenderXml(r, xml, &why);
        std::string xml8;
        f->RenderXmlUtf8(r, xml8, &why);
        std::vector<evtx::DataItem> items;
        const bool listed = f->ReadEventData(r, items, &why);
        // Where both ways read the event, the compiled items and the replayed
        // ones agree (near the work limits one may refuse what the other reads).
        if (reader.Read(*f, r, &why) && listed &&
            reader.EventDataItems().size() + reader.UserDataItems().size() != items.size())
            __builtin_trap();
        evtx::RenderingInfo ri;
        f->ReadRenderingInfo(r, ri, &why);
        std::vector<evtx::Value> subs;
        if (f->ReadSubstitutions(r, subs, &why))
            for (const evtx::Value& v : subs) (void)v.Text();
        (void)f->Find(r.recordId);
    }
    // Opened with templates compiled from another copy of the bytes, which
    // is gone before the reads: a shared cache never points into bytes it
    // outlives (the sanitizers tell).
    auto cache = evtx::TemplateCache::Make();
    {
        const std::vector<std::uint8_t> copy = file;
        auto c = evtx::File::Open(copy, &why, 1, cache);
    }
    if (auto g = evtx::File::Open(file, &why, 1, cache)) {
        evtx::EventDataReader shared;
        n = 0;
        for (const evtx::RecordRef& r : g->Records()) {
            if (++n > 4000) break;
            std::string xml8;
            g->RenderXmlUtf8(r, xml8, &why);
            shared.Read(*g, r, &why);
        }
    }
    return 0;
}
