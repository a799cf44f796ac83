// mutant_check BASE MUTANT [XML_OUT]
//
// Opens a mutated log and its unmutated original and reads every listed
// record of the mutant every way (system values, XML in both encodings,
// data items, rendering info, substitutions).  With XML_OUT, every
// rendering (RenderXml's, as UTF-8, then RenderXmlUtf8's, for each record)
// is written there, each ended by a NUL, for XML parsers to check.
// Prints one line:
//   opened LISTED BASE RECOVERED UNREADABLE PROBLEMS
// LISTED records of the mutant, BASE records of the original, RECOVERED
// of the original's records listed by the mutant with the same bytes,
// UNREADABLE listed records that some reader refused (the index and the
// readers should agree: 0), PROBLEMS reported.  "notevtx" when the mutant
// is not an EVTX file.  Built with the sanitizers; fuzz/mutate.py runs it.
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

namespace {

std::vector<std::uint8_t> Load(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
        evtx::SystemValues s;
        std::u16string xml;
        std::string xml8;
        std::vector<evtx::DataItem> items;
        evtx::RenderingInfo ri;
        std::vector<evtx::Value> subs;
        bool ok = m->ReadSystem(r, s, &why);
        for (const evtx::Value& v : s.v) (void)v.Text();
        const bool utf16 = m->RenderXml(r, xml, &why);
        const bool utf8 = m->RenderXmlUtf8(r, xml8, &why);
        ok &= utf16 && utf8;
        if (xmlOut.is_open()) {
            if (utf16) xmlOut << evtx::Utf16ToUtf8(xml) << '\0';
            if (utf8) xmlOut << xml8 << '\0';
        }
        ok &= m->ReadEventData(r, items, &why);
        ok &= m->ReadRenderingInfo(r, ri, &why);
        if (m->ReadSubstitutions(r, subs, &why))
            for (const evtx::Value& v : subs) (void)v.Text();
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
    std::printf("opened %zu %zu %zu %zu %zu %zu %zu\n", m->Records().size(), baseCount, intact, recovered, lostElsewhere,
                unreadable, m->Problems().size());
    return 0;
}
