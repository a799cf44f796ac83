// evtx-dump's one-line XML: line breaks in each place event XML can hold
// them become what parses to the same text, and nothing else changes.
#include <gtest/gtest.h>

#include <string>

#include "evtx/utf.h"
#include "tests/support/xml_wellformed.h"
#include "tools/evtx-dump/xml_line.h"

namespace {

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

}  // namespace
