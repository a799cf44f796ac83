// Every value type, optional substitutions, arrays, nested binary XML and
// escaping, each rendered through a one-record fixture chunk, checked
// against the XML Windows writes and the decoded Data text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "evtx/crc32.h"
#include "evtx/file.h"
#include "evtx/render.h"
#include "evtx/utf.h"
#include "support/chunk_fixture.h"

using namespace evtxtest;

namespace {

struct Rendered {
    std::string xml;        // the EventData element
    std::vector<std::string> data;  // Data texts
    bool ok = false;
};

Rendered RenderData(const SubValue& v, bool optional = false, bool lineBreaksAsReferences = false) {
    ChunkBuilder cb;
    cb.Begin(1);
    cb.InlineTemplate([&](BinXml& x) { StandardEvent(x, optional); }, StandardValues(1, v));
    cb.End();
    Bytes file = cb.File();
    evtx::Error why;
    auto f = evtx::File::Open(file, &why);
    Rendered r;
    if (!f || f->Records().size() != 1) return r;
    std::string xml;
    if (!f->RenderXmlUtf8(f->Records()[0], xml, &why, lineBreaksAsReferences)) return r;
    auto at = xml.find("<EventData>");
    auto end = xml.find("</EventData>");
    if (at == std::string::npos || end == std::string::npos) return r;
    r.xml = xml.substr(at + 11, end - at - 11);
    std::vector<evtx::DataItem> items;
    if (!f->ReadEventData(f->Records()[0], items, &why)) return r;
    for (const auto& d : items) r.data.push_back(evtx::Utf16ToUtf8(d.value));
    r.ok = true;
    return r;
}

Bytes Le(std::uint64_t v, int n) {
    Bytes b(n);
    for (int i = 0; i < n; ++i) b[i] = std::uint8_t(v >> (8 * i));
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Case {
    const char* what;
    SubValue value;
    const char* text;  // rendered Data text (XML-escaped form in `xml`)
};

}  // namespace

TEST(ReaderValues, EachTypeRendersAsWindowsWritesIt) {
    const Bytes guid = {0x25, 0x96, 0x84, 0x54, 0x78, 0x54, 0x94, 0x49,
                        0xa5, 0xba, 0x3e, 0x3b, 0x03, 0x28, 0xc3, 0x0d};
    const Bytes sid = Cat({{1, 4, 0, 0, 0, 0, 0, 5}, Le(21, 4), Le(1, 4), Le(2, 4), Le(500, 4)});
    const Bytes systime = Cat({Le(2016, 2), Le(7, 2), Le(5, 2), Le(8, 2), Le(18, 2), Le(12, 2), Le(51, 2), Le(681, 2)});
    float f = 1.5f;
    double d = 0.25;
    Bytes fb(4), db(8);
    std::memcpy(fb.data(), &f, 4);
    std::memcpy(db.data(), &d, 8);
    const std::vector<Case> cases = {
        {"string", Str(u"C:\\Windows\\x.exe"), "C:\\Windows\\x.exe"},
        {"string ends at NUL", Typed(0x01, {'a', 0, 0, 0, 'b', 0}), "a"},
        {"ansi string (Windows-1252)", Typed(0x02, {'a', 'b', 0x80}), "ab\xe2\x82\xac"},
        {"int8", Typed(0x03, {0xfb}), "-5"},
        {"uint8", Typed(0x04, {200}), "200"},
        {"int16", Typed(0x05, Le(std::uint16_t(-300), 2)), "-300"},
        {"uint16", Typed(0x06, Le(65535, 2)), "65535"},
        {"int32", Typed(0x07, Le(std::uint32_t(-70000), 4)), "-70000"},
        {"uint32", Typed(0x08, Le(4000000000u, 4)), "4000000000"},
        {"int64", Typed(0x09, Le(~0ull, 8)), "-1"},
        {"uint64", Typed(0x0a, Le(~0ull, 8)), "18446744073709551615"},
        {"float", Typed(0x0b, fb), "1.5"},
        {"double", Typed(0x0c, db), "0.25"},
        {"boolean true", Typed(0x0d, Le(1, 4)), "true"},
        {"boolean false", Typed(0x0d, Le(0, 4)), "false"},
        {"boolean stored as 2 (any non-zero is true)", Typed(0x0d, Le(2, 4)), "true"},
        {"boolean stored in one byte", Typed(0x0d, {1}), "true"},
        {"binary: upper-case hex pairs", Typed(0x0e, {0x01, 0xab, 0x00}), "01AB00"},
        {"guid: braces, lower case", Typed(0x0f, guid), "{54849625-5478-4994-a5ba-3e3b0328c30d}"},
        {"size_t 64-bit: hex", Typed(0x10, Le(0x24c, 8)), "0x24c"},
        {"size_t 32-bit: hex", Typed(0x10, Le(4, 4)), "0x4"},
        {"filetime: seven digits and Z", Typed(0x11, Le(0x01d1d94457579618ull, 8)),
         "2016-07-08T18:12:51.6816408Z"},
        {"systemtime", Typed(0x12, systime), "2016-07-08T18:12:51.6810000Z"},
        {"sid", Typed(0x13, sid), "S-1-5-21-1-2-500"},
        {"hexint32: no padding", Typed(0x14, Le(0x3e7, 4)), "0x3e7"},
        {"hexint64 zero", Typed(0x15, Le(0, 8)), "0x0"},
        {"hexint64", Typed(0x15, Le(0x8020000000000000ull, 8)), "0x8020000000000000"},
        {"empty string keeps the element", Typed(0x01, {}), ""},
        {"null in a normal substitution keeps the element", Typed(0x00, {}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rendered r = RenderData(c.value);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.data.size(), 1u);
        EXPECT_EQ(r.data[0], c.text);
        EXPECT_EQ(r.xml, std::string("<Data Name='v'>") + c.text + "</Data>");
    }
}

TEST(ReaderValues, TextIsEscapedAsEvtRenderDoes) {
    // & < > are escaped in text; quotes are left alone in text.
    Rendered r = RenderData(Str(u"a&b<c>d'e\"f\r\n"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.xml, "<Data Name='v'>a&amp;b&lt;c&gt;d'e\"f\r\n</Data>");
    EXPECT_EQ(r.data[0], "a&b<c>d'e\"f\r\n");
}

// Long texts are converted several characters at a time: a character that
// needs escaping, or is no ASCII, is written right wherever it falls, also
// across the steps; a NUL ends the text there.
TEST(ReaderValues, EveryCharacterIsWrittenRightWhereverItFallsInALongText) {
    struct Case {
        const char* name;
        std::u16string put;
        std::string xml;    // in the event's XML
        std::string data;   // the Data text as UTF-8
    } cases[] = {
        {"ampersand", u"&", "&amp;", "&"},
        {"less than", u"<", "&lt;", "<"},
        {"greater than", u">", "&gt;", ">"},
        {"apostrophe", u"'", "'", "'"},
        {"a control XML does not allow", u"\x01", "\xEF\xBF\xBD", "\x01"},
        {"line feed", u"\n", "\n", "\n"},
        {"two-byte UTF-8", u"\u00e9", "\xC3\xA9", "\xC3\xA9"},
        {"a surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"an unpaired surrogate", u"\xD800", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"U+FFFE", u"\xFFFE", "\xEF\xBF\xBD", "\xEF\xBF\xBE"},
    };
    for (const Case& k : cases)
        for (std::size_t at = 0; at < 20; ++at) {
            const std::u16string before(at, u'a'), after(20 - at, u'b');
            Rendered r = RenderData(Str(before + k.put + after));
            ASSERT_TRUE(r.ok) << k.name << " at " << at;
            const std::string a(at, 'a'), b(20 - at, 'b');
            EXPECT_EQ(r.xml, "<Data Name='v'>" + a + k.xml + b + "</Data>") << k.name << " at " << at;
            EXPECT_EQ(r.data, std::vector<std::string>{a + k.data + b}) << k.name << " at " << at;
        }
    for (std::size_t at = 0; at < 20; ++at) {
        Rendered r = RenderData(Str(std::u16string(at, u'a') + u'\0' + std::u16string(8, u'b')));
        ASSERT_TRUE(r.ok) << "NUL at " << at;
        EXPECT_EQ(r.xml, at ? "<Data Name='v'>" + std::string(at, 'a') + "</Data>" : "<Data Name='v'></Data>")
            << "NUL at " << at;
    }
}

// Texts of every length made only of characters whose UTF-8 or escaped
// form is longer than one byte per code unit: the form of each is written
// whole, however many there are and wherever a step of the conversion ends.
TEST(ReaderValues, TextsOfCharactersWithLongFormsComeOutWholeAtEveryLength) {
    struct Case {
        const char* name;
        std::u16string put;  // repeated
        std::string xml;     // its form in the event's XML
        std::string data;    // its Data text as UTF-8
        bool lineBreaksAsReferences = false;
    } cases[] = {
        {"ampersand", u"&", "&amp;", "&"},
        {"less than", u"<", "&lt;", "<"},
        {"line breaks as references", u"\r\n", "&#13;&#10;", "\r\n", true},
        {"line feed as it is", u"\n", "\n", "\n"},
        {"a control XML does not allow", u"\x01", "\xEF\xBF\xBD", "\x01"},
        {"two-byte UTF-8", u"\u00e9", "\xC3\xA9", "\xC3\xA9"},
        {"three-byte UTF-8", u"\u20ac", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"surrogate pairs", u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"unpaired leading surrogates", u"\xD83D", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"unpaired trailing surrogates", u"\xDE00", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"a trailing surrogate before its leading one", u"\xDE00\xD83Dx", "\xEF\xBF\xBD\xEF\xBF\xBDx",
         "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"escapes and ASCII mixed", u"a&b<", "a&amp;b&lt;", "a&b<"},
    };
    for (const Case& k : cases)
        for (std::size_t n = 1; n <= 70; ++n) {
            std::u16string put;
            std::string xml, data;
            for (std::size_t i = 0; i < n; ++i) {
                put += k.put;
                xml += k.xml;
                data += k.data;
            }
            Rendered r = RenderData(Str(put), false, k.lineBreaksAsReferences);
            ASSERT_TRUE(r.ok) << k.name << " x" << n;
            EXPECT_EQ(r.xml, "<Data Name='v'>" + xml + "</Data>") << k.name << " x" << n;
            EXPECT_EQ(r.data, std::vector<std::string>{data}) << k.name << " x" << n;
        }
}

namespace {

evtx::Value Scalar(evtx::ValueType type, std::uint64_t u) {
    evtx::Value v;
    v.type = type;
    v.u = u;
    return v;
}

evtx::Value Bytes_(evtx::ValueType type, const Bytes& b) {
    evtx::Value v;
    v.type = type;
    v.data = b.data();
    v.size = std::uint32_t(b.size());
    return v;
}

// The value's text by both writers, which must agree.
std::string TextOf(const evtx::Value& v) {
    std::string utf8;
    evtx::AppendValueTextUtf8(v, utf8);
    EXPECT_EQ(evtx::Utf16ToUtf8(v.Text()), utf8);
    return utf8;
}

}  // namespace

// Numbers at each change of their digit count, and the ends of each type's
// range, against the C library's forms.
TEST(ReaderValues, NumbersAtEveryDigitCountAndRangeEnd) {
    using T = evtx::ValueType;
    std::vector<std::uint64_t> edges = {0, ~0ull};
    for (std::uint64_t p = 10; p / 10 <= ~0ull / 100; p *= 10) {
        edges.push_back(p - 1);
        edges.push_back(p);
        edges.push_back(p + 1);
    }
    edges.push_back(10000000000000000000ull - 1);
    edges.push_back(10000000000000000000ull);
    for (std::uint64_t p = 16; p != 0; p <<= 4) {
        edges.push_back(p - 1);
        edges.push_back(p);
    }
    for (std::uint64_t u : edges) {
        SCOPED_TRACE(u);
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(u));
        EXPECT_EQ(TextOf(Scalar(T::UInt64, u)), std::to_string(u));
        EXPECT_EQ(TextOf(Scalar(T::Int64, u)), std::to_string(static_cast<std::int64_t>(u)));
        EXPECT_EQ(TextOf(Scalar(T::HexInt64, u)), hex);
    }
    // Signed types hold their value sign-extended.
    const struct {
        T type;
        std::int64_t v;
    } ends[] = {{T::SByte, -128},      {T::SByte, 127},      {T::Int16, -32768},
                {T::Int16, 32767},     {T::Int32, INT32_MIN}, {T::Int32, INT32_MAX},
                {T::Int64, INT64_MIN}, {T::Int64, INT64_MAX}};
    for (const auto& e : ends)
        EXPECT_EQ(TextOf(Scalar(e.type, static_cast<std::uint64_t>(e.v))), std::to_string(e.v));
}

// Dates where the calendar turns (leap days, centuries, the first and the
// last four-digit years) and the fraction's first and last digit; the
// expected forms are from Python's datetime.
TEST(ReaderValues, TimesAtCalendarEdges) {
    const struct {
        std::uint64_t fileTime;
        const char* text;
    } fileTimes[] = {
        {0x0000000000000001ull, "1601-01-01T00:00:00.0000001Z"},
        {0x014f373bfde03fffull, "1899-12-31T23:59:59.9999999Z"},
        {0x014f6598c3a6e980ull, "1900-02-28T23:59:59.0000000Z"},
        {0x014f6598c43f8000ull, "1900-03-01T00:00:00.0000000Z"},
        {0x019db1ded53e8000ull, "1970-01-01T00:00:00.0000000Z"},
        {0x01bf82b162c9fc50ull, "2000-02-29T12:34:56.7890000Z"},
        {0x01e9fd1ed53e8005ull, "2038-01-19T03:14:08.0000005Z"},
        {0x022f9fc03dc34000ull, "2100-03-01T00:00:00.0000000Z"},
        {0x24c85a5ed1c03fffull, "9999-12-31T23:59:59.9999999Z"},
    };
    for (const auto& t : fileTimes) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(TextOf(Scalar(evtx::ValueType::FileTime, t.fileTime)), t.text);
        EXPECT_EQ(evtx::Utf16ToUtf8(evtx::FormatFileTime(t.fileTime)), t.text);
    }
    // SYSTEMTIME: year, month, day of week (not shown), day, hour, minute,
    // second, milliseconds.
    const struct {
        std::uint16_t f[8];
        const char* text;
    } sysTimes[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, "1601-01-01T00:00:00.0000000Z"},
        {{9999, 12, 5, 31, 23, 59, 59, 999}, "9999-12-31T23:59:59.9990000Z"},
        {{2024, 2, 4, 29, 7, 5, 3, 1}, "2024-02-29T07:05:03.0010000Z"},
        {{30, 6, 0, 9, 10, 20, 30, 40}, "0030-06-09T10:20:30.0400000Z"},
    };
    for (const auto& t : sysTimes) {
        SCOPED_TRACE(t.text);
        Bytes b;
        for (std::uint16_t x : t.f) {
            b.push_back(std::uint8_t(x));
            b.push_back(std::uint8_t(x >> 8));
        }
        EXPECT_EQ(TextOf(Bytes_(evtx::ValueType::SysTime, b)), t.text);
    }
}

TEST(ReaderValues, SidsAndGuidsAtTheirEnds) {
    const Bytes ff(16, 0xff), zero(16, 0);
    EXPECT_EQ(TextOf(Bytes_(evtx::ValueType::Guid, ff)), "{ffffffff-ffff-ffff-ffff-ffffffffffff}");
    EXPECT_EQ(TextOf(Bytes_(evtx::ValueType::Guid, zero)), "{00000000-0000-0000-0000-000000000000}");
    const struct {
        const char* name;
        Bytes sid;
        const char* text;
    } sids[] = {
        {"no sub-authority", {1, 0, 0, 0, 0, 0, 0, 5}, "S-1-5"},
        {"the largest authority", {1, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "S-1-281474976710655"},
        {"the largest sub-authority", Cat({{1, 1, 0, 0, 0, 0, 0, 5}, Le(0xffffffffu, 4)}), "S-1-5-4294967295"},
        {"fifteen sub-authorities",
         Cat({{1, 15, 0, 0, 0, 0, 0, 5}, Le(21, 4), Le(1, 4), Le(22, 4), Le(333, 4), Le(4444, 4), Le(55555, 4),
              Le(666666, 4), Le(7777777, 4), Le(88888888, 4), Le(999999999, 4), Le(4000000000u, 4), Le(0, 4),
              Le(9, 4), Le(10, 4), Le(500, 4)}),
         "S-1-5-21-1-22-333-4444-55555-666666-7777777-88888888-999999999-4000000000-0-9-10-500"},
    };
    for (const auto& k : sids) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(TextOf(Bytes_(evtx::ValueType::Sid, k.sid)), k.text);
        EXPECT_EQ(evtx::Utf16ToUtf8(evtx::FormatSid(k.sid.data(), k.sid.size())), k.text);
    }
}

// Events of every length render whole, also past the few kilobytes most
// events take (written in one piece) and where a value's text ends right
// at that size: the same text as the UTF-16 rendering's.
TEST(ReaderValues, LongEventsRenderWhole) {
    for (const std::size_t chars : {1000u, 5000u, 5460u, 5470u, 8000u, 16000u, 30000u}) {
        for (const char16_t* unit : {u"a", u"\u00e9", u"&", u"\U0001F600"}) {
            std::u16string text;
            while (text.size() < chars) text += unit;
            SCOPED_TRACE(testing::Message() << chars << " units of U+" << std::hex << int(unit[0]));
            ChunkBuilder cb;
            cb.Begin(1);
            cb.InlineTemplate([&](BinXml& x) { StandardEvent(x); }, StandardValues(1, Str(text)));
            cb.End();
            Bytes file = cb.File();
            auto f = evtx::File::Open(file, nullptr);
            ASSERT_TRUE(f && f->Records().size() == 1);
            std::string xml8 = "kept";
            std::u16string xml;
            evtx::Error why;
            ASSERT_TRUE(f->RenderXmlUtf8(f->Records()[0], xml8, &why)) << why.ToString();
            ASSERT_TRUE(f->RenderXml(f->Records()[0], xml, &why)) << why.ToString();
            ASSERT_EQ(xml8.substr(0, 4), "kept");
            EXPECT_EQ(evtx::Utf8ToUtf16(xml8.substr(4)), xml);
            const std::u16string escaped = unit[0] == u'&' ? std::u16string(u"&amp;") : std::u16string(unit);
            std::u16string data;
            for (std::size_t i = 0; i < text.size(); i += std::char_traits<char16_t>::length(unit)) data += escaped;
            EXPECT_NE(xml.find(u"<Data Name='v'>" + data + u"</Data>"), std::u16string::npos);
        }
    }
}

TEST(ReaderValues, ApostropheInAttributeIsEscaped) {
    ChunkBuilder cb;
    cb.Begin(1);
    cb.InlineTemplate(
        [](BinXml& x) {
            x.Fragment().Open(u"Event", true).Attr(u"Name").Sub(0, 0x01).CloseEmpty().Eof();
        },
        {Str(u"it's <&>")});
    cb.End();
    Bytes file = cb.File();
    auto f = evtx::File::Open(file, nullptr);
    std::string xml;
    ASSERT_TRUE(f->RenderXmlUtf8(RecordRefAt(file, 0, 0), xml, nullptr));
    EXPECT_EQ(xml, "<Event Name='it&apos;s &lt;&amp;&gt;'/>");
}

TEST(ReaderValues, AbsentOptionalValueLeavesItsElementOut) {
    Rendered r = RenderData(Typed(0x00, {}), /*optional=*/true);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.xml, "");
    EXPECT_TRUE(r.data.empty());
    // A present optional value renders normally.
    r = RenderData(Str(u"x"), true);
    EXPECT_EQ(r.xml, "<Data Name='v'>x</Data>");
}

TEST(ReaderValues, AbsentOptionalAttributeIsLeftOut) {
    ChunkBuilder cb;
    cb.Begin(1);
    cb.InlineTemplate(
        [](BinXml& x) {
            x.Fragment().Open(u"Security", true).Attr(u"UserID").Sub(0, 0x13, true).CloseEmpty().Eof();
        },
        {Typed(0x00, {})});
    cb.End();
    Bytes file = cb.File();
    auto f = evtx::File::Open(file, nullptr);
    std::string xml;
    ASSERT_TRUE(f->RenderXmlUtf8(RecordRefAt(file, 0, 0), xml, nullptr));
    EXPECT_EQ(xml, "<Security/>");
}

TEST(ReaderValues, ArraysRepeatTheirElement) {
    Rendered r = RenderData(Typed(0x81, {'a', 0, 0, 0, 'b', 0, 0, 0}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.xml, "<Data Name='v'>a</Data><Data Name='v'>b</Data>");
    EXPECT_EQ(r.data, (std::vector<std::string>{"a", "b"}));
    r = RenderData(Typed(0x86, Cat({Le(1, 2), Le(2, 2), Le(3, 2)})));
    EXPECT_EQ(r.xml, "<Data Name='v'>1</Data><Data Name='v'>2</Data><Data Name='v'>3</Data>");
    r = RenderData(Typed(0x94, Cat({Le(0x10, 4), Le(0xff, 4)})));
    EXPECT_EQ(r.data, (std::vector<std::string>{"0x10", "0xff"}));
}

TEST(ReaderValues, NestedBinaryXmlBecomesElements) {
    // A BinXml value: a fragment with an element whose start has no
    // dependency id, as Windows stores UserData.
    ChunkBuilder cb;
    cb.Begin(1);
    auto body = [](BinXml& x) {
        x.Fragment();
        x.Open(u"Event").CloseStart();
        x.Open(u"UserData").CloseStart().Sub(0, 0x21).End();
        x.End().Eof();
    };
    // The nested fragment's inline names need the chunk offset where the
    // value lands.  Value data starts after: fragment(4) + instance header(10) + def header(24) + body + count(4) + 1 descriptor(4).
    BinXml bodyProbe(0);
    body(bodyProbe);
    const std::uint32_t valueAt = 512 + 24 + 4 + 10 + 24 + std::uint32_t(bodyProbe.bytes.size()) + 4 + 4;
    BinXml nested(valueAt);
    nested.Fragment().Open(u"Inner", false, false).CloseStart().Text(u"x&y").End().Eof();
    cb.InlineTemplate(body, {Typed(0x21, nested.bytes)});
    cb.End();
    Bytes file = cb.File();
    evtx::Error why;
    auto f = evtx::File::Open(file, &why);
    ASSERT_TRUE(f);
    std::string xml;
    ASSERT_TRUE(f->RenderXmlUtf8(RecordRefAt(file, 0, 0), xml, &why)) << why.ToString();
    EXPECT_EQ(xml, "<Event><UserData><Inner>x&amp;y</Inner></UserData></Event>");
    std::vector<evtx::DataItem> items;
    ASSERT_TRUE(f->ReadEventData(RecordRefAt(file, 0, 0), items, &why));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].section, evtx::DataItem::Section::UserData);
    EXPECT_EQ(items[0].element, u"Inner");
    EXPECT_EQ(items[0].value, u"x&y");
    // The value on its own, as the stand-in hands it out.
    std::vector<evtx::Value> subs;
    ASSERT_TRUE(f->ReadSubstitutions(RecordRefAt(file, 0, 0), subs, &why));
    ASSERT_EQ(subs.size(), 1u);
    ASSERT_EQ(subs[0].type, evtx::ValueType::BinXml);
    std::u16string nestedXml;
    ASSERT_TRUE(f->RenderBinXmlValue(RecordRefAt(file, 0, 0), subs[0], nestedXml, &why)) << why.ToString();
    EXPECT_EQ(nestedXml, u"<Inner>x&amp;y</Inner>");
    evtx::Value foreign = subs[0];
    foreign.data = nullptr;
    EXPECT_FALSE(f->RenderBinXmlValue(RecordRefAt(file, 0, 0), foreign, nestedXml, &why));
}

TEST(ReaderValues, CharacterAndEntityReferencesAndCData) {
    ChunkBuilder cb;
    cb.Begin(1);
    cb.InlineTemplate(
        [](BinXml& x) {
            x.Fragment().Open(u"Event").CloseStart().Open(u"EventData").CloseStart();
            x.Open(u"Data").CloseStart().Text(u"a", true).EntityRef(u"amp").CharRef(65).CData(u"<raw>").End();
            x.ProcessingInstruction(u"pi", u"x=1");
            x.End().End().Eof();
        },
        {});
    cb.End();
    Bytes file = cb.File();
    auto f = evtx::File::Open(file, nullptr);
    std::string xml;
    ASSERT_TRUE(f->RenderXmlUtf8(RecordRefAt(file, 0, 0), xml, nullptr));
    EXPECT_EQ(xml, "<Event><EventData><Data>a&amp;&#65;<![CDATA[<raw>]]></Data><?pi x=1?></EventData></Event>");
    std::vector<evtx::DataItem> items;
    ASSERT_TRUE(f->ReadEventData(RecordRefAt(file, 0, 0), items, nullptr));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].value, u"a&A<raw>");  // references decoded
}

TEST(ReaderValues, SystemValuesHaveWindowsTypes) {
    ChunkBuilder cb;
    cb.Begin(77);
    cb.InlineTemplate([](BinXml& x) { StandardEvent(x); }, StandardValues(77, Str(u"d")));
    cb.End();
    Bytes file = cb.File();
    auto f = evtx::File::Open(file, nullptr);
    evtx::SystemValues s;
    ASSERT_TRUE(f->ReadSystem(f->Records()[0], s, nullptr));
    using P = evtx::SystemProperty;
    using T = evtx::ValueType;
    EXPECT_EQ(s[P::ProviderName].type, T::String);
    EXPECT_EQ(s[P::ProviderName].Text(), u"Fixture-Provider");
    EXPECT_EQ(s[P::EventID].type, T::UInt16);
    EXPECT_EQ(s[P::EventID].u, 4624u);
    EXPECT_EQ(s[P::Level].type, T::Byte);
    EXPECT_EQ(s[P::Level].u, 4u);
    EXPECT_EQ(s[P::TimeCreated].type, T::FileTime);
    EXPECT_EQ(s[P::TimeCreated].u, 0x01d1d9423a8a0000ull);
    EXPECT_EQ(s[P::EventRecordId].type, T::UInt64);
    EXPECT_EQ(s[P::EventRecordId].u, 77u);
    EXPECT_EQ(s[P::Channel].Text(), u"Application");
    EXPECT_EQ(s[P::Computer].Text(), u"HOST");
    for (P absent : {P::ProviderGuid, P::Qualifiers, P::Task, P::Opcode, P::Keywords, P::ActivityID,
                     P::RelatedActivityID, P::ProcessID, P::ThreadID, P::UserID, P::Version})
        EXPECT_TRUE(s[absent].IsNull()) << int(absent);
}

// A system string ends at its first NUL unit (as Windows hands it out),
// wherever that lies: in the first units, past several whole words, in the
// last unit, at none; a zero byte pair across two units is no NUL; an odd
// size leaves its last byte out.
TEST(ReaderValues, SystemStringEndsAtItsFirstNulUnitWhereverItLies) {
    for (std::size_t units = 0; units <= 19; ++units) {
        for (std::size_t nulAt = 0; nulAt <= units; ++nulAt) {  // == units: no NUL
            for (bool oddByte : {false, true}) {
                Bytes text;
                for (std::size_t i = 0; i < units; ++i) {
                    // "\u4100" then "\u0042": a zero byte on each side of
                    // their border, which is no NUL unit.
                    const char16_t c = i == nulAt ? u'\0' : (i % 2 ? u'\u0042' : u'\u4100');
                    text.push_back(std::uint8_t(c));
                    text.push_back(std::uint8_t(c >> 8));
                }
                if (oddByte) text.push_back(0x43);
                ChunkBuilder cb;
                cb.Begin(5);
                auto values = StandardValues(5, Str(u"d"));
                values[6] = Typed(0x01, text);  // the Computer
                cb.InlineTemplate([](BinXml& x) { StandardEvent(x); }, values);
                cb.End();
                Bytes file = cb.File();
                auto f = evtx::File::Open(file, nullptr);
                ASSERT_TRUE(f && f->Records().size() == 1);
                evtx::SystemValues s;
                ASSERT_TRUE(f->ReadSystem(f->Records()[0], s, nullptr));
                const evtx::Value& v = s[evtx::SystemProperty::Computer];
                const std::size_t kept = std::min(nulAt, units);
                ASSERT_EQ(v.type, evtx::ValueType::String) << units << " " << nulAt << " " << oddByte;
                EXPECT_EQ(v.size, 2 * kept) << "units " << units << ", NUL at " << nulAt << ", odd " << oddByte;
                if (v.size) EXPECT_EQ(std::memcmp(v.data, text.data(), v.size), 0);
            }
        }
    }
}

TEST(ReaderValues, SystemValuesFromTemplateTextAndMixedContent) {
    // Constants written in the template, a value given with another type,
    // and an element whose text mixes literal text and a substitution (the
    // slow path, which must give the same kind of values).
    ChunkBuilder cb;
    cb.Begin(5);
    cb.InlineTemplate(
        [](BinXml& x) {
            x.Fragment().Open(u"Event").CloseStart().Open(u"System").CloseStart();
            x.Open(u"Provider", true).Attr(u"Name", true).Text(u"Lit").Attr(u"Guid")
                .Text(u"{54849625-5478-4994-A5BA-3E3B0328C30D}").CloseEmpty();
            x.Open(u"EventID", true).Attr(u"Qualifiers").Text(u"16384").CloseStart().Sub(0, 0x08).End();
            x.Open(u"Keywords").CloseStart().Text(u"0x80000000000000").End();
            x.Open(u"Task").CloseStart().Text(u"1", true).Sub(1, 0x01).End();
            x.Open(u"Security", true).Attr(u"UserID").Text(u"S-1-5-18").CloseEmpty();
            x.End().End().Eof();
        },
        {U32(7036), Str(u"2")});
    cb.End();
    Bytes file = cb.File();
    auto f = evtx::File::Open(file, nullptr);
    evtx::SystemValues s;
    ASSERT_TRUE(f->ReadSystem(f->Records()[0], s, nullptr));
    using P = evtx::SystemProperty;
    EXPECT_EQ(s[P::ProviderName].Text(), u"Lit");
    EXPECT_EQ(s[P::ProviderGuid].Text(), u"{54849625-5478-4994-a5ba-3e3b0328c30d}");
    EXPECT_EQ(s[P::EventID].type, evtx::ValueType::UInt16);
    EXPECT_EQ(s[P::EventID].u, 7036u);
    EXPECT_EQ(s[P::Qualifiers].u, 16384u);
    EXPECT_EQ(s[P::Keywords].type, evtx::ValueType::HexInt64);
    EXPECT_EQ(s[P::Keywords].u, 0x80000000000000ull);
    EXPECT_EQ(s[P::Task].u, 12u);
    EXPECT_EQ(s[P::UserID].Text(), u"S-1-5-18");
    // Values stay valid in copies (converted values live in shared storage).
    evtx::SystemValues copy = s;
    s = evtx::SystemValues{};
    EXPECT_EQ(copy[P::ProviderGuid].Text(), u"{54849625-5478-4994-a5ba-3e3b0328c30d}");
}

TEST(ReaderValues, FormattingHelpers) {
    EXPECT_EQ(evtx::FormatFileTime(0), u"1601-01-01T00:00:00.0000000Z");
    EXPECT_EQ(evtx::FormatFileTime(0x01d1d94457579618ull), u"2016-07-08T18:12:51.6816408Z");
    const std::uint8_t bad[] = {1, 9, 0, 0, 0, 0, 0, 5};
    EXPECT_EQ(evtx::FormatSid(bad, sizeof bad), u"");  // sub-authority count beyond the bytes
    EXPECT_EQ(evtx::Utf16ToUtf8(u"\xd83d\xde00 \xd800"), "\xf0\x9f\x98\x80 \xef\xbf\xbd");
    EXPECT_EQ(evtx::Utf8ToUtf16("\xf0\x9f\x98\x80\xff"), u"\xd83d\xde00\xfffd");
}

TEST(ReaderValues, RenderingInfoOfForwardedEvents) {
    ChunkBuilder cb;
    cb.Begin(1);
    cb.InlineTemplate(
        [](BinXml& x) {
            x.Fragment().Open(u"Event").CloseStart();
            x.Open(u"RenderingInfo", true).Attr(u"Culture").Text(u"en-US").CloseStart();
            x.Open(u"Message").CloseStart().Sub(0, 0x01).End();
            x.Open(u"Level").CloseStart().Text(u"Information").End();
            x.Open(u"Task").CloseStart().End();
            x.Open(u"Opcode").CloseStart().Text(u"Info").End();
            x.Open(u"Channel").CloseStart().Text(u"Security").End();
            x.Open(u"Provider").CloseStart().Text(u"Microsoft Windows security auditing.").End();
            x.Open(u"Keywords").CloseStart().Open(u"Keyword").CloseStart().Text(u"Audit Success").End().End();
            x.End().End().Eof();
        },
        {Str(u"A process has exited.\r\n\r\nSubject: x & y")});
    cb.End();
    Bytes file = cb.File();
    auto f = evtx::File::Open(file, nullptr);
    evtx::RenderingInfo ri;
    ASSERT_TRUE(f->ReadRenderingInfo(RecordRefAt(file, 0, 0), ri, nullptr));
    EXPECT_TRUE(ri.present);
    EXPECT_EQ(ri.culture, u"en-US");
    EXPECT_EQ(ri.message, u"A process has exited.\r\n\r\nSubject: x & y");
    EXPECT_EQ(ri.level, u"Information");
    EXPECT_EQ(ri.task, u"");
    EXPECT_EQ(ri.opcode, u"Info");
    EXPECT_EQ(ri.channel, u"Security");
    EXPECT_EQ(ri.provider, u"Microsoft Windows security auditing.");
    EXPECT_EQ(ri.keywords, std::vector<std::u16string>{u"Audit Success"});
    std::string xml;
    ASSERT_TRUE(f->RenderXmlUtf8(RecordRefAt(file, 0, 0), xml, nullptr));
    EXPECT_EQ(xml,
              "<Event><RenderingInfo Culture='en-US'><Message>A process has exited.\r\n\r\nSubject: x &amp; y</Message>"
              "<Level>Information</Level><Task></Task><Opcode>Info</Opcode><Channel>Security</Channel>"
              "<Provider>Microsoft Windows security auditing.</Provider><Keywords><Keyword>Audit Success</Keyword>"
              "</Keywords></RenderingInfo></Event>");
    // An event without one says so.
    Bytes plain = LoadSample("format/security.evtx");
    auto g = evtx::File::Open(plain, nullptr);
    ASSERT_TRUE(g->ReadRenderingInfo(g->Records()[0], ri, nullptr));
    EXPECT_FALSE(ri.present);
}

// Each chunk holds its own copy of a template, at an offset of its own;
// compiled templates are shared between chunks only when their content is
// the same.  Chunk 1 holds the template of chunk 0 behind another record,
// chunk 2 one that differs in one element name: each record renders as it
// does from a file of its chunk alone, whichever chunk compiled first.
TEST(ReaderValues, TemplatesAreSharedAcrossChunksOnlyWhenTheirContentIsTheSame) {
    auto chunkWith = [](std::uint64_t id, bool padded, const std::u16string& name) {
        ChunkBuilder cb;
        if (padded) {
            cb.Begin(id - 1);
            cb.InlineTemplate([](BinXml& x) { x.Fragment().Open(u"Pad").CloseStart().Sub(0, 0x01).End().Eof(); },
                              {Str(u"p")});
            cb.End();
        }
        cb.Begin(id);
        cb.InlineTemplate(
            [&](BinXml& x) {
                x.Fragment().Open(u"Event").CloseStart();
                x.Open(u"System").CloseStart().Open(u"EventID").CloseStart().Sub(0, 0x06).End().End();
                x.Open(u"EventData").CloseStart().Open(name).CloseStart().Sub(1, 0x01).End().End();
                x.End().Eof();
            },
            {U16(7), Str(u"v")});
        cb.End();
        return cb.File();
    };
    const Bytes parts[] = {chunkWith(10, false, u"Alpha"), chunkWith(21, true, u"Alpha"),
                           chunkWith(31, false, u"Beta")};
    Bytes file = parts[0];
    for (int i = 1; i < 3; ++i)
        file.insert(file.end(), parts[i].begin() + std::ptrdiff_t(ChunkOffset(0)), parts[i].end());
    Put16(file, 42, 3);
    SealFileHeader(file);
    auto f = evtx::File::Open(file, nullptr);
    ASSERT_TRUE(f);
    const std::uint64_t ids[] = {10, 21, 31};
    std::string rendered[3];
    for (int i = 0; i < 3; ++i) {
        auto alone = evtx::File::Open(parts[i], nullptr);
        ASSERT_TRUE(alone);
        const evtx::RecordRef* a = alone->Find(ids[i]);
        const evtx::RecordRef* r = f->Find(ids[i]);
        ASSERT_TRUE(a && r) << ids[i];
        std::string expected;
        evtx::Error err;
        ASSERT_TRUE(alone->RenderXmlUtf8(*a, expected, &err)) << err.ToString();
        ASSERT_TRUE(f->RenderXmlUtf8(*r, rendered[i], &err)) << err.ToString();
        EXPECT_EQ(rendered[i], expected) << ids[i];
        std::vector<evtx::DataItem> items;
        ASSERT_TRUE(f->ReadEventData(*r, items, &err));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].element, i == 2 ? u"Beta" : u"Alpha");
        evtx::EventDataReader reader;
        ASSERT_TRUE(reader.Read(*f, *r, &err));
        ASSERT_EQ(reader.EventDataItems().size(), 1u);
        EXPECT_EQ(reader.EventDataItems()[0].element, items[0].element);
    }
    EXPECT_NE(rendered[2].find("<Beta>v</Beta>"), std::string::npos) << rendered[2];
    EXPECT_EQ(rendered[0].substr(rendered[0].find("<EventData>")), rendered[1].substr(rendered[1].find("<EventData>")));
}

TEST(ReaderValues, Crc32MatchesTheStandardCheckValue) {
    const char check[] = "123456789";
    EXPECT_EQ(evtx::Crc32(check, 9), 0xCBF43926u);
    // Any split of the input gives the same result as one call.
    std::vector<std::uint8_t> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 131 + 7);
    const std::uint32_t whole = evtx::Crc32(data.data(), data.size());
    for (std::size_t cut : {0u, 1u, 15u, 16u, 17u, 333u, 999u})
        EXPECT_EQ(evtx::Crc32(data.data() + cut, data.size() - cut, evtx::Crc32(data.data(), cut)), whole) << cut;
}
