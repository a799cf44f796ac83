// Picking the Data values out of an event's XML: the span of EventData and
// UserData, and the values of the Data elements inside them.
#include <gtest/gtest.h>

#include <string>

#include "events/event_data.h"

namespace {

TEST(ExtractElement, SpansFromTheStartTagToTheFirstEndTag) {
    const std::wstring xml =
        L"<Event><System/><EventData><Data>a</Data></EventData><UserData><X>b</X></UserData></Event>";
    EXPECT_EQ(ExtractElement(xml, L"EventData"), L"<EventData><Data>a</Data>");
    EXPECT_EQ(ExtractElement(xml, L"UserData"), L"<UserData><X>b</X>");
    EXPECT_EQ(ExtractElement(xml, L"RenderingInfo"), L"");
    // A start tag with attributes or an empty-element tag is not found.
    EXPECT_EQ(ExtractElement(L"<EventData Name='x'><Data>a</Data></EventData>", L"EventData"), L"");
    EXPECT_EQ(ExtractElement(L"<Event><EventData/></Event>", L"EventData"), L"");
    // No end tag after the start.
    EXPECT_EQ(ExtractElement(L"</EventData><EventData><Data>a</Data>", L"EventData"), L"");
}

TEST(CollectDataValues, OneLinePerNonEmptyValue) {
    struct Case {
        const wchar_t* span;
        const wchar_t* lines;
    };
    const Case cases[] = {
        {L"<EventData><Data>a</Data><Data></Data><Data>c</Data>", L"a\nc\n"},
        {L"<EventData><Data Name='One'>1</Data><Data Name='Two'>2</Data>", L"1\n2\n"},
        // Line breaks are removed at the end only; blanks stay.
        {L"<EventData><Data>ends\r\n</Data><Data>mid\r\ndle</Data><Data>  lead</Data>", L"ends\nmid\r\ndle\n  lead\n"},
        {L"<EventData><Data>\r\n</Data>", L""},
        // Entity references are shown as written.
        {L"<EventData><Data>R&amp;D</Data>", L"R&amp;D\n"},
        // Any element whose name begins with "Data" counts.
        {L"<UserData><DataItem>x</Data>", L"x\n"},
        {L"<UserData><Info><Name>x</Name></Info>", L""},
        // An empty-element Data tag is an empty value, not the start of the next one.
        {L"<EventData><Data Name='a'/><Data Name='b'>B</Data><Data/><Data>C</Data>", L"B\nC\n"},
        // Unterminated elements end the scan with what was collected.
        {L"<EventData><Data>a</Data><Data>unterminated", L"a\n"},
        {L"<EventData><Data", L""},
        {L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CollectDataValues(c.span), c.lines) << ::testing::PrintToString(std::wstring(c.span));
    }
}

TEST(CollectDataValues, EventDataBeforeUserDataAsRenderedTogether) {
    const std::wstring xml =
        L"<Event><UserData><Data>u</Data></UserData><EventData><Data>e</Data></EventData></Event>";
    EXPECT_EQ(CollectDataValues(ExtractElement(xml, L"EventData")) + CollectDataValues(ExtractElement(xml, L"UserData")),
              L"e\nu\n");
}

}  // namespace
