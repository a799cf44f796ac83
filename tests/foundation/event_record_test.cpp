#include "foundation/event_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

EventRecord Record(uint8_t level, std::wstring provider = L"", std::wstring date = L"", std::wstring pid = L"") {
    EventRecord r;
    r.level = level;
    SetProviderName(r, provider);
    r.dateTimeText = std::move(date);
    r.processIdText = std::move(pid);
    return r;
}

TEST(LevelName, NamesTheEightStandardLevelsAndNumbersTheRest) {
    const struct {
        uint8_t level;
        const wchar_t* name;
    } cases[] = {
        {0, L"Information"},   {1, L"Critical"},      {2, L"Error"},    {3, L"Warning"},
        {4, L"Information"},   {5, L"Verbose"},       {6, L"Audit Success"}, {7, L"Audit Failure"},
        {8, L"Level 8"},       {12, L"Level 12"},     {255, L"Level 255"},
    };
    for (const auto& c : cases) EXPECT_STREQ(LevelName(Record(c.level)), c.name) << int(c.level);
}

TEST(LevelName, PointerOfACustomLevelStaysValidAndStable) {
    const wchar_t* first = LevelName(Record(200));
    const wchar_t* again = LevelName(Record(200));
    EXPECT_EQ(first, again);
    EXPECT_STREQ(first, L"Level 200");
}

TEST(SetProviderName, CutsLongNamesTo127Characters) {
    EventRecord r;
    SetProviderName(r, std::wstring(127, L'x'));
    EXPECT_EQ(std::wstring(r.providerName), std::wstring(127, L'x'));
    SetProviderName(r, std::wstring(128, L'y'));
    EXPECT_EQ(std::wstring(r.providerName), std::wstring(127, L'y'));
    SetProviderName(r, std::wstring(500, L'z') );
    EXPECT_EQ(std::wstring(r.providerName), std::wstring(127, L'z'));
    EXPECT_EQ(r.providerName[127], L'\0');
    // A shorter name replaces a longer one completely.
    SetProviderName(r, L"Short");
    EXPECT_STREQ(r.providerName, L"Short");
}

TEST(ContainsNoCase, FoldsOnlyAsciiLetters) {
    const struct {
        const wchar_t* text;
        const wchar_t* pattern;
        bool found;
    } cases[] = {
        {L"", L"", true},
        {L"abc", L"", true},
        {L"", L"a", false},
        {L"ab", L"abc", false},
        {L"Service Control Manager", L"control", true},
        {L"Service Control Manager", L"CONTROL", true},
        {L"Service Control Manager", L"manager", true},  // match at the very end
        {L"Service Control Manager", L"managers", false},
        {L"aaab", L"aab", true},                          // restart after a partial match
        {L"\u00C9v\u00E9nement", L"\u00E9V\u00C9", false},  // accented letters are not folded
        {L"\u00C9v\u00E9nement", L"\u00C9V\u00E9", true},   // ...but plain "v"/"V" are
        {L"[Z]", L"[z]", true},
        {L"@", L"`", false},                              // 0x40 and 0x60 are not letters
        {L"[", L"{", false},                              // 0x5B is just past "Z"
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContainsNoCase(c.text, c.pattern), c.found) << "text '" << c.text << "' pattern '" << c.pattern << "'";
}

TEST(RecordMatchesText, TestsProviderLevelDateAndProcessIdOnly) {
    EventRecord r = Record(2, L"Microsoft-Windows-Kernel-General", L"05/03/2024 14:07:09", L"4242");
    r.recordId = 987654;
    r.eventId = 31337;
    r.sourceName = L"ShortSourceOnly";
    const struct {
        const wchar_t* text;
        bool listed;
    } cases[] = {
        {L"", true},
        {L"kernel-general", true},  // provider name
        {L"ERROR", true},           // level name
        {L"03/2024", true},         // date text
        {L"424", true},             // process id
        {L"987654", false},         // record id is not searched
        {L"31337", false},          // event id is not searched
        {L"ShortSource", false},    // the Source column is not searched
        {L"Warning", false},
    };
    for (const auto& c : cases) EXPECT_EQ(RecordMatchesText(r, c.text), c.listed) << c.text;
}

TEST(RecordMatchesText, CustomLevelNameIsSearchable) {
    EXPECT_TRUE(RecordMatchesText(Record(12), L"level 12"));
    EXPECT_FALSE(RecordMatchesText(Record(12), L"Information"));
    EXPECT_TRUE(RecordMatchesText(Record(0), L"information"));
}

TEST(RecordMatchesText, ProviderNameIsReadUpToItsTerminator) {
    EventRecord r = Record(4, L"Abc");
    // Nothing after the terminating zero may match.
    EXPECT_FALSE(RecordMatchesText(r, std::wstring(L"Abc\0", 4)));
    EXPECT_TRUE(RecordMatchesText(r, L"bc"));
}

TEST(MakeEventRecord, SharesOneImmutableRecord) {
    EventRecord values = Record(3, L"P", L"01/01/2024 00:00:00", L"1");
    values.recordId = 5;
    std::shared_ptr<const EventRecord> a = MakeEventRecord(std::move(values));
    std::shared_ptr<const EventRecord> b = a;
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_EQ(b->recordId, 5u);
    EXPECT_STREQ(b->providerName, L"P");
}

}  // namespace
