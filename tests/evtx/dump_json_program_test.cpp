// evtx-dump's JSON lines for records of one template whose values differ
// from record to record: the template's JSON program must give each record
// the data and eventData the record itself holds (a value left out shifts
// the numbering of repeated names; a value of another type than the
// template declares is written as its own type's text).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chunk_fixture.h"
#include "tools/evtx-dump/json_line.h"

namespace {

using namespace evtxtest;

// EventData: Path, Path, Count, an unnamed fixed text, Path#2 (slots 7..10,
// all optional), after the standard System element.
void Body(BinXml& x) {
    StandardEventStart(x);
    x.Open(u"EventData").CloseStart();
    x.Open(u"Data", true).Attr(u"Name").Text(u"Path").CloseStart().Sub(7, 0x01, true).End();
    x.Open(u"Data", true).Attr(u"Name").Text(u"Path").CloseStart().Sub(8, 0x01, true).End();
    x.Open(u"Data", true).Attr(u"Name").Text(u"Count").CloseStart().Sub(9, 0x08, true).End();
    x.Open(u"Data").CloseStart().Text(u"fixed").End();
    x.Open(u"Data", true).Attr(u"Name").Text(u"Path#2").CloseStart().Sub(10, 0x01, true).End();
    x.End();
    x.End();
    x.Eof();
}

TEST(DumpJsonProgram, EachRecordOfOneTemplateGetsItsOwnItemsAndKeys) {
    const SubValue null{0x00, {}};
    const SubValue emptyBinXml{0x21, {}};
    struct Case {
        const char* what;
        std::vector<SubValue> data;  // slots 7.. (fewer: the rest missing)
        std::string want;            // from "data" to the end of "eventData"
    };
    const std::vector<Case> cases = {
        {"every value present", {Str(u"a"), Str(u"b"), U32(42), Str(u"c")},
         R"("data": ["a", "b", "42", "fixed", "c"], "eventData": {"Path": "a", "Path#3": "b", "Count": "42", "Path#2": "c"})"},
        {"the first Path absent: the second is Path", {null, Str(u"b"), U32(42), Str(u"c")},
         R"("data": ["b", "42", "fixed", "c"], "eventData": {"Path": "b", "Count": "42", "Path#2": "c"})"},
        {"Path#2 absent: the second Path takes its key", {Str(u"a"), Str(u"b"), U32(7), null},
         R"("data": ["a", "b", "7", "fixed"], "eventData": {"Path": "a", "Path#2": "b", "Count": "7"})"},
        {"empty binary XML reads as absent", {emptyBinXml, Str(u"b"), U32(1), Str(u"c")},
         R"("data": ["b", "1", "fixed", "c"], "eventData": {"Path": "b", "Count": "1", "Path#2": "c"})"},
        {"an empty string is present", {Str(u""), Str(u"b"), U32(1), Str(u"c")},
         R"("data": ["", "b", "1", "fixed", "c"], "eventData": {"Path": "", "Path#3": "b", "Count": "1", "Path#2": "c"})"},
        {"Count a string, not the UInt32 declared", {Str(u"a"), Str(u"b"), Str(u"many \"\\"), Str(u"c")},
         R"("data": ["a", "b", "many \"\\", "fixed", "c"], "eventData": {"Path": "a", "Path#3": "b", "Count": "many \"\\", "Path#2": "c"})"},
        {"Count a hex number", {Str(u"a"), Str(u"b"), Typed(0x14, {0x1f, 0, 0, 0}), Str(u"c")},
         R"("data": ["a", "b", "0x1f", "fixed", "c"], "eventData": {"Path": "a", "Path#3": "b", "Count": "0x1f", "Path#2": "c"})"},
        {"the last two values missing", {Str(u"a"), Str(u"b")},
         R"("data": ["a", "b", "fixed"], "eventData": {"Path": "a", "Path#2": "b"})"},
    };
    ChunkBuilder cb;
    std::uint32_t defOffset = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::uint64_t id = i + 1;
        cb.Begin(id);
        std::vector<SubValue> values = StandardValues(id, cases[i].data.front());
        values.insert(values.end(), cases[i].data.begin() + 1, cases[i].data.end());
        // The first record defines the template; the others refer to it.
        if (i == 0) defOffset = cb.InlineTemplate(Body, values);
        else cb.TemplateRef(defOffset, values);
        cb.End();
    }
    const Bytes file = cb.File();
    evtx::Error why;
    const auto f = evtx::File::Open(file, &why);
    ASSERT_TRUE(f) << why.ToString();
    ASSERT_EQ(f->Records().size(), cases.size());
    // Twice over the records: a template's program is compiled by its
    // first record and serves the next ones.
    evtxdump::JsonLineWriter writer;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            std::string line;
            writer.Append(*f, f->Records()[i], "\"f\"", line);
            const std::size_t from = line.find("\"data\": ");
            const std::size_t to = line.find(", \"file\": ");
            ASSERT_NE(from, std::string::npos) << line;
            EXPECT_EQ(line.substr(from, to - from), cases[i].want) << cases[i].what;
        }
    }
}

}  // namespace
