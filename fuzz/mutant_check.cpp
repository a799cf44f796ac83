// mutant_check BASE MUTANT [XML_OUT]
//
// Opens a mutated log and its unmutated original and reads every listed
// record of the mutant every way (system values, XML in both encodings,
// data items, rendering info, substitutions).  With XML_OUT, every
// rendering (RenderXml's, as UTF-8, then RenderXmlUtf8's, for each record)
// is written there, each ended by a NUL, for XML parsers to check.
// Prints one line:
//   opened LISTED BASE INTACT RECOVERED LOST UNREADABLE PROBLEMS FOUND FOUND_BAD
// LISTED records of the mutant, BASE records of the original, INTACT of
// those whose bytes the mutant keeps, RECOVERED of the original's records
// listed by the mutant with the same bytes, LOST intact records of
// unchanged chunks not listed, UNREADABLE listed records that some reader
// refused (the index and the readers should agree: 0), PROBLEMS reported,
// FOUND records found in the mutant's unused space (File::OpenRecovered),
// read every way too (their renderings written to XML_OUT as well), and FOUND_BAD of them whose system values do not
// read, whose XML is not well-formed, or that lie over a listed record or
// another found one (0).  "notevtx" when the mutant
// is not an EVTX file.  Built with the sanitizers; fuzz/mutate.py runs it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "evtx/file.h"
#include "evtx/utf.h"
#include "tests/support/xml_wellformed.h"

namespace {

std::vector<std::uint8_t> Load(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What reading one record every way gave: which readers took it, and its
// XML as RenderXml made it.
struct ReadEveryWay {
    bool system = false, utf16 = false, utf8 = false, eventData = false, renderingInfo = false;
    std::u16string xml;
};

// Reads record `r` of `f` every way, writing its renderings to `xmlOut`
// when that is open; `why` holds the last reader's error.
ReadEveryWay ReadRecord(const evtx::File& f, const evtx::RecordRef& r, evtx::Error& why, std::ofstream& xmlOut) {
    ReadEveryWay out;
    evtx::SystemValues s;
    std::string xml8;
    std::vector<evtx::DataItem> items;
    evtx::RenderingInfo ri;
    std::vector<evtx::Value> subs;
    out.system = f.ReadSystem(r, s, &why);
    for (const evtx::Value& v : s.v) (void)v.Text();
    out.utf16 = f.RenderXml(r, out.xml, &why);
    out.utf8 = f.RenderXmlUtf8(r, xml8, &why);
    if (xmlOut.is_open()) {
        if (out.utf16) xmlOut << evtx::Utf16ToUtf8(out.xml) << '\0';
        if (out.utf8) xmlOut << xml8 << '\0';
    }
    out.eventData = f.ReadEventData(r, items, &why);
    out.renderingInfo = f.ReadRenderingInfo(r, ri, &why);
    if (f.ReadSubstitutions(r, subs, &why))
        for (const evtx::Value& v : subs) (void)v.Text();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: mutant_check BASE MUTANT [XML_OUT]\n", stderr);
        return 2;
    }
    std::ofstream xmlOut;
    if (argc == 4) xmlOut.open(argv[3], std::ios::binary);
    const auto base = Load(argv[1]);
    const auto mutant = Load(argv[2]);
    auto b = evtx::File::Open(base, nullptr);
    auto m = evtx::File::Open(mutant, nullptr);
    if (!m) {
        std::puts("notevtx");
        return 0;
    }
    std::size_t unreadable = 0;
    evtx::Error why;
    std::unordered_map<std::uint64_t, std::vector<const evtx::RecordRef*>> listed;
    for (const evtx::RecordRef& r : m->Records()) {
        listed[r.recordId].push_back(&r);
        const ReadEveryWay read = ReadRecord(*m, r, why, xmlOut);
        const bool ok = read.system && read.utf16 && read.utf8 && read.eventData && read.renderingInfo;
        if (!ok) {
            ++unreadable;
            if (std::getenv("MUTANT_VERBOSE")) std::fprintf(stderr, "unreadable: %s\n", why.ToString().c_str());
        }
    }
    auto same = [&](std::uint64_t at, std::uint64_t n) {
        return at + n <= mutant.size() && std::memcmp(base.data() + at, mutant.data() + at, n) == 0;
    };
    std::size_t baseCount = 0, intact = 0, recovered = 0, lostElsewhere = 0;
    if (b)
        for (const evtx::RecordRef& r : b->Records()) {
            ++baseCount;
            const std::uint64_t at = r.FileOffset();
            if (!same(at, r.size)) continue;
            ++intact;
            bool found = false;
            auto it = listed.find(r.recordId);
            if (it != listed.end())
                for (const evtx::RecordRef* c : it->second)
                    found |= c->size == r.size && std::memcmp(mutant.data() + c->FileOffset(), base.data() + at, r.size) == 0;
            if (found) ++recovered;
            else if (same(evtx::kFileHeaderBlockSize + std::uint64_t(r.chunk) * evtx::kChunkSize, evtx::kChunkSize)) {
                ++lostElsewhere;
                if (std::getenv("MUTANT_VERBOSE")) std::fprintf(stderr, "lost: record %llu of unchanged chunk %u\n",
                                                                (unsigned long long)r.recordId, r.chunk);
            }
        }
    // The records in the unused space.
    auto found = evtx::File::OpenRecovered(*m);
    std::size_t foundBad = 0;
    struct Place {
        std::uint32_t chunk, begin, end;
        bool operator<(const Place& o) const { return chunk != o.chunk ? chunk < o.chunk : begin < o.begin; }
    };
    std::vector<Place> places;
    for (const evtx::RecordRef& r : m->Records()) places.push_back({r.chunk, r.offset, r.offset + r.size});
    for (const evtx::RecordRef& r : found->Records()) {
        places.push_back({r.chunk, r.offset, r.offset + r.size});
        const ReadEveryWay read = ReadRecord(*found, r, why, xmlOut);
        const bool ok = read.system && (!read.utf16 || xmlcheck::WellFormed(read.xml));
        if (!ok) {
            ++foundBad;
            if (std::getenv("MUTANT_VERBOSE"))
                std::fprintf(stderr, "found record %llu does not read: %s\n", (unsigned long long)r.recordId,
                             why.ToString().c_str());
        }
    }
    std::sort(places.begin(), places.end());
    for (std::size_t i = 1; i < places.size(); ++i)
        if (places[i].chunk == places[i - 1].chunk && places[i].begin < places[i - 1].end) ++foundBad;
    std::printf("opened %zu %zu %zu %zu %zu %zu %zu %zu %zu\n", m->Records().size(), baseCount, intact, recovered,
                lostElsewhere, unreadable, m->Problems().size(), found->Records().size(), foundBad);
    return 0;
}
