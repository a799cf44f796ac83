// Absent values: an optional substitution without a value leaves out the
// element holding it, unless the element holds anything else.  The event's
// XML (by compiled program, in both encodings) and its Data items follow
// the same rule.
#include <gtest/gtest.h>

#include <string>

#include "evtx/file.h"
#include "evtx/utf.h"
#include "support/chunk_fixture.h"

using namespace evtxtest;

namespace {

struct Case {
    const char* name;
    SubValue first;    // substitution 7 (a string slot)
    bool firstOptional;
    SubValue second;   // substitution 8 (a binary XML slot)
    bool secondOptional;
    bool kept;         // <Data Name='v'> is in the event
};

}  // namespace

TEST(AbsentValues, OneRuleForTheXmlAndTheDataItems) {
    const SubValue null = Typed(0x00, {}), emptyBinXml = Typed(0x21, {});
    const Case cases[] = {
        {"two absent values", null, true, null, true, false},
        {"an absent value and empty binary XML that is not optional", null, true, emptyBinXml, false, true},
        {"an absent value and optional empty binary XML", null, true, emptyBinXml, true, false},
        {"a Null value that is not optional", null, false, null, true, true},
        {"a value beside an absent one", Str(u"x"), true, null, true, true},
    };
    ChunkBuilder cb;
    std::uint64_t id = 1;
    for (const Case& k : cases) {
        cb.Begin(id);
        std::vector<SubValue> values = StandardValues(id, k.first);
        values.push_back(k.second);
        cb.InlineTemplate(
            [&](BinXml& x) {
                x.Fragment();
                x.Open(u"Event", true).Attr(u"xmlns").Text(u"http://schemas.microsoft.com/win/2004/08/events/event").CloseStart();
                x.Open(u"System").CloseStart();
                x.Open(u"Provider", true).Attr(u"Name").Sub(0, 0x01).CloseEmpty();
                x.Open(u"EventID").CloseStart().Sub(1, 0x06).End();
                x.Open(u"EventRecordID").CloseStart().Sub(4, 0x0a).End();
                x.End();
                x.Open(u"EventData").CloseStart();
                x.Open(u"Data", true).Attr(u"Name").Text(u"v").CloseStart();
                x.Sub(7, 0x01, k.firstOptional).Sub(8, 0x21, k.secondOptional).End();
                x.End();
                x.End();
                x.Eof();
            },
            values);
        cb.End();
        ++id;
    }
    const Bytes file = cb.File();
    evtx::Error why;
    auto f = evtx::File::Open(file, &why);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->Records().size(), std::size(cases));
    evtx::EventDataReader reader;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        const evtx::RecordRef& r = f->Records()[i];
        std::string xml;
        std::u16string xml16;
        ASSERT_TRUE(f->RenderXmlUtf8(r, xml, &why)) << k.name << ": " << why.ToString();
        ASSERT_TRUE(f->RenderXml(r, xml16, &why)) << k.name;
        EXPECT_EQ(evtx::Utf16ToUtf8(xml16), xml) << k.name;
        EXPECT_EQ(xml.find("<Data Name='v'>") != std::string::npos, k.kept) << k.name << ": " << xml;
        ASSERT_TRUE(reader.Read(*f, r, &why)) << k.name;
        EXPECT_EQ(reader.EventDataItems().size(), k.kept ? 1u : 0u) << k.name;
        std::vector<evtx::DataItem> items;
        ASSERT_TRUE(f->ReadEventData(r, items, &why)) << k.name;
        EXPECT_EQ(items.size(), k.kept ? 1u : 0u) << k.name;
    }
}
