// libFuzzer target over the EVTX reader and renderer.
//
// An input that starts with the file signature is taken as a whole file.
// Anything else is taken as one chunk: it is padded to 64 KiB and put behind
// a valid file header, so mutations land in chunk headers, records and
// binary XML rather than in the file header.  Inputs of even length get
// their chunk checksums sealed, so the paths that trust a sound chunk
// header are fuzzed as well as those that do not.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "evtx/crc32.h"
#include "evtx/file.h"
#include "evtx/utf.h"
#include "tests/support/xml_wellformed.h"

namespace {

// A Sid value is one IsValidSid accepts, exactly its length.
bool ValidSid(const evtx::Value& v) {
    return v.type != evtx::ValueType::Sid || v.isArray ||
           (v.data && v.size >= 8 && v.data[0] == 1 && v.data[1] <= 15 && v.size == 8u + 4u * v.data[1]);
}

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

// The text of the EventRecordID element the system values read: the one
// directly inside the root's first System child (Event/System/EventRecordID);
// false when the XML has none.  An EventRecordID anywhere else (a damaged
// template whose System element is closed before the properties that
// follow it) is no system value.
bool SystemRecordIdText(const std::u16string& xml, std::u16string& text) {
    std::size_t depth = 0, i = 0;
    bool inSystem = false, systemSeen = false;
    auto skipPast = [&](std::u16string_view end) {
        const std::size_t at = xml.find(end, i);
        i = at == std::u16string::npos ? xml.size() : at + end.size();
    };
    while ((i = xml.find(u'<', i)) != std::u16string::npos) {
        if (xml.compare(i, 9, u"<![CDATA[") == 0) skipPast(u"]]>");
        else if (xml.compare(i, 4, u"<!--") == 0) skipPast(u"-->");
        else if (xml.compare(i, 2, u"<?") == 0) skipPast(u"?>");
        else if (xml.compare(i, 2, u"</") == 0) {
            if (inSystem && depth == 2) inSystem = false;
            if (depth) --depth;
            skipPast(u">");
        } else {
            const std::size_t nameAt = i + 1;
            std::size_t end = nameAt;
            while (end < xml.size() && xml[end] != u' ' && xml[end] != u'/' && xml[end] != u'>') ++end;
            const std::u16string_view name(xml.data() + nameAt, end - nameAt);
            // The tag's end, past quoted attribute values (which may hold '>').
            char16_t quote = 0;
            for (i = end; i < xml.size(); ++i) {
                if (quote) quote = xml[i] == quote ? 0 : quote;
                else if (xml[i] == u'\'' || xml[i] == u'"') quote = xml[i];
                else if (xml[i] == u'>') break;
            }
            const bool empty = i > 0 && i < xml.size() && xml[i - 1] == u'/';
            ++i;
            ++depth;
            if (depth == 2 && name == u"System" && !systemSeen) {
                systemSeen = true;
                inSystem = !empty;
            } else if (depth == 3 && inSystem && name == u"EventRecordID") {
                text = empty ? std::u16string() : xml.substr(i, xml.find(u'<', i) - i);
                return true;
            }
            if (empty) --depth;
        }
    }
    return false;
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
        const bool sys = f->ReadSystem(r, s, &why);
        for (const evtx::Value& v : s.v) {
            (void)v.Text();
            if (!ValidSid(v)) __builtin_trap();
        }
        // Every rendering is XML, in both encodings, and its EventRecordID
        // is the system value's (or none, and the XML shows no number).
        std::u16string xml;
        if (f->RenderXml(r, xml, &why) && !xmlcheck::WellFormed(xml)) __builtin_trap();
        std::string xml8;
        if (f->RenderXmlUtf8(r, xml8, &why) && !xmlcheck::WellFormed(evtx::Utf8ToUtf16(xml8))) __builtin_trap();
        if (sys && !xml.empty()) {
            std::u16string shown;
            SystemRecordIdText(xml, shown);
            // A UInt64's text: digits, no leading zero, at most 2^64 - 1.
            const bool number = !shown.empty() && shown.find_first_not_of(u"0123456789") == std::u16string::npos &&
                                (shown.size() == 1 || shown[0] != u'0') &&
                                (shown.size() < 20 || (shown.size() == 20 && shown <= u"18446744073709551615"));
            const evtx::Value& id = s[evtx::SystemProperty::EventRecordId];
            if (id.IsNull() ? number : shown != evtx::Utf8ToUtf16(std::to_string(id.u))) __builtin_trap();
        }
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
            for (const evtx::Value& v : subs) {
                (void)v.Text();
                if (!ValidSid(v)) __builtin_trap();
            }
        (void)f->Find(r.recordId);
    }
    // The records found in the unused space read as the listed ones do,
    // and none lies over a listed record or over another one found.
    {
        auto found = evtx::File::OpenRecovered(*f);
        struct Place {
            std::uint32_t chunk, begin, end;
            bool operator<(const Place& o) const { return chunk != o.chunk ? chunk < o.chunk : begin < o.begin; }
        };
        std::vector<Place> places;
        for (const evtx::RecordRef& r : f->Records()) places.push_back({r.chunk, r.offset, r.offset + r.size});
        n = 0;
        for (const evtx::RecordRef& r : found->Records()) {
            places.push_back({r.chunk, r.offset, r.offset + r.size});
            if (++n > 4000) continue;
            evtx::SystemValues s;
            if (!found->ReadSystem(r, s, &why)) __builtin_trap();
            std::u16string xml;
            if (found->RenderXml(r, xml, &why) && !xmlcheck::WellFormed(xml)) __builtin_trap();
            std::vector<evtx::DataItem> items;
            found->ReadEventData(r, items, &why);
            if (found->Find(r.recordId) == nullptr) __builtin_trap();
        }
        std::sort(places.begin(), places.end());
        for (std::size_t i = 1; i < places.size(); ++i)
            if (places[i].chunk == places[i - 1].chunk && places[i].begin < places[i - 1].end) __builtin_trap();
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
