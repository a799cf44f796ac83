// evtx-dump's one-line XML: line breaks in each place event XML can hold
// them become what parses to the same text, and nothing else changes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "evtx/file.h"
#include "evtx/utf.h"
#include "support/chunk_fixture.h"
#include "tests/support/xml_wellformed.h"
#include "tools/evtx-dump/xml_line.h"

namespace {

using namespace evtxtest;

// The record as the dump writes it: rendered with the values' line breaks
// as references, then rewritten unless the library knows it is one line
// already.  Also gives what the rewrite of the whole event would make.
struct DumpLine {
    bool ok = false, oneLine = false;
    std::string written, rewritten;
};
DumpLine Render(const evtx::File& f, const evtx::RecordRef& r) {
    DumpLine d;
    d.ok = f.RenderXmlUtf8(r, d.written, nullptr, /*lineBreaksAsReferences=*/true, &d.oneLine);
    d.rewritten = d.written;
    evtxdump::WriteLineBreaksAsReferences(d.rewritten, 0);
    if (!d.oneLine) d.written = d.rewritten;
    return d;
}

struct Case {
    const char* what;
    std::string in, out;
};

TEST(DumpXmlLine, LineBreaksBecomeWhatParsesToTheSameText) {
    const Case cases[] = {
        {"nothing to do", "<E a='x\"y'>t&amp;u</E>", "<E a='x\"y'>t&amp;u</E>"},
        {"a tab in text stays (one line, the same text)", "<E>a\tb</E>", "<E>a\tb</E>"},
        {"CR LF in text (a parser would read LF alone)", "<E>a\r\nb</E>", "<E>a&#13;&#10;b</E>"},
        {"in an attribute value, tab too (read as a space)", "<E a='1\r\n2\t3'/>", "<E a='1&#13;&#10;2&#9;3'/>"},
        {"an escaped quote does not end the value", "<E a='x&apos;\n'>\n</E>", "<E a='x&apos;&#10;'>&#10;</E>"},
        {"CDATA ends around the reference", "<E><![CDATA[a\nb]]>\n</E>", "<E><![CDATA[a]]>&#10;<![CDATA[b]]>&#10;</E>"},
        {"a CDATA section's end", "<E><![CDATA[]]]]><![CDATA[>\r]]></E>",
         "<E><![CDATA[]]]]><![CDATA[>]]>&#13;<![CDATA[]]></E>"},
        {"a processing instruction's data: a space", "<E><?pi a\nb?>\n</E>", "<E><?pi a b?>&#10;</E>"},
        {"the dump's comment for a record it cannot render", "<!-- record 7: bad\nthing -->",
         "<!-- record 7: bad thing -->"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The line feed before `from` ends the event before: left as it is.
        std::string text = "\n" + c.in;
        evtxdump::WriteLineBreaksAsReferences(text, 1);
        EXPECT_EQ(text, "\n" + c.out);
        EXPECT_EQ(text.find_first_of("\r\n", 1), std::string::npos);
        std::string why;
        if (c.out[0] == '<' && c.out[1] != '!')
            EXPECT_TRUE(xmlcheck::WellFormed(evtx::Utf8ToUtf16(c.out), &why)) << why;
    }
}

// An event the library calls one line is exactly what the rewrite of the
// whole event would write: nothing in it that the rewrite changes, also
// where a tab in text meets a '"' in an attribute value (which the rewrite
// reads as the value's end) or the template's own text holds line breaks.
TEST(DumpXmlLine, EventsKnownToBeOneLineAreWhatTheRewriteWrites) {
    // An event of the System element the reader needs and one Data
    // element: attributes A (the template's text, then value 0) and B
    // (value 1), content the template's text, then value 2.
    const auto head = [](BinXml& x) {
        x.Fragment().Open(u"Event").CloseStart();
        x.Open(u"System").CloseStart().Open(u"EventRecordID").CloseStart().Text(u"1").End().End();
    };
    const auto element = [head](const std::u16string& attrText, const std::u16string& text) {
        return [=](BinXml& x) {
            head(x);
            x.Open(u"Data", true).Attr(u"A", true);
            if (!attrText.empty()) x.Text(attrText);
            x.Sub(0, 0x01).Attr(u"B").Sub(1, 0x01, true).CloseStart();
            if (!text.empty()) x.Text(text);
            x.Sub(2, 0x01).End().End().Eof();
        };
    };
    const auto ansi = [](const char* s) { return Typed(0x02, Bytes(s, s + std::char_traits<char>::length(s))); };
    struct Case {
        const char* what;
        std::function<void(BinXml&)> body;
        std::vector<SubValue> values;
        bool oneLine;  // known to be one line
    };
    const Case cases[] = {
        {"plain", element(u"", u""), {Str(u"a"), Str(u"b"), Str(u"c")}, true},
        {"line breaks and tabs in values, quotes in text", element(u"", u""),
         {Str(u"1\r\n2\t3"), Str(u"it's"), Str(u"x\"\ty\r\n")}, true},
        {"a quote in an attribute value, a tab in text", element(u"", u""),
         {Str(u"x\"y"), Str(u"z"), Str(u"a\tb\n")}, false},
        {"ANSI strings", element(u"", u""), {ansi("x\"\ty"), ansi("\r\n"), ansi("a\tb")}, false},
        {"a tab in the template's attribute text", element(u"p\tq", u""), {Str(u"a"), Str(u"b"), Str(u"c")}, false},
        {"a line break in the template's text", element(u"", u"l\r\n"), {Str(u"a"), Str(u"b"), Str(u"c\t")},
         false},
        {"CDATA with a line break",
         [head](BinXml& x) {
             head(x);
             x.Open(u"Data").CloseStart().CData(u"a\nb").Sub(0, 0x01).End().End().Eof();
         },
         {Str(u"\t")}, false},
        {"a processing instruction",
         [head](BinXml& x) {
             head(x);
             x.Open(u"Data").CloseStart().ProcessingInstruction(u"pi", u"a'b").Sub(0, 0x01).End().End().Eof();
         },
         {Str(u"\t")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChunkBuilder cb;
        cb.Begin(1);
        cb.InlineTemplate(c.body, c.values);
        cb.End();
        const Bytes file = cb.File();
        auto f = evtx::File::Open(file, nullptr);
        ASSERT_TRUE(f && f->Records().size() == 1);
        const DumpLine d = Render(*f, f->Records()[0]);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.oneLine, c.oneLine) << d.written;
        EXPECT_EQ(d.written, d.rewritten);
        EXPECT_EQ(d.written.find_first_of("\r\n"), std::string::npos) << d.written;
    }
}

TEST(DumpXmlLine, EventsKnownToBeOneLineInEverySampleAreWhatTheRewriteWrites) {
    std::size_t oneLine = 0, records = 0;
    for (const std::string& path : AllSamples()) {
        SCOPED_TRACE(path);
        const Bytes bytes = LoadFile(path);
        auto f = evtx::File::Open(bytes, nullptr);
        if (!f) continue;
        for (const evtx::RecordRef& r : f->Records()) {
            const DumpLine d = Render(*f, r);
            ++records;
            if (!d.oneLine) continue;
            ++oneLine;
            ASSERT_EQ(d.written, d.rewritten) << "record " << r.recordId;
        }
    }
    // Nearly every real event takes the path without the rewrite (their
    // templates' programs, nested EventData and UserData included).
    EXPECT_GT(oneLine, records * 9 / 10) << oneLine << " of " << records;
}

}  // namespace
