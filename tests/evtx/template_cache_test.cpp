// Compiled templates shared between Files: a File opened on other bytes
// than those a template was compiled from reads its events alone, after
// the first bytes are gone.
#include <gtest/gtest.h>

#include <memory>

#include "evtx/file.h"
#include "support/chunk_fixture.h"

using namespace evtxtest;

namespace {

// Everything the readers give for every record: XML, data items, system values.
std::string Everything(const evtx::File& f) {
    std::string out;
    evtx::Error why;
    evtx::EventDataReader data;
    for (const evtx::RecordRef& r : f.Records()) {
        EXPECT_TRUE(f.RenderXmlUtf8(r, out, &why)) << why.ToString();
        EXPECT_TRUE(data.Read(f, r, &why)) << why.ToString();
        for (auto items : {data.EventDataItems(), data.UserDataItems()})
            for (const evtx::DataItem& d : items) out.append(reinterpret_cast<const char*>(d.name.data()), 2 * d.name.size());
        std::vector<evtx::DataItem> items;
        EXPECT_TRUE(f.ReadEventData(r, items, &why));
        for (const evtx::DataItem& d : items) out.append(reinterpret_cast<const char*>(d.element.data()), 2 * d.element.size());
        evtx::SystemValues s;
        EXPECT_TRUE(f.ReadSystem(r, s, &why));
        out += std::to_string(s[evtx::SystemProperty::EventID].u);
    }
    return out;
}

}  // namespace

TEST(TemplateCache, AFileReadsAloneAfterTheBytesItsTemplatesWereCompiledFromAreGone) {
    for (const char* sample : {"format/security.evtx", "format/sysmon.evtx", "format/system.evtx"}) {
        const Bytes log = LoadSample(sample);
        const Bytes firstTwo = FirstChunks(log, 2);
        std::string alone;
        {
            auto f = evtx::File::Open(firstTwo, nullptr);
            ASSERT_TRUE(f);
            alone = Everything(*f);
        }
        auto cache = evtx::TemplateCache::Make();
        // The same chunks in two buffers: the first compiles the templates,
        // the second finds them in the cache.
        auto first = std::make_unique<Bytes>(firstTwo);
        auto a = evtx::File::Open(*first, nullptr, 1, cache);
        ASSERT_TRUE(a);
        const Bytes second = firstTwo;
        auto b = evtx::File::Open(second, nullptr, 1, cache);
        ASSERT_TRUE(b);
        a.reset();
        std::fill(first->begin(), first->end(), 0xee);
        first.reset();
        EXPECT_EQ(Everything(*b), alone) << sample;
    }
}

// A chunk's later templates refer to names an earlier template of the chunk
// stores.  A copy of such a template is the one met before only when those
// names are too: here the first template's "Provider" is renamed, so every
// template of the chunk that shares it names something else.
TEST(TemplateCache, ACopyWhoseSharedNamesDifferIsCompiledAnew) {
    const std::u16string from = u"Provider", to = u"Provideq";
    for (const char* sample : {"format/security.evtx", "format/sysmon.evtx", "format/system.evtx"}) {
        const Bytes original = FirstChunks(LoadSample(sample), 1);
        Bytes renamed = original;
        std::size_t hits = 0;
        for (std::size_t at = ChunkOffset(0) + 512; at + 2 * from.size() <= renamed.size(); ++at) {
            bool same = true;
            for (std::size_t k = 0; k < from.size() && same; ++k)
                same = renamed[at + 2 * k] == std::uint8_t(from[k]) && renamed[at + 2 * k + 1] == 0;
            // The first name stored: the one the later templates share.
            if (same) {
                renamed[at + 2 * (from.size() - 1)] = std::uint8_t(to.back());
                ++hits;
                break;
            }
        }
        ASSERT_EQ(hits, 1u) << sample;
        SealChunk(renamed, 0);
        std::string alone;
        {
            auto f = evtx::File::Open(renamed, nullptr);
            ASSERT_TRUE(f);
            alone = Everything(*f);
        }
        ASSERT_NE(alone.find("Provideq"), std::string::npos) << sample;
        auto cache = evtx::TemplateCache::Make();
        auto a = evtx::File::Open(original, nullptr, 1, cache);
        ASSERT_TRUE(a);
        auto b = evtx::File::Open(renamed, nullptr, 1, cache);
        ASSERT_TRUE(b);
        EXPECT_EQ(Everything(*b), alone) << sample;
    }
}
