// The filter made once per text answers as RecordMatchesText does, for every
// record: records from the renderer and records whose texts hold what the
// renderer never writes, over many providers (more than the filter keeps
// answers for) and through repeated dates.
#include "foundation/text_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

EventRecord Record(uint8_t level, const SharedText& provider, std::wstring date, std::wstring pid) {
    EventRecord r;
    r.level = level;
    r.providerName = provider;
    r.dateTimeText = date;
    r.processIdText = pid;
    return r;
}

std::vector<EventRecord> Records() {
    std::vector<EventRecord> records;
    const SharedText kernel(L"Microsoft-Windows-Kernel-General");
    const SharedText scm(L"Service Control Manager");
    const SharedText accented(L"\u00C9v\u00E9nement-Syst\u00E8me");
    records.push_back(Record(2, kernel, L"05/03/2024 14:07:09", L"4242"));
    records.push_back(Record(2, kernel, L"05/03/2024 14:07:09", L"4"));  // the same date again
    records.push_back(Record(0, scm, L"31/12/9999 23:59:59", L"0"));
    records.push_back(Record(6, SharedText(), L"", L""));                // no provider, no date
    records.push_back(Record(7, accented, L"01/01/10000 00:00:00", L"4294967295"));
    records.push_back(Record(200, scm, L"29/02/2024 00:00:00", L"592"));
    // Texts the renderer never writes, set by hand: the filter must not
    // assume what a date or a process id holds.
    records.push_back(Record(4, kernel, L"Kernel date", L"x12"));
    records.push_back(Record(4, SharedText(L"Kernel"), L"error?", L"AUDIT"));
    // Many providers, each its own shared copy, more than the filter keeps.
    for (int i = 0; i < 1500; ++i) {
        const SharedText name(L"Provider-" + std::to_wstring(i) + (i % 7 == 0 ? L"-Kernel" : L""));
        records.push_back(Record(static_cast<uint8_t>(i % 9), name, L"0" + std::to_wstring(1 + i % 9) + L"/03/2024 1" +
                                                                       std::to_wstring(i % 10) + L":00:00",
                                 std::to_wstring(i)));
    }
    return records;
}

TEST(TextFilter, AnswersAsRecordMatchesTextForEveryRecord) {
    const std::vector<EventRecord> records = Records();
    const wchar_t* texts[] = {
        L"",        L"error",  L"ERROR",      L"kernel",     L"KERNEL-general", L"audit s", L"level 2",
        L"level 20", L"2024",  L"/03/2024 1", L"14:07:09",   L"9999",           L"10000",   L"42",
        L"4294967295", L"0",   L" ",          L"x1",         L"date",           L"?",       L"\u00E9v",
        L"\u00C9V\u00E9",      L"provider-1", L"provider-14", L"-kernel",       L"zzz",     L"information",
        L"verbose",  L"audit", L"AUDIT",      L"critical",   L"warning",        L"1:0",     L"59:59",
        L"/",        L":",     L"-",          L"7",          L"\u00E9",
    };
    for (const wchar_t* text : texts) {
        TextFilter filter(text);
        size_t listed = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            const bool expected = RecordMatchesText(records[i], text);
            ASSERT_EQ(filter.Matches(records[i]), expected) << "text '" << text << "', record " << i;
            listed += expected;
        }
        // The cases are not vacuous: most texts list some records and leave others.
        if (std::wstring(text) == L"kernel") EXPECT_GT(listed, 200u);
    }
}

TEST(TextFilter, DigitAndSeparatorTextsAnswerAsTheCharacterByCharacterMatch) {
    // Random texts of the characters dates and process ids hold, every
    // length the record keeps, against random filter texts of the same
    // characters: the search a word at a time must agree everywhere.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    const wchar_t alphabet[] = L"0123456789/: ";
    auto randomText = [&](size_t length, size_t letters) {
        std::wstring text;
        for (size_t i = 0; i < length; ++i) text += alphabet[next() % letters];
        return text;
    };
    std::vector<EventRecord> records;
    for (int i = 0; i < 4000; ++i) {
        const size_t letters = i % 2 ? 3 : 13;  // few characters make many near matches
        records.push_back(Record(4, SharedText(L"P"), randomText(next() % 21, letters), randomText(next() % 11, letters)));
    }
    for (int p = 0; p < 60; ++p) {
        const std::wstring text = randomText(1 + next() % 6, p % 2 ? 3 : 13);
        TextFilter filter(text);
        for (size_t i = 0; i < records.size(); ++i)
            ASSERT_EQ(filter.Matches(records[i]), RecordMatchesText(records[i], text)) << "text '" << text << "', date '"
                                                                                       << records[i].dateTimeText.str()
                                                                                       << "'";
    }
}

TEST(TextFilter, RecordsListedTwiceInOnePassKeepTheirAnswer) {
    // The same records met again later in a pass (after others filled the
    // remembered answers) are answered as the first time.
    const std::vector<EventRecord> records = Records();
    TextFilter filter(L"kernel");
    std::vector<bool> first;
    for (const auto& r : records) first.push_back(filter.Matches(r));
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(filter.Matches(records[i]), first[i]) << i;
}

}  // namespace
