// The channel query text: exact documents for the ticked sources and the time
// range, the quoting and escaping of names and paths, and the split into
// Select elements of at most 16 providers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channels/event_node.h"
#include "events/query_builder.h"
#include "foundation/record_store.h"
#include "tests/support/debug_capture.h"

namespace {

constexpr uint64_t kMarch1 = 133537248000000000ull;  // 2024-03-01T00:00:00Z
constexpr uint64_t kMarch2 = 133538112000000000ull;  // 2024-03-02T00:00:00Z
constexpr uint64_t kMillisecond = 10000;

class QueryBuilder : public ::testing::Test {
protected:
    void SetUp() override {
        channelSources.clear();
        appliedTimeRange = AppliedTimeRange{};
    }
    void TearDown() override {
        channelSources.clear();
        appliedTimeRange = AppliedTimeRange{};
    }
    std::shared_ptr<EventNode> Channel(const std::wstring& path) {
        return std::make_shared<EventNode>(path, path, NodeFlags::Channel | NodeFlags::ChannelAdmin);
    }
    void Tick(const EventNode& node, std::initializer_list<std::wstring> names) {
        for (const auto& n : names) SourcesOf(&node).selectedSources.insert(n);
    }
};

TEST_F(QueryBuilder, TickedSourcesAndTimeBoundsGiveTheCompleteDocument) {
    struct Case {
        const wchar_t* path;
        std::vector<std::wstring> sources;
        AppliedTimeRange range;
        const wchar_t* document;
    };
    const Case cases[] = {
        {L"Application", {L"MsiInstaller"}, {},
         L"<QueryList><Query Id='0' Path='Application'><Select Path='Application'>"
         L"*[System[Provider[@Name=&quot;MsiInstaller&quot;]]]</Select></Query></QueryList>"},
        {L"System", {}, {true, true, kMarch1, kMarch2},
         L"<QueryList><Query Id='0' Path='System'><Select Path='System'>"
         L"*[System[TimeCreated[@SystemTime&gt;=&apos;2024-03-01T00:00:00.000Z&apos; and "
         L"@SystemTime&lt;&apos;2024-03-02T00:00:00.000Z&apos;]]]</Select></Query></QueryList>"},
        // Sources and a time bound share one Select.
        {L"Application", {L"A", L"B"}, {false, true, 0, kMarch2},
         L"<QueryList><Query Id='0' Path='Application'><Select Path='Application'>"
         L"*[System[(Provider[@Name=&quot;A&quot; or @Name=&quot;B&quot;]) and "
         L"TimeCreated[@SystemTime&lt;&apos;2024-03-02T00:00:00.000Z&apos;]]]</Select>"
         L"</Query></QueryList>"},
        {L"Setup", {}, {true, false, kMarch1, 0},
         L"<QueryList><Query Id='0' Path='Setup'><Select Path='Setup'>"
         L"*[System[TimeCreated[@SystemTime&gt;=&apos;2024-03-01T00:00:00.000Z&apos;]]]</Select>"
         L"</Query></QueryList>"},
    };
    for (const Case& c : cases) {
        channelSources.clear();
        appliedTimeRange = c.range;
        auto node = Channel(c.path);
        for (const std::wstring& source : c.sources) Tick(*node, {source});
        EXPECT_EQ(BuildChannelQuery(*node), c.document) << ::testing::PrintToString(std::wstring(c.path));
    }
}

TEST_F(QueryBuilder, NothingNarrowingGivesTheEmptyText) {
    auto node = Channel(L"Application");
    EXPECT_EQ(BuildChannelQuery(*node), L"");
    // The lookup created the channel's sources entry.
    EXPECT_EQ(channelSources.count(node.get()), 1u);
}

TEST_F(QueryBuilder, NameWithBothQuoteKindsIsLeftOutWithADiagnosticsLine) {
    auto node = Channel(L"Application");
    Tick(*node, {L"Bad\"Na'me"});
    testsupport::DebugCapture capture;
    EXPECT_EQ(BuildChannelQuery(*node), L"");
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(testsupport::LineText(lines[0]),
              "BuildChannelQuery: skipping provider with both quote kinds: Bad\"Na'me");

    // With another ticked source only the unquotable one is dropped.
    Tick(*node, {L"Good"});
    capture.Clear();
    EXPECT_EQ(BuildChannelQuery(*node),
              L"<QueryList><Query Id='0' Path='Application'><Select Path='Application'>"
              L"*[System[Provider[@Name=&quot;Good&quot;]]]</Select></Query></QueryList>");
    EXPECT_EQ(capture.Lines().size(), 1u);
}

TEST_F(QueryBuilder, NamesAndPathsAreQuotedAndEscaped) {
    struct Case {
        const wchar_t* path;
        const wchar_t* source;
        const wchar_t* document;
    };
    const Case cases[] = {
        // A double quote in the name: written between apostrophes.
        {L"Application", L"Say \"Hi\"",
         L"<QueryList><Query Id='0' Path='Application'><Select Path='Application'>"
         L"*[System[Provider[@Name=&apos;Say &quot;Hi&quot;&apos;]]]</Select></Query></QueryList>"},
        // An apostrophe alone stays inside double quotes.
        {L"Application", L"O'Brien",
         L"<QueryList><Query Id='0' Path='Application'><Select Path='Application'>"
         L"*[System[Provider[@Name=&quot;O&apos;Brien&quot;]]]</Select></Query></QueryList>"},
        {L"Application", L"R&D <tools>",
         L"<QueryList><Query Id='0' Path='Application'><Select Path='Application'>"
         L"*[System[Provider[@Name=&quot;R&amp;D &lt;tools&gt;&quot;]]]</Select></Query></QueryList>"},
        // The empty name is a valid (quoted) name.
        {L"Application", L"",
         L"<QueryList><Query Id='0' Path='Application'><Select Path='Application'>"
         L"*[System[Provider[@Name=&quot;&quot;]]]</Select></Query></QueryList>"},
        {L"Bob's & <Co>/Admin", L"X",
         L"<QueryList><Query Id='0' Path='Bob&apos;s &amp; &lt;Co&gt;/Admin'>"
         L"<Select Path='Bob&apos;s &amp; &lt;Co&gt;/Admin'>"
         L"*[System[Provider[@Name=&quot;X&quot;]]]</Select></Query></QueryList>"},
    };
    for (const Case& c : cases) {
        channelSources.clear();
        auto node = Channel(c.path);
        Tick(*node, {c.source});
        EXPECT_EQ(BuildChannelQuery(*node), c.document) << "source " << ::testing::PrintToString(c.source);
    }
}

std::wstring SourceName(int i) {
    wchar_t name[8];
    swprintf(name, 8, L"S%02d", i);
    return name;
}

TEST_F(QueryBuilder, SixteenSourcesFitOneSelectSeventeenNeedTwo) {
    auto node = Channel(L"App");
    appliedTimeRange = {true, true, kMarch1, kMarch2};
    const std::wstring time =
        L"TimeCreated[@SystemTime&gt;=&apos;2024-03-01T00:00:00.000Z&apos; and "
        L"@SystemTime&lt;&apos;2024-03-02T00:00:00.000Z&apos;]";
    auto providers = [](int from, int to) {
        std::wstring p = L"Provider[";
        for (int i = from; i < to; ++i) {
            if (i > from) p += L" or ";
            p += L"@Name=&quot;" + SourceName(i) + L"&quot;";
        }
        return p + L"]";
    };
    auto select = [&](int from, int to) {
        return L"<Select Path='App'>*[System[(" + providers(from, to) + L") and " + time + L"]]</Select>";
    };
    for (int i = 0; i < 16; ++i) Tick(*node, {SourceName(i)});
    EXPECT_EQ(BuildChannelQuery(*node),
              L"<QueryList><Query Id='0' Path='App'>" + select(0, 16) + L"</Query></QueryList>");
    Tick(*node, {SourceName(16)});
    EXPECT_EQ(BuildChannelQuery(*node), L"<QueryList><Query Id='0' Path='App'>" + select(0, 16) +
                                            select(16, 17) + L"</Query></QueryList>");
}

TEST_F(QueryBuilder, SameInputsGiveTheSameText) {
    auto node = Channel(L"Application");
    Tick(*node, {L"Zeta", L"alpha", L"Beta"});
    appliedTimeRange = {true, false, kMarch1 + 5 * kMillisecond, 0};
    const std::wstring first = BuildChannelQuery(*node);
    EXPECT_EQ(BuildChannelQuery(*node), first);
    // Ordinal set order: upper case before lower case.
    EXPECT_LT(first.find(L"Beta"), first.find(L"Zeta"));
    EXPECT_LT(first.find(L"Zeta"), first.find(L"alpha"));
}

TEST(FormatQueryTime, PrintsUtcWithThreeMillisecondDigits) {
    EXPECT_EQ(FormatQueryTime(kMarch1), L"2024-03-01T00:00:00.000Z");
    EXPECT_EQ(FormatQueryTime(kMarch1 + 5 * kMillisecond), L"2024-03-01T00:00:00.005Z");
    EXPECT_EQ(FormatQueryTime(kMarch1 + 86399999 * kMillisecond + 9999), L"2024-03-01T23:59:59.999Z");
    EXPECT_EQ(FormatQueryTime(0), L"1601-01-01T00:00:00.000Z");
}

TEST(XmlEscape, ReplacesTheFiveSpecialCharactersOnly) {
    EXPECT_EQ(XmlEscape(L"a&b<c>d'e\"f"), L"a&amp;b&lt;c&gt;d&apos;e&quot;f");
    EXPECT_EQ(XmlEscape(L"&amp;"), L"&amp;amp;");
    const std::wstring untouched = std::wstring(L"tab\there\x01") + L"\U0001F600\u00e9";
    EXPECT_EQ(XmlEscape(untouched), untouched);
    EXPECT_EQ(XmlEscape(L""), L"");
}

TEST(AppendSelect, EscapesTheClauseAsAUnit) {
    std::wstring doc = L"X";
    AppendSelect(doc, L"P&amp;Q", L"Provider[@Name=\"A\"]");
    EXPECT_EQ(doc, L"X<Select Path='P&amp;Q'>*[System[Provider[@Name=&quot;A&quot;]]]</Select>");
}

}  // namespace
