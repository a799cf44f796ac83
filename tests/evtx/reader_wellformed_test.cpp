// The XML the reader renders is always XML, whatever damage the file holds:
// names that are no XML names are encoded as XmlConvert.EncodeName does,
// markup and characters XML does not allow are written so they parse, and
// a record that cannot be written as XML (two attributes of one name)
// fails instead.  EventRecordID says the same in the XML as in the system
// values, and a SID is a valid SID or no value at all.  Fixtures: one-record
// chunks, and mutants of the shared samples with damaged string tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include "evtx/file.h"
#include "evtx/render.h"
#include "evtx/utf.h"
#include "support/chunk_fixture.h"
#include "tests/support/damaged_names.h"
#include "tests/support/xml_wellformed.h"

using namespace evtxtest;
using P = evtx::SystemProperty;

namespace {

std::u16string Utf16(const std::string& s) { return evtx::Utf8ToUtf16(s); }

// Both renderings of the record, the UTF-8 one turned back into UTF-16.
struct Renderings {
    bool ok16 = false, ok8 = false;
    std::u16string xml16, xml8;
    evtx::Error why;
};

Renderings RenderBoth(const evtx::File& f, const evtx::RecordRef& r) {
    Renderings out;
    out.ok16 = f.RenderXml(r, out.xml16, &out.why);
    std::string xml8;
    out.ok8 = f.RenderXmlUtf8(r, xml8, &out.why);
    out.xml8 = Utf16(xml8);
    return out;
}

// One record whose event is body(x), as one instance of a template defined
// in place (`compiled`: rendered by the template's program) or as plain
// binary XML in the record (walked token by token).
template <class F>
Bytes OneRecord(bool compiled, F&& body, const std::vector<SubValue>& values = {}) {
    ChunkBuilder cb;
    BinXml& x = cb.Begin(1);
    if (compiled) {
        cb.InlineTemplate(body, values);
    } else {
        body(x);
    }
    cb.End();
    return cb.File();
}

struct NameCase {
    const char* what;
    std::u16string element, attribute;
    std::u16string expected;  // the start tag
};

// The documents of `docs` that the parsers readers use refuse, with why:
// expat with namespace processing (Python's xml.etree) and libxml2
// (xmllint; an error, of the parser or of namespace processing: a warning
// is no refusal).  One run of each over all of them.
std::vector<std::string> ParsersRefuse(const std::vector<std::u16string>& docs) {
    char dir[] = "/tmp/reader_wellformed_XXXXXX";
    if (!mkdtemp(dir)) return {"no temporary folder"};
    std::vector<std::string> paths, refused;
    std::string list;
    for (std::size_t k = 0; k < docs.size(); ++k) {
        paths.push_back(std::string(dir) + "/" + std::to_string(k) + ".xml");
        const std::string bytes = evtx::Utf16ToUtf8(docs[k]);
        FILE* f = std::fopen(paths.back().c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) refused.push_back("short write");
        if (f) std::fclose(f);
        list += " " + paths.back();
    }
    auto run = [](const std::string& command, std::string& output) {
        FILE* p = popen((command + " 2>&1").c_str(), "r");
        if (!p) return -1;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) output += buf;
        return pclose(p);
    };
    std::string expat, libxml2;
    run("python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "for p in sys.argv[1:]:\n"
        "    try: E.parse(p)\n"
        "    except E.ParseError as e: print(\"expat:\", p, e)'" + list,
        expat);
    const int status = run("xmllint --noout" + list, libxml2);
    if (!expat.empty()) refused.push_back(expat);
    if (status != 0 || libxml2.find(" error : ") != std::string::npos) refused.push_back("libxml2: " + libxml2);
    for (const std::string& path : paths) unlink(path.c_str());
    rmdir(dir);
    return refused;
}

}  // namespace

TEST(ReaderWellFormed, NamesThatAreNoXmlNamesAreEncoded) {
    const std::vector<NameCase> cases = {
        {"space", u"Da ta", u"Name", u"<Da_x0020_ta Name='v'>"},
        {"percent first", u"%Data", u"Name", u"<_x0025_Data Name='v'>"},
        {"NUL", std::u16string(u"Da\0ta", 5), u"Name", u"<Da_x0000_ta Name='v'>"},
        {"line feed", u"Da\nta", u"Name", u"<Da_x000A_ta Name='v'>"},
        {"digit first, digits later are fine", u"1st2", u"Name", u"<_x0031_st2 Name='v'>"},
        {"markup", u"<a>", u"Name", u"<_x003C_a_x003E_ Name='v'>"},
        {"unpaired surrogate", u"a\xD800", u"Name", u"<a_xD800_ Name='v'>"},
        {"U+FFFE", u"a\xFFFE", u"Name", u"<a_xFFFE_ Name='v'>"},
        {"an escape-like '_' in an encoded name is escaped", u"a b_x0041_", u"Name",
         u"<a_x0020_b_x005F_x0041_ Name='v'>"},
        {"a valid name is written as stored, escape-like or not", u"a_x0041_b", u"Name", u"<a_x0041_b Name='v'>"},
        {"non-ASCII letters are name characters", u"\u00DCbung\u4E2D", u"Name", u"<\u00DCbung\u4E2D Name='v'>"},
        // What expat and libxml2 both take: XML 1.0's name characters before
        // its fifth edition, and a ':' only where namespace processing
        // finds its prefix bound.
        {"a pair beyond U+FFFF (no name character for expat)", u"a\xD800\xDC00", u"Name", u"<a_x00010000_ Name='v'>"},
        {"CJK extension A", u"a\u4102", u"Name", u"<a_x4102_ Name='v'>"},
        {"a fullwidth letter first", u"\uFF41b", u"Name", u"<_xFF41_b Name='v'>"},
        {"a later combining mark after the first letter", u"a\u0346b", u"Name", u"<a_x0346_b Name='v'>"},
        {"an older combining mark after the first letter is kept", u"a\u0301b", u"Name", u"<a\u0301b Name='v'>"},
        {"':' inside an element's name (an unbound prefix)", u"Da:ta", u"Name", u"<Da_x003A_ta Name='v'>"},
        {"':' first", u":Data", u"Name", u"<_x003A_Data Name='v'>"},
        {"a second ':' after a kept prefix", u"xml:a:b", u"Name", u"<xml:a_x003A_b Name='v'>"},
        {"the prefix xml, always bound, is kept", u"xml:Data", u"xml:lang", u"<xml:Data xml:lang='v'>"},
        {"a namespace declaration is kept", u"Data", u"xmlns:auto-ns3", u"<Data xmlns:auto-ns3='v'>"},
        {"xmlns as an element's prefix", u"xmlns:Data", u"Name", u"<xmlns_x003A_Data Name='v'>"},
        {"declaring xml or xmlns, which no document may", u"Data", u"xmlns:xml", u"<Data xmlns_x003A_xml='v'>"},
        {"an unbound prefix on an attribute", u"Data", u"e:Name", u"<Data e_x003A_Name='v'>"},
        {"a prefix with no name after it", u"xml:", u"Name", u"<xml_x003A_ Name='v'>"},
        {"a digit after a kept prefix", u"Data", u"xml:1", u"<Data xml:_x0031_='v'>"},
        // libxml2 refuses names over 50,000 bytes: a longer one is cut after
        // the last whole character or escape within 16,384 units.
        {"a long name", std::u16string(20000, u'a'), u"Name", u"<" + std::u16string(16384, u'a') + u" Name='v'>"},
        {"a long name encoded", std::u16string(5000, u' '), u"Name",
         [] {
             std::u16string s = u"<";
             for (int i = 0; i < 16384 / 7; ++i) s += u"_x0020_";
             return s + u" Name='v'>";
         }()},
        {"attribute: apostrophe", u"Data", u"Na'me", u"<Data Na_x0027_me='v'>"},
        {"attribute: equals and space", u"Data", u"N= x", u"<Data N_x003D__x0020_x='v'>"},
        {"attribute: hyphen first", u"Data", u"-Name", u"<Data _x002D_Name='v'>"},
    };
    for (bool compiled : {true, false}) {
        for (const NameCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (compiled ? " (compiled)" : " (walked)"));
            Bytes file = OneRecord(compiled, [&](BinXml& x) {
                x.Fragment().Open(u"Event").CloseStart().Open(u"EventData").CloseStart();
                x.Open(c.element, true).Attr(c.attribute).Text(u"v").CloseStart().Text(u"text").End();
                x.End().End().Eof();
            });
            auto f = evtx::File::Open(file, nullptr);
            ASSERT_TRUE(f);
            Renderings r = RenderBoth(*f, RecordRefAt(file, 0, 0));
            ASSERT_TRUE(r.ok16 && r.ok8) << r.why.ToString();
            const std::u16string end = u"</" + c.expected.substr(1, c.expected.find_first_of(u" >") - 1) + u">";
            EXPECT_EQ(r.xml16, u"<Event><EventData>" + c.expected + u"text" + end + u"</EventData></Event>");
            EXPECT_EQ(r.xml8, r.xml16);
            std::string why;
            EXPECT_TRUE(xmlcheck::WellFormed(r.xml16, &why)) << why;
        }
    }
}

// A namespace declaration whose value the parsers refuse (a prefix
// undeclared, a prefix or the default bound to the names reserved to xml
// and xmlns) declares nothing: its name is encoded, and differs from its
// neighbours' still.  Declarations real logs hold are kept.  The value
// literal, made of a character reference and text, or substituted.
TEST(ReaderWellFormed, NamespaceDeclarationsTheParsersRefuseAreEncoded) {
    const std::u16string xmlNs = u"http://www.w3.org/XML/1998/namespace", nsNs = u"http://www.w3.org/2000/xmlns/";
    const std::u16string event = u"http://schemas.microsoft.com/win/2004/08/events/event";
    struct Attribute {
        std::u16string name, value;
    };
    struct DeclarationCase {
        const char* what;
        std::vector<Attribute> attributes;
        std::u16string expected;  // the start tag
    };
    const std::vector<DeclarationCase> cases = {
        {"a prefix undeclared", {{u"xmlns:p", u""}}, u"<Data xmlns_x003A_p=''>"},
        {"a prefix bound to xml's name", {{u"xmlns:p", xmlNs}}, u"<Data xmlns_x003A_p='" + xmlNs + u"'>"},
        {"a prefix bound to xmlns's name", {{u"xmlns:p", nsNs}}, u"<Data xmlns_x003A_p='" + nsNs + u"'>"},
        {"the default bound to xml's name", {{u"xmlns", xmlNs}}, u"<Data _x0078_mlns='" + xmlNs + u"'>"},
        {"the default bound to xmlns's name", {{u"xmlns", nsNs}}, u"<Data _x0078_mlns='" + nsNs + u"'>"},
        {"declarations real logs hold are kept", {{u"xmlns", event}, {u"xmlns:auto-ns2", event}},
         u"<Data xmlns='" + event + u"' xmlns:auto-ns2='" + event + u"'>"},
        {"the default undeclared is kept", {{u"xmlns", u""}}, u"<Data xmlns=''>"},
        {"a neighbour with the encoded name first", {{u"_x0078_mlns", u"a"}, {u"xmlns", nsNs}},
         u"<Data _x0078_mlns='a' _x0078__x006D_lns='" + nsNs + u"'>"},
        {"a neighbour with the encoded name after", {{u"xmlns", nsNs}, {u"_x0078_mlns", u"a"}},
         u"<Data _x0078_mlns='" + nsNs + u"' _x005F_x0078_mlns='a'>"},
        {"two refused declarations of one prefix", {{u"xmlns:p", u""}, {u"xmlns:p", xmlNs}},
         u"<Data xmlns_x003A_p='' _x0078_mlns_x003A_p='" + xmlNs + u"'>"},
    };
    // How the value is given: text, a character reference then text (which
    // reads the same), or a substitution.
    enum class Given { Text, CharRef, Substituted };
    std::vector<std::u16string> renderings;
    for (Given given : {Given::Text, Given::CharRef, Given::Substituted}) {
        for (bool compiled : {true, false}) {
            if (given == Given::Substituted && !compiled) continue;  // values come with a template
            for (const DeclarationCase& c : cases) {
                SCOPED_TRACE(testing::Message() << c.what << (compiled ? " (compiled" : " (walked") << ", given "
                                                << int(given) << ")");
                std::vector<SubValue> values;
                std::u16string expected = c.expected;
                Bytes file = OneRecord(
                    compiled,
                    [&](BinXml& x) {
                        x.Fragment().Open(u"Event").CloseStart().Open(u"Data", true);
                        for (std::size_t i = 0; i < c.attributes.size(); ++i) {
                            const Attribute& a = c.attributes[i];
                            x.Attr(a.name, i + 1 < c.attributes.size());
                            if (given == Given::Substituted) {
                                x.Sub(std::uint16_t(i), 0x01);
                            } else if (given == Given::CharRef && !a.value.empty()) {
                                x.CharRef(a.value[0]).Text(a.value.substr(1));
                            } else {
                                x.Text(a.value);
                            }
                        }
                        x.CloseStart().Text(u"text").End().End().Eof();
                    },
                    [&] {
                        std::vector<SubValue> v;
                        if (given == Given::Substituted)
                            for (const Attribute& a : c.attributes) v.push_back(Str(a.value));
                        return v;
                    }());
                if (given == Given::CharRef) {
                    for (const Attribute& a : c.attributes) {
                        if (a.value.empty()) continue;
                        const std::u16string quoted = u"='" + a.value + u"'";
                        const std::size_t at = expected.find(quoted);
                        ASSERT_NE(at, std::u16string::npos);
                        expected.replace(at + 2, 1, u"&#" + evtx::Utf8ToUtf16(std::to_string(int(a.value[0]))) + u";");
                    }
                }
                auto f = evtx::File::Open(file, nullptr);
                ASSERT_TRUE(f);
                Renderings r = RenderBoth(*f, RecordRefAt(file, 0, 0));
                ASSERT_TRUE(r.ok16 && r.ok8) << r.why.ToString();
                EXPECT_EQ(r.xml16, u"<Event>" + expected + u"text</Data></Event>");
                EXPECT_EQ(r.xml8, r.xml16);
                renderings.push_back(r.xml16);
                renderings.push_back(r.xml8);
            }
        }
    }
    EXPECT_EQ(ParsersRefuse(renderings), std::vector<std::string>{});
}

// References, CDATA, processing instructions and text characters that a
// damaged record can hold, each written so the XML parses.
TEST(ReaderWellFormed, MarkupAndCharactersXmlRestrictsAreWrittenSoTheyParse) {
    struct MarkupCase {
        const char* what;
        std::function<void(BinXml&)> content;
        std::u16string expected;
    };
    const std::vector<MarkupCase> cases = {
        {"known entity", [](BinXml& x) { x.EntityRef(u"amp"); }, u"&amp;"},
        {"entity no DTD declares: its text", [](BinXml& x) { x.EntityRef(u"nbsp"); }, u"&amp;nbsp;"},
        {"entity with a spoiled name: its text, escaped", [](BinXml& x) { x.EntityRef(u"a<b"); }, u"&amp;a&lt;b;"},
        {"character reference", [](BinXml& x) { x.CharRef(65); }, u"&#65;"},
        {"character reference to NUL", [](BinXml& x) { x.CharRef(0); }, u"&#65533;"},
        {"character reference to a surrogate", [](BinXml& x) { x.CharRef(0xDC00); }, u"&#65533;"},
        {"CDATA holding ]]>", [](BinXml& x) { x.CData(u"a]]>b"); }, u"<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"CDATA holding a control", [](BinXml& x) { x.CData(u"a\x01"); }, u"<![CDATA[a\uFFFD]]>"},
        {"text holding controls and an unpaired surrogate", [](BinXml& x) { x.Text(u"a\x03\tb\xDC00\n"); },
         u"a\uFFFD\tb\uFFFD\n"},
        {"text holding a pair and U+FFFF", [](BinXml& x) { x.Text(u"\xD83D\xDE00\xFFFF"); }, u"\xD83D\xDE00\uFFFD"},
        {"processing instruction named xml", [](BinXml& x) { x.ProcessingInstruction(u"XmL", u"a"); },
         u"<?_x0058_mL a?>"},
        {"processing instruction whose data holds ?>", [](BinXml& x) { x.ProcessingInstruction(u"pi", u"a?>b"); },
         u"<?pi a?\uFFFDb?>"},
        {"processing instruction with a spoiled target", [](BinXml& x) { x.ProcessingInstruction(u"p i", u""); },
         u"<?p_x0020_i?>"},
    };
    for (bool compiled : {true, false}) {
        for (const MarkupCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (compiled ? " (compiled)" : " (walked)"));
            Bytes file = OneRecord(compiled, [&](BinXml& x) {
                x.Fragment().Open(u"Event").CloseStart().Open(u"Data").CloseStart();
                c.content(x);
                x.End().End().Eof();
            });
            auto f = evtx::File::Open(file, nullptr);
            ASSERT_TRUE(f);
            Renderings r = RenderBoth(*f, RecordRefAt(file, 0, 0));
            ASSERT_TRUE(r.ok16 && r.ok8) << r.why.ToString();
            EXPECT_EQ(r.xml16, u"<Event><Data>" + c.expected + u"</Data></Event>");
            EXPECT_EQ(r.xml8, r.xml16);
            std::string why;
            EXPECT_TRUE(xmlcheck::WellFormed(r.xml16, &why)) << why;
        }
    }
}

// String values: controls and unpaired surrogates become U+FFFD in both
// renderings (also past the renderer's 256-character pieces, where a pair
// that straddles two pieces stays whole); the Data items keep the text.
TEST(ReaderWellFormed, StringValuesWithCharactersXmlRestricts) {
    const std::u16string pair = u"\xD83D\xDE00";
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"a\x01" u"b\x1F" u"c\x7F", u"a\uFFFDb\uFFFDc\x7F"},
        {u"x\xD800y\xDFFFz", u"x\uFFFDy\uFFFDz"},
        {std::u16string(255, u'a') + pair + u"b", std::u16string(255, u'a') + pair + u"b"},
        {std::u16string(1023, u'a') + pair, std::u16string(1023, u'a') + pair},
        {u"tab\tcr\rlf\n", u"tab\tcr\rlf\n"},
    };
    for (const auto& [value, expected] : cases) {
        for (bool optional : {false, true}) {
            ChunkBuilder cb;
            cb.Begin(1);
            cb.InlineTemplate([&](BinXml& x) { StandardEvent(x, optional); }, StandardValues(1, Str(value)));
            cb.End();
            Bytes file = cb.File();
            auto f = evtx::File::Open(file, nullptr);
            ASSERT_TRUE(f && f->Records().size() == 1);
            Renderings r = RenderBoth(*f, f->Records()[0]);
            ASSERT_TRUE(r.ok16 && r.ok8);
            EXPECT_NE(r.xml16.find(u"<Data Name='v'>" + expected + u"</Data>"), std::u16string::npos)
                << evtx::Utf16ToUtf8(r.xml16);
            EXPECT_EQ(r.xml8, r.xml16);
            std::string why;
            EXPECT_TRUE(xmlcheck::WellFormed(r.xml16, &why)) << why;
            std::vector<evtx::DataItem> items;
            ASSERT_TRUE(f->ReadEventData(f->Records()[0], items, nullptr));
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items[0].value, value);
        }
    }
}

// Events that cannot be one XML document fail, with an error that says
// why, by either renderer: content beside the event's element, an element
// left out for its absent values, or an attribute whose name no encoding
// can tell from its neighbours'.  Two
// attributes of one name (a damaged name turned into its neighbour's)
// render, the second with its first character encoded.  White space and
// processing instructions beside the element are XML.
TEST(ReaderWellFormed, EventsThatCannotBeOneDocumentFail) {
    struct DocCase {
        const char* what;
        std::function<void(BinXml&)> body;
        const char* error;  // null: renders
        bool values = false;  // uses the template's values (no record-level walk has any)
        const char16_t* xml = nullptr;  // what it renders, when it does and that is checked
    };
    const std::vector<DocCase> cases = {
        {"two attributes of one name: the second encoded",
         [](BinXml& x) {
             x.Open(u"Event").CloseStart();
             x.Open(u"Data", true).Attr(u"Name", true).Text(u"a").Attr(u"Name").Text(u"b").CloseEmpty();
             x.End();
         },
         nullptr, false, u"<Event><Data Name='a' _x004E_ame='b'/></Event>"},
        {"three attributes of a one-letter name",
         [](BinXml& x) {
             x.Open(u"Event", true).Attr(u"a", true).Text(u"1").Attr(u"a", true).Text(u"2").Attr(u"a").Text(u"3");
             x.CloseEmpty();
         },
         "two attributes of the same name"},
        {"a second element", [](BinXml& x) { x.Open(u"Event").CloseEmpty().Open(u"Event").CloseEmpty(); },
         "content outside its one element"},
        {"text after the element", [](BinXml& x) { x.Open(u"Event").CloseEmpty().Text(u"junk"); },
         "content outside its one element"},
        {"a character reference before it", [](BinXml& x) { x.CharRef(65).Open(u"Event").CloseEmpty(); },
         "content outside its one element"},
        {"an array in the element's own content, which would repeat it",
         [](BinXml& x) { x.Open(u"Event").CloseStart().Sub(0, 0x8d).End(); }, "content outside its one element",
         true},
        {"an array of one item there", [](BinXml& x) { x.Open(u"Event").CloseStart().Sub(1, 0x8d).End(); }, nullptr,
         true},
        {"nothing but an absent value in it, which leaves it out",
         [](BinXml& x) { x.Open(u"Event").CloseStart().Sub(2, 0x01, true).End(); },
         "event's element holds nothing but absent values", true},
        {"white space and a processing instruction beside it",
         [](BinXml& x) { x.Text(u" \r\n").Open(u"Event").CloseEmpty().ProcessingInstruction(u"pi", u"x"); }, nullptr},
    };
    for (bool compiled : {true, false}) {
        for (const DocCase& c : cases) {
            if (c.values && !compiled) continue;
            SCOPED_TRACE(testing::Message() << c.what << (compiled ? " (compiled)" : " (walked)"));
            const std::vector<SubValue> values = {Typed(0x8d, {1, 0, 0, 0, 0, 0, 0, 0}), Typed(0x8d, {1, 0, 0, 0}),
                                                  Typed(0x00, {})};
            Bytes file = OneRecord(
                compiled,
                [&](BinXml& x) {
                    x.Fragment();
                    c.body(x);
                    x.Eof();
                },
                values);
            auto f = evtx::File::Open(file, nullptr);
            ASSERT_TRUE(f);
            std::u16string xml = u"kept";
            evtx::Error why;
            const bool ok = f->RenderXml(RecordRefAt(file, 0, 0), xml, &why);
            std::string xml8;
            const bool ok8 = f->RenderXmlUtf8(RecordRefAt(file, 0, 0), xml8, &why);
            if (!c.error) {
                EXPECT_TRUE(ok && ok8) << why.ToString();
                if (c.xml) EXPECT_EQ(xml, u"kept" + std::u16string(c.xml));
                if (c.xml) EXPECT_EQ(evtx::Utf8ToUtf16(xml8), c.xml);
                std::string problem;
                EXPECT_TRUE(xmlcheck::WellFormed(std::u16string_view(xml).substr(4), &problem)) << problem;
                continue;
            }
            EXPECT_FALSE(ok);
            EXPECT_FALSE(ok8);
            EXPECT_EQ(xml, u"kept");
            EXPECT_NE(why.message.find(c.error), std::string::npos) << why.ToString();
        }
    }
}

// Mutants of the shared samples whose string tables lead to damaged names:
// every rendering of every listed record parses, in both encodings, and
// its EventRecordID agrees with the record's system value.
TEST(ReaderWellFormed, DamagedStringTablesStillRenderXml) {
    std::mt19937 rng(17);
    std::size_t mutants = 0, records = 0, malformed = 0, malformedRecords = 0, malformedMutants = 0, failed = 0,
                disagree = 0;
    std::string firstProblem;
    for (const std::string& path : AllSamples()) {
        const Bytes base = LoadFile(path);
        for (int k = 0; k < 2; ++k) {
            Bytes file = base;
            if (!damagednames::DamageNames(file, rng)) continue;
            ++mutants;
            auto f = evtx::File::Open(file, nullptr);
            if (!f) continue;
            const std::size_t malformedBefore = malformedRecords;
            for (const evtx::RecordRef& r : f->Records()) {
                ++records;
                Renderings x = RenderBoth(*f, r);
                if (!x.ok16 || !x.ok8) {
                    ++failed;
                    continue;
                }
                std::string why;
                bool bad = false;
                for (const std::u16string* xml : {&x.xml16, &x.xml8}) {
                    if (xmlcheck::WellFormed(*xml, &why)) continue;
                    bad = true;
                    if (!malformed++) firstProblem = path + ": record " + std::to_string(r.recordId) + ": " + why;
                }
                malformedRecords += bad;
                evtx::SystemValues sys;
                if (!f->ReadSystem(r, sys, nullptr)) continue;
                const std::size_t at = x.xml16.find(u"<EventRecordID>");
                std::u16string shown;
                if (at != std::u16string::npos) shown = x.xml16.substr(at + 15, x.xml16.find(u'<', at + 15) - at - 15);
                // Agreement: the value is the number the XML shows, or there
                // is none and the XML shows no number.
                const evtx::Value& id = sys[P::EventRecordId];
                // A UInt64's text: digits, no leading zero, at most 18446744073709551615.
                const bool number = !shown.empty() && shown.find_first_not_of(u"0123456789") == std::u16string::npos &&
                                    (shown.size() == 1 || shown[0] != u'0') &&
                                    (shown.size() < 20 || (shown.size() == 20 && shown <= u"18446744073709551615"));
                if (id.IsNull() ? number : shown != evtx::Utf8ToUtf16(std::to_string(id.u))) ++disagree;
            }
            malformedMutants += malformedRecords > malformedBefore;
        }
    }
    std::printf("%zu mutants, %zu records: %zu renderings of %zu records in %zu mutants malformed, %zu records "
                "failed, %zu EventRecordID disagreements\n",
                mutants, records, malformed, malformedRecords, malformedMutants, failed, disagree);
    EXPECT_GT(mutants, 100u);
    EXPECT_EQ(malformed, 0u) << firstProblem;
    EXPECT_EQ(disagree, 0u);
}

// EventRecordID: the system value is the number the XML shows, when the
// stored value's text is a record id (decimal digits), else none.
TEST(ReaderWellFormed, EventRecordIdSaysWhatTheXmlShows) {
    struct IdCase {
        const char* what;
        SubValue value;
        const char* xml;          // the element's text
        bool present;
        std::uint64_t id;
    };
    const std::vector<IdCase> cases = {
        {"UInt64", U64(1234), "1234", true, 1234},
        {"UInt32", U32(77), "77", true, 77},
        {"Int64, positive", U64(5, 0x09), "5", true, 5},
        {"Int64, negative", U64(~0ull, 0x09), "-1", false, 0},
        {"HexInt64", U64(0x7b, 0x15), "0x7b", false, 0},
        {"Binary", Typed(0x0e, {0xC0, 0x14}), "C014", false, 0},
        {"String of digits", Str(u"42"), "42", true, 42},
        {"String with a space", Str(u"42 "), "42 ", false, 0},
        {"String, hex", Str(u"0x2a"), "0x2a", false, 0},
        {"Boolean", Typed(0x0d, {1, 0, 0, 0}), "true", false, 0},
        {"Binary whose hex is all digits, with a leading zero", Typed(0x0e, {0x05, 0x00}), "0500", false, 0},
        {"String with a leading zero", Str(u"007"), "007", false, 0},
        {"String of zero", Str(u"0"), "0", true, 0},
        {"String past the largest UInt64", Str(u"18446744073709551616"), "18446744073709551616", false, 0},
        {"String of the largest UInt64", Str(u"18446744073709551615"), "18446744073709551615", true, ~0ull},
        {"array of UInt64: the first", Typed(0x8a, {9, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}), "9", true, 9},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SubValue> values = StandardValues(1, Str(u"x"));
        values[4] = c.value;
        ChunkBuilder cb;
        cb.Begin(1);
        cb.InlineTemplate([&](BinXml& x) { StandardEvent(x); }, values);
        cb.End();
        Bytes file = cb.File();
        auto f = evtx::File::Open(file, nullptr);
        ASSERT_TRUE(f);
        const evtx::RecordRef r = RecordRefAt(file, 0, 0);
        std::string xml;
        ASSERT_TRUE(f->RenderXmlUtf8(r, xml, nullptr));
        EXPECT_NE(xml.find(std::string("<EventRecordID>") + c.xml + "</EventRecordID>"), std::string::npos) << xml;
        evtx::SystemValues sys;
        ASSERT_TRUE(f->ReadSystem(r, sys, nullptr));
        const evtx::Value& id = sys[P::EventRecordId];
        EXPECT_EQ(!id.IsNull(), c.present);
        if (c.present) {
            EXPECT_EQ(id.type, evtx::ValueType::UInt64);
            EXPECT_EQ(id.u, c.id);
        }
    }
}

// SIDs that IsValidSid rejects, or whose size is not their length, are no
// value: null in the system values and the substitutions, left out of the
// XML like any absent value, empty in the Data items.  A valid one is a Sid.
TEST(ReaderWellFormed, DamagedSidsAreNoValue) {
    auto sid = [](std::uint8_t revision, std::uint8_t count, std::size_t size) {
        Bytes b(size, 0);
        if (size > 0) b[0] = revision;
        if (size > 1) b[1] = count;
        if (size > 7) b[7] = 5;
        for (std::size_t i = 8; i + 4 <= size; i += 4) b[i] = std::uint8_t(18 + i);
        return b;
    };
    struct SidCase {
        const char* what;
        Bytes bytes;
        bool valid;
        const char* text;
    };
    const std::vector<SidCase> cases = {
        {"valid: S-1-5-26", sid(1, 1, 12), true, "S-1-5-26"},
        {"valid: no sub-authority", sid(1, 0, 8), true, "S-1-5"},
        {"valid: 15 sub-authorities", sid(1, 15, 68), true, nullptr},
        {"revision 2", sid(2, 1, 12), false, ""},
        {"revision 0", sid(0, 1, 12), false, ""},
        {"16 sub-authorities", sid(1, 16, 72), false, ""},
        {"count beyond the value", sid(1, 3, 12), false, ""},
        {"bytes past its length", sid(1, 1, 16), false, ""},
        {"shorter than a SID header", sid(1, 0, 6), false, ""},
    };
    for (const SidCase& c : cases) {
        SCOPED_TRACE(c.what);
        ChunkBuilder cb;
        cb.Begin(1);
        cb.InlineTemplate(
            [&](BinXml& x) {
                x.Fragment().Open(u"Event").CloseStart().Open(u"System").CloseStart();
                x.Open(u"EventRecordID").CloseStart().Sub(0, 0x0a).End();
                x.Open(u"Security", true).Attr(u"UserID").Sub(1, 0x13, true).CloseEmpty();
                x.End();
                x.Open(u"EventData").CloseStart().Open(u"Data", true).Attr(u"Name").Text(u"Sid").CloseStart();
                x.Sub(1, 0x13).End().End().End().Eof();
            },
            {U64(1), Typed(0x13, c.bytes)});
        cb.End();
        Bytes file = cb.File();
        auto f = evtx::File::Open(file, nullptr);
        ASSERT_TRUE(f && f->Records().size() == 1);
        const evtx::RecordRef& r = f->Records()[0];
        std::vector<evtx::Value> subs;
        ASSERT_TRUE(f->ReadSubstitutions(r, subs, nullptr));
        ASSERT_EQ(subs.size(), 2u);
        EXPECT_EQ(subs[1].type, c.valid ? evtx::ValueType::Sid : evtx::ValueType::Null);
        evtx::SystemValues sys;
        ASSERT_TRUE(f->ReadSystem(r, sys, nullptr));
        EXPECT_EQ(sys[P::UserID].type, c.valid ? evtx::ValueType::Sid : evtx::ValueType::Null);
        std::string xml;
        ASSERT_TRUE(f->RenderXmlUtf8(r, xml, nullptr));
        std::vector<evtx::DataItem> items;
        ASSERT_TRUE(f->ReadEventData(r, items, nullptr));
        ASSERT_EQ(items.size(), 1u);
        if (c.valid) {
            EXPECT_NE(xml.find("<Security UserID='S-1-5"), std::string::npos) << xml;
            if (c.text) EXPECT_EQ(evtx::Utf16ToUtf8(items[0].value), c.text);
        } else {
            EXPECT_NE(xml.find("<Security/>"), std::string::npos) << xml;
            EXPECT_NE(xml.find("<Data Name='Sid'></Data>"), std::string::npos) << xml;
            EXPECT_EQ(items[0].value, u"");
        }
    }
}

// The same through a shared sample: the SID of a real event's UserID with
// its revision changed is no value wherever it is read.
TEST(ReaderWellFormed, ADamagedSidInARealLogIsNoValue) {
    Bytes file = LoadSample("format/system.evtx");
    auto f = evtx::File::Open(file, nullptr);
    ASSERT_TRUE(f);
    // The first record whose UserID is S-1-5-18: its SID's bytes in the record.
    const Bytes system = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    const evtx::RecordRef* hit = nullptr;
    std::size_t at = 0;
    for (const auto& r : f->Records()) {
        evtx::SystemValues sys;
        if (!f->ReadSystem(r, sys, nullptr) || sys[P::UserID].Text() != u"S-1-5-18") continue;
        auto begin = file.begin() + r.FileOffset(), end = begin + r.size;
        auto it = std::search(begin, end, system.begin(), system.end());
        if (it == end) continue;
        hit = &r;
        at = std::size_t(it - file.begin());
        break;
    }
    ASSERT_TRUE(hit);
    const std::uint64_t id = hit->recordId;
    auto sids = [&](const evtx::File& in, const evtx::RecordRef& r) {
        std::vector<evtx::Value> subs;
        EXPECT_TRUE(in.ReadSubstitutions(r, subs, nullptr));
        return std::count_if(subs.begin(), subs.end(), [](const evtx::Value& v) { return v.type == evtx::ValueType::Sid; });
    };
    const auto before = sids(*f, *hit);
    file[at] = 2;  // revision 2
    SealChunk(file, hit->chunk);
    f = evtx::File::Open(file, nullptr);
    ASSERT_TRUE(f);
    const evtx::RecordRef* r = f->Find(id);
    ASSERT_TRUE(r);
    evtx::SystemValues sys;
    ASSERT_TRUE(f->ReadSystem(*r, sys, nullptr));
    EXPECT_TRUE(sys[P::UserID].IsNull());
    std::string xml;
    ASSERT_TRUE(f->RenderXmlUtf8(*r, xml, nullptr));
    EXPECT_EQ(xml.find("UserID="), std::string::npos) << xml;
    EXPECT_EQ(sids(*f, *r), before - 1);
}
