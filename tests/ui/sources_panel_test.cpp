// The sources panel on the real window: the names offered, ticking and
// unticking, the captions, the single delayed reload, the search, "Show all
// sources", folders, and refills that leave the ticks alone.
#include <gtest/gtest.h>

#include "tests/ui/filter_test_window.h"

namespace filtertest {
namespace {

// A source registered under the channel's EventLog key, as an installed
// application leaves it.
void RegisterSource(const std::wstring& channel, const std::wstring& source) {
    ASSERT_EQ(testsupport::RegisterEventSource(channel, source, {}), ERROR_SUCCESS);
}

std::vector<std::wstring> Rows() {
    std::vector<std::wstring> rows;
    const int count = ListView_GetItemCount(mainState->sourcesList);
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        ListView_GetItemText(mainState->sourcesList, i, 0, text, 256);
        rows.push_back(text);
    }
    return rows;
}

std::vector<std::wstring> TickedRows() {
    std::vector<std::wstring> ticked;
    const std::vector<std::wstring> rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if ((ListView_GetItemState(mainState->sourcesList, static_cast<int>(i), LVIS_STATEIMAGEMASK) >> 12) == 2)
            ticked.push_back(rows[i]);
    return ticked;
}

int RowOf(const std::wstring& name) {
    const std::vector<std::wstring> rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == name) return static_cast<int>(i);
    ADD_FAILURE() << "no row " << testing::PrintToString(name);
    return -1;
}

// Ticks or unticks a row's box: the list view changes the row's state image
// and notifies the main window, as it does for a click on the box.
void SetTick(const std::wstring& name, bool ticked) {
    ListView_SetItemState(mainState->sourcesList, RowOf(name), INDEXTOSTATEIMAGEMASK(ticked ? 2 : 1),
                          LVIS_STATEIMAGEMASK);
}

std::wstring Caption() { return WindowText(mainState->sourcesLabel); }

void TypeSearch(const std::wstring& text) { SetWindowTextW(mainState->sourcesSearch, text.c_str()); }

std::set<std::wstring> Providers() {
    std::set<std::wstring> names;
    for (const auto& record : allRecords) names.insert(std::wstring(record->providerName));
    return names;
}

class SourcesPanelTest : public FilterWindowTest {
protected:
    void SetUp() override {
        const uint64_t t = LocalToFileTime(LocalTime(2024, 3, 5, 12, 0, 0));
        WriteLog(L"Application", {
                                     {L"MsiInstaller", 1, 4, 4, t},
                                     {L"Zeta", 2, 4, 4, t + 1},
                                     {L"alpha", 3, 4, 4, t + 2},
                                     {L"MSIScanner", 4, 4, 4, t + 3},
                                     {L"WinMsiHelper", 5, 4, 4, t + 4},
                                     {L"MsiInstaller", 6, 4, 4, t + 5},
                                 });
        WriteLog(L"System", {
                                {L"Service Control Manager", 7, 4, 4, t},
                                {L"msiexec", 8, 4, 4, t + 1},
                            });
        RegisterSource(L"Application", L"RegOnly");
        OpenWindow();
    }

    bool WaitFilterReload(size_t reloadsBefore) {
        return Pump([&] { return FilterReloads() > reloadsBefore; }) && WaitLoaded();
    }
};

// Ordinal UTF-16 order: capitals before small letters.
const std::vector<std::wstring> AllApplicationSources = {L"MSIScanner", L"MsiInstaller", L"RegOnly",
                                                         L"WinMsiHelper", L"Zeta",       L"alpha"};

TEST_F(SourcesPanelTest, StartsDisabledThenOffersTheChannelsRegistryAndLoadedSources) {
    EXPECT_EQ(Caption(), L"Sources");
    EXPECT_FALSE(IsWindowEnabled(mainState->sourcesList));
    EXPECT_FALSE(IsWindowEnabled(mainState->sourcesSearch));
    EXPECT_FALSE(IsWindowEnabled(mainState->showAllSourcesButton));
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(WindowText(mainState->showAllSourcesButton), L"Show all sources");

    SelectChannel(L"Application");
    EXPECT_EQ(Rows(), AllApplicationSources);
    EXPECT_TRUE(TickedRows().empty());
    EXPECT_EQ(Caption(), L"Sources (all)");
    EXPECT_TRUE(IsWindowEnabled(mainState->sourcesList));
    EXPECT_TRUE(IsWindowEnabled(mainState->sourcesSearch));
    EXPECT_TRUE(IsWindowEnabled(mainState->showAllSourcesButton));
}

TEST_F(SourcesPanelTest, TickingOneSourceReloadsWithOnlyItsEventsHalfASecondLater) {
    auto node = SelectChannel(L"Application");
    SetTick(L"MsiInstaller", true);
    EXPECT_EQ(Caption(), L"Sources (1 selected)");
    EXPECT_EQ(WindowText(mainState->channelTitle), L"Application (1 source)");
    EXPECT_EQ(SourcesOf(node.get()).selectedSources, (std::set<std::wstring>{L"MsiInstaller"}));
    // Not moved to the top before the next refill.
    EXPECT_EQ(Rows(), AllApplicationSources);

    testsupport::PumpFor(250);
    EXPECT_EQ(FilterReloads(), 0u) << "applied before the delay";
    ASSERT_TRUE(WaitFilterReload(0));
    EXPECT_EQ(Providers(), (std::set<std::wstring>{L"MsiInstaller"}));
    EXPECT_EQ(AllRecordIds(), (std::vector<uint64_t>{6, 1}));
    EXPECT_NE(node->query.find(L"Provider[@Name=&quot;MsiInstaller&quot;]"), std::wstring::npos);
    EXPECT_EQ(WindowText(mainState->totalLabel), L" In log: ");
    // The reload refilled the panel: the ticked name is on top, still ticked,
    // and every other known name is still offered.
    EXPECT_EQ(Rows().front(), L"MsiInstaller");
    EXPECT_EQ(TickedRows(), (std::vector<std::wstring>{L"MsiInstaller"}));
    EXPECT_EQ(Rows().size(), AllApplicationSources.size());
}

TEST_F(SourcesPanelTest, TwoTicksWithinTheDelayCauseOneReload) {
    auto node = SelectChannel(L"Application");
    SetTick(L"MsiInstaller", true);
    testsupport::PumpFor(100);
    SetTick(L"Zeta", true);
    EXPECT_EQ(Caption(), L"Sources (2 selected)");
    EXPECT_EQ(WindowText(mainState->channelTitle), L"Application (2 sources)");
    ASSERT_TRUE(WaitFilterReload(0));
    testsupport::PumpFor(700);
    EXPECT_EQ(FilterReloads(), 1u);
    EXPECT_EQ(Providers(), (std::set<std::wstring>{L"MsiInstaller", L"Zeta"}));

    // Unticking one again narrows the query back to the other.
    SetTick(L"Zeta", false);
    EXPECT_EQ(Caption(), L"Sources (1 selected)");
    ASSERT_TRUE(WaitFilterReload(1));
    EXPECT_EQ(Providers(), (std::set<std::wstring>{L"MsiInstaller"}));
}

TEST_F(SourcesPanelTest, SearchNarrowsTheOfferedNamesButKeepsTickedOnesOnTop) {
    auto node = SelectChannel(L"Application");
    SetTick(L"Zeta", true);
    ASSERT_TRUE(WaitFilterReload(0));

    TimerTickCounter apply(ApplyFiltersTimer);
    TypeSearch(L"msi");
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Zeta", L"MSIScanner", L"MsiInstaller", L"WinMsiHelper"}));
    EXPECT_EQ(TickedRows(), (std::vector<std::wstring>{L"Zeta"}));
    TypeSearch(L"MSI");
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Zeta", L"MSIScanner", L"MsiInstaller", L"WinMsiHelper"}));
    TypeSearch(L"nothing like it");
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Zeta"}));
    // The search never filters events, and its refills leave the ticks: the
    // rows it inserts are no tick changes.
    testsupport::PumpFor(600);
    EXPECT_EQ(apply.Ticks(), 0);
    EXPECT_EQ(FilterReloads(), 1u);
    EXPECT_EQ(SourcesOf(node.get()).selectedSources, (std::set<std::wstring>{L"Zeta"}));
    EXPECT_EQ(Caption(), L"Sources (1 selected)");

    // The search text stays for the next channel and narrows its names too.
    TypeSearch(L"msi");
    SelectChannel(L"System");
    EXPECT_EQ(WindowText(mainState->sourcesSearch), L"msi");
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"msiexec"}));
    TypeSearch(L"");
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"Service Control Manager", L"msiexec"}));
}

TEST_F(SourcesPanelTest, ShowAllSourcesUnticksEverythingAndReloadsAtOnce) {
    auto node = SelectChannel(L"Application");
    SetTick(L"MsiInstaller", true);
    SetTick(L"Zeta", true);
    ASSERT_TRUE(WaitFilterReload(0));
    TypeSearch(L"msi");

    SendMessageW(mainState->showAllSourcesButton, BM_CLICK, 0, 0);
    EXPECT_EQ(FilterReloads(), 2u) << "not applied at once";
    EXPECT_EQ(LastFilterReload(), "Applying filters to Application: *");
    EXPECT_TRUE(SourcesOf(node.get()).selectedSources.empty());
    EXPECT_EQ(Caption(), L"Sources (all)");
    EXPECT_EQ(WindowText(mainState->sourcesSearch), L"msi");
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(AllRecordIds().size(), 6u);
    EXPECT_TRUE(TickedRows().empty());
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"MSIScanner", L"MsiInstaller", L"WinMsiHelper"}));
    EXPECT_EQ(WindowText(mainState->channelTitle), L"Application");
}

TEST_F(SourcesPanelTest, AFolderEmptiesAndDisablesThePanelAndTheTicksComeBackWithTheChannel) {
    SelectChannel(L"Application");
    SetTick(L"Zeta", true);
    ASSERT_TRUE(WaitFilterReload(0));

    SelectFolder(WindowsLogsPath);
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(mainState->sourceNames.empty());
    EXPECT_EQ(Caption(), L"Sources");
    EXPECT_FALSE(IsWindowEnabled(mainState->sourcesList));
    EXPECT_FALSE(IsWindowEnabled(mainState->sourcesSearch));
    EXPECT_FALSE(IsWindowEnabled(mainState->showAllSourcesButton));

    SelectChannel(L"Application");
    EXPECT_EQ(Rows().front(), L"Zeta");
    EXPECT_EQ(TickedRows(), (std::vector<std::wstring>{L"Zeta"}));
    EXPECT_EQ(Caption(), L"Sources (1 selected)");
    EXPECT_EQ(Providers(), (std::set<std::wstring>{L"Zeta"}));
    EXPECT_EQ(FilterReloads(), 1u) << "showing the channel again is no filter change";
}

TEST_F(SourcesPanelTest, ChecksAreIgnoredWhileAFolderIsShownOrForUnknownRows) {
    SelectChannel(L"Application");
    auto node = selectedNode;
    // A notification for a row the panel does not have.
    NMLISTVIEW stray = {};
    stray.hdr.hwndFrom = mainState->sourcesList;
    stray.hdr.idFrom = 1115;
    stray.hdr.code = LVN_ITEMCHANGED;
    stray.iItem = 99;
    stray.uChanged = LVIF_STATE;
    stray.uOldState = INDEXTOSTATEIMAGEMASK(1);
    stray.uNewState = INDEXTOSTATEIMAGEMASK(2);
    SendMessageW(window_, WM_NOTIFY, stray.hdr.idFrom, reinterpret_cast<LPARAM>(&stray));
    EXPECT_TRUE(SourcesOf(node.get()).selectedSources.empty());

    SelectFolder(WindowsLogsPath);
    stray.iItem = 0;
    SendMessageW(window_, WM_NOTIFY, stray.hdr.idFrom, reinterpret_cast<LPARAM>(&stray));
    EXPECT_TRUE(SourcesOf(node.get()).selectedSources.empty());
    TimerTickCounter apply(ApplyFiltersTimer);
    testsupport::PumpFor(600);
    EXPECT_EQ(apply.Ticks(), 0);
}

}  // namespace
}  // namespace filtertest
