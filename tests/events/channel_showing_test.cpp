// Showing a channel in the real main window: selecting it in the tree loads
// it newest first in pages, the drain timer lists the records, the header
// shows the counts, a failed load is reported, new events are announced, and
// closing the window stops every loader.
#include <gtest/gtest.h>

#include <fstream>

#include "events/channel_worker.h"
#include "events/load_error_text.h"
#include "events/load_start.h"
#include "events/query_builder.h"
#include "tests/events/event_window.h"
#include "tests/support/test_logs.h"
#include "ui/channel_title.h"
#include "ui/status_bar.h"

using eventstest::CellText;
using eventstest::DetailsText;
using eventstest::ListCount;
using eventstest::LoopLines;
using eventstest::StatusText;
using eventstest::WindowText;
using testsupport::LineText;

namespace {

class ChannelShowing : public eventstest::EventWindowTest {};

TEST_F(ChannelShowing, LargeChannelListsTheFirstPagesThenMoreNearTheEnd) {
    eventstest::AppendPlainEvents("Large", 30000);
    OpenWindow();
    // A list of fewer than 2000 rows raises the limit on every cache hint it
    // sends while painting; hidden, it paints nothing until the first page is in.
    ShowWindow(mainState->eventList, SW_HIDE);
    auto node = Select(L"Large");
    ASSERT_TRUE(node);
    EXPECT_EQ(WindowText(mainState->channelTitle), L"Large");

    // 79 full batches reach the first limit of 10000; the loader then waits
    // and the list shows what it has.
    ASSERT_TRUE(Pump([&] { return ListCount() == 10112; }));
    EXPECT_EQ(LoopLines(debug_), 79u);
    EXPECT_TRUE(drainTimerRunning);
    EXPECT_EQ(WindowText(mainState->loadedValue), FormatCount(10112));
    EXPECT_EQ(CellText(0, 5), L"30000");
    EXPECT_EQ(CellText(10111, 5), std::to_wstring(30000 - 10111));
    EXPECT_EQ(CellText(0, 2), L"Source");  // Tarnwick-Test-Source
    EXPECT_EQ(CellText(0, 0), L"Information");
    ShowWindow(mainState->eventList, SW_SHOW);
    UpdateWindow(mainState->eventList);
    EXPECT_EQ(LoopLines(debug_), 79u);  // the first rows on screen are far from the end

    // Scrolling to the end makes the list announce rows within 2000 of its
    // end: the limit rises to at least the loaded count + 10000.  (While the
    // view stays near the end, rows that arrive raise it again.)
    ListView_EnsureVisible(mainState->eventList, 10111, FALSE);
    ASSERT_TRUE(Pump([&] { return ListCount() >= 20112; }));
    {
        std::lock_guard<std::mutex> lock(node->controlMutex);
        EXPECT_GE(node->loadLimit, 20112u);
    }
    // Every pass but the last read a full batch.
    const uint64_t loaded = node->loadedCount;
    EXPECT_TRUE(loaded % 128 == 0 || loaded == 30000) << loaded;
    while (ListCount() < 30000) {
        const size_t rows = ListCount();
        ListView_EnsureVisible(mainState->eventList, static_cast<int>(rows) - 1, FALSE);
        ASSERT_TRUE(Pump([&] { return ListCount() > rows; })) << rows;
    }
    ASSERT_TRUE(WaitDrained());
    EXPECT_TRUE(debug_.Contains("Finished draining. Killing timer."));
    EXPECT_EQ(WindowText(mainState->loadedValue), FormatCount(30000));
    EXPECT_EQ(CellText(29999, 5), L"1");
    EXPECT_EQ(StatusText(), L"");
}

TEST_F(ChannelShowing, SmallChannelLoadsInOneBatchAndShowsItsTotal) {
    eventstest::AppendPlainEvents("Fifty", 50);
    OpenWindow();
    auto node = Select(L"Fifty");
    ASSERT_TRUE(WaitDrained());
    auto loops = debug_.Matching("Inside thread Loop");
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(LineText(loops[0]), "\n\nInside thread Loop - i: 0 - ret: 50 - loaded: 50");
    EXPECT_EQ(LineText(loops[1]), "\n\nInside thread Loop - i: 1 - ret: 0 - loaded: 50");
    EXPECT_TRUE(debug_.Contains("Drain Timer was not running.Setting drain node."));
    EXPECT_TRUE(debug_.Contains("Finished draining. Killing timer."));
    EXPECT_EQ(ListCount(), 50u);
    EXPECT_EQ(WindowText(mainState->totalLabel), L" Total: ");
    ASSERT_TRUE(Pump([&] { return recordCounts.count(node.get()) == 1; }));
    EXPECT_EQ(recordCounts[node.get()], 50u);
    EXPECT_EQ(WindowText(mainState->totalValue), FormatCount(50));
    EXPECT_TRUE(debug_.Contains("Got Node Record Count completion from Event Log API Wrapper: 50"));
}

TEST_F(ChannelShowing, EmptyLogShowsNoRowsAndATotalOfZero) {
    evtx::WriterError why;
    ASSERT_TRUE(evtx::CreateLog(eventstest::LogPathOf("Empty"), &why)) << why.message;
    OpenWindow();
    auto node = Select(L"Empty");
    ASSERT_TRUE(WaitDrained());
    EXPECT_EQ(ListCount(), 0u);
    EXPECT_EQ(StatusText(), L"");
    ASSERT_TRUE(Pump([&] { return recordCounts.count(node.get()) == 1; }));
    EXPECT_EQ(recordCounts[node.get()], 0u);
    EXPECT_EQ(WindowText(mainState->totalValue), FormatCount(0));
    EXPECT_TRUE(debug_.Contains("Got Node Record Count completion from Event Log API Wrapper: 0"));
}

TEST_F(ChannelShowing, ShowingAChannelAgainReusesItsRecords) {
    eventstest::AppendPlainEvents("Again", 50);
    eventstest::AppendPlainEvents("Other", 20);
    OpenWindow();
    auto again = Select(L"Again");
    ASSERT_TRUE(WaitDrained());
    auto other = Select(L"Other");
    ASSERT_TRUE(WaitDrained());
    EXPECT_EQ(ListCount(), 20u);
    // Both counts are in (each comes on a thread of its own).
    ASSERT_TRUE(Pump([&] { return recordCounts.count(again.get()) == 1 && recordCounts.count(other.get()) == 1; }));
    const size_t loops = LoopLines(debug_);
    const size_t counts = debug_.Matching("Got Node Record Count").size();

    Select(L"Again");
    // Handed off whole on the first tick; no new loader and no new count.
    ASSERT_TRUE(WaitDrained());
    EXPECT_EQ(ListCount(), 50u);
    EXPECT_EQ(allRecords.size(), 50u);
    EXPECT_EQ(LoopLines(debug_), loops);
    EXPECT_EQ(debug_.Matching("Got Node Record Count").size(), counts);
    EXPECT_EQ(WindowText(mainState->totalValue), FormatCount(50));
    EXPECT_EQ(CellText(0, 5), L"50");
}

TEST_F(ChannelShowing, ShowingAFolderWhileDrainingStopsTheTimerAndKeepsTheRows) {
    eventstest::AppendPlainEvents("Paged", 12000);
    OpenWindow();
    ShowWindow(mainState->eventList, SW_HIDE);  // no cache hints: the loader stays at its first limit
    Select(L"Paged");
    // The loader waits at its limit, so the drain timer keeps running.
    ASSERT_TRUE(Pump([&] { return ListCount() == 10112; }));
    ASSERT_TRUE(drainTimerRunning);
    Select(ServiceLogsPath, false);
    ASSERT_TRUE(Pump([] { return !drainTimerRunning; }));
    EXPECT_TRUE(debug_.Contains("User switched channels. Killing timer."));
    EXPECT_EQ(ListCount(), 10112u);
    EXPECT_EQ(allRecords.size(), 10112u);
    EXPECT_FALSE(IsWindowEnabled(mainState->sourcesList));
}

TEST_F(ChannelShowing, PausedOrFinishedLoaderHasItsRowsListedWithoutWaitingForTheTimer) {
    eventstest::AppendPlainEvents("Nudged", 12000);
    OpenWindow();
    ShowWindow(mainState->eventList, SW_HIDE);  // no cache hints: the loader stays at its first limit
    auto node = Select(L"Nudged");
    // Without the periodic ticks, only the loader's own request for a tick
    // lists the rows: once when it pauses at its limit, once at the end.
    KillTimer(window_, DrainTimer);
    ASSERT_TRUE(Pump([&] { return ListCount() == 10112; }));
    EXPECT_EQ(allRecords.size(), 10112u);
    RaiseLoadLimitForList(*node);
    ASSERT_TRUE(Pump([] { return !drainTimerRunning; }));
    EXPECT_EQ(ListCount(), 12000u);
    EXPECT_TRUE(debug_.Contains("Finished draining. Killing timer."));

    // A request arriving after the drain has stopped does nothing.
    const size_t lines = debug_.Lines().size();
    PostMessageW(window_, WM_TIMER, DrainTimer, 0);
    testsupport::PumpFor(100);
    EXPECT_EQ(debug_.Lines().size(), lines);
    EXPECT_FALSE(drainTimerRunning);
}

TEST_F(ChannelShowing, AccessDeniedIsReportedAndSelectingAgainRetries) {
    eventstest::AppendPlainEvents("Guarded", 30);
    eventstest::AppendPlainEvents("Open", 10);
    eventstest::SetChannelAccess(L"Guarded", eventstest::kDenyReadSddl);
    OpenWindow();
    auto node = Select(L"Guarded");
    ASSERT_TRUE(WaitDrained());
    EXPECT_EQ(StatusText(), L"Failed to load Guarded: Access denied. Run as administrator to view this log.");
    EXPECT_EQ(DetailsText(),
              L"Failed to load Guarded: Access denied. Run as administrator to view this log.\r\n\r\n"
              L"Log: Guarded\r\nError code: 5");
    EXPECT_EQ(ListCount(), 0u);
    ASSERT_TRUE(Pump([&] { return debug_.Contains("EvtOpenLog failed"); }));
    EXPECT_EQ(recordCounts.count(node.get()), 0u);
    EXPECT_EQ(WindowText(mainState->totalValue), FormatCount(0));
    ASSERT_TRUE(Pump([&] { return !node->loadStarted; }));

    // Once the user may read it, showing it again loads it.
    eventstest::SetChannelAccess(L"Guarded", L"");
    Select(L"Open");
    ASSERT_TRUE(WaitDrained());
    Select(L"Guarded");
    ASSERT_TRUE(WaitDrained());
    EXPECT_EQ(ListCount(), 30u);
    EXPECT_EQ(StatusText(), L"");
    EXPECT_EQ(node->loadError, 0u);
}

// A channel whose file is not an event log (empty, text) fails to load with
// the reason the service gives (1500, the log file is corrupted), and shows
// no rows, instead of passing for an empty log.
TEST_F(ChannelShowing, FileThatIsNotALogFailsToLoadWithItsReason) {
    struct Case {
        const wchar_t* channel;
        std::string bytes;
    };
    const Case cases[] = {
        {L"Zero-Bytes", ""},
        {L"Plain-Text", "root:x:0:0:root:/root:/bin/bash\n"},
    };
    for (const Case& c : cases) {
        std::ofstream(testsupport::LogPath(c.channel), std::ios::binary) << c.bytes;
    }
    eventstest::AppendPlainEvents("Readable", 10);
    OpenWindow();
    for (const Case& c : cases) {
        Select(c.channel);
        ASSERT_TRUE(WaitDrained());
        const std::wstring failed = std::wstring(L"Failed to load ") + c.channel + L": " + LoadErrorReason(1500);
        EXPECT_EQ(StatusText(), failed);
        EXPECT_EQ(DetailsText(), failed + L"\r\n\r\nLog: " + c.channel + L"\r\nError code: 1500");
        EXPECT_EQ(ListCount(), 0u);
        Select(L"Readable");
        ASSERT_TRUE(WaitDrained());
        EXPECT_EQ(ListCount(), 10u);
    }
}

TEST_F(ChannelShowing, LogClearedWhileLoadingStopsWithTheStaleResultText) {
    eventstest::AppendPlainEvents("Vanishing", 15000);
    OpenWindow();
    ShowWindow(mainState->eventList, SW_HIDE);  // no cache hints: the loader stays at its first limit
    Select(L"Vanishing");
    ASSERT_TRUE(Pump([&] { return ListCount() == 10112; }));
    eventstest::ClearChannelLog("Vanishing");
    ShowWindow(mainState->eventList, SW_SHOW);
    // Scrolling on wakes the loader, whose next read finds the log changed.
    ListView_EnsureVisible(mainState->eventList, 10111, FALSE);
    ASSERT_TRUE(WaitDrained());
    const std::wstring summary = L"Loading stopped after " + FormatCount(10112) +
                                 L" events: The log changed while it was being read (it may have been cleared). "
                                 L"Reselect it to reload.";
    EXPECT_EQ(StatusText(), summary);
    EXPECT_EQ(DetailsText(), summary + L"\r\n\r\nLog: Vanishing\r\nError code: 15011");
    EXPECT_EQ(ListCount(), 10112u);
}

TEST_F(ChannelShowing, NewEventsAreAnnouncedUntilTheChannelIsReloaded) {
    eventstest::AppendPlainEvents("Growing", 5);
    OpenWindow();
    auto node = Select(L"Growing");
    ASSERT_TRUE(WaitDrained());
    EXPECT_EQ(StatusText(), L"");
    eventstest::AppendPlainEvents("Growing", 1);
    // The new-events timer checks every 2 seconds.
    ASSERT_TRUE(Pump([] { return StatusText() == L"New events available - press F5 to refresh"; }, 10000));

    // Reloading renews the subscription: the new one starts unsignalled.
    ReloadChannel(window_, node, node->query, true);
    ASSERT_TRUE(WaitDrained());
    EXPECT_EQ(ListCount(), 6u);
    EXPECT_EQ(StatusText(), L"");
    testsupport::PumpFor(2500);  // one more new-events check
    EXPECT_EQ(StatusText(), L"");
}

TEST_F(ChannelShowing, FilteredChannelIsSignalledOnlyByMatchingEvents) {
    eventstest::AppendPlainEvents("Watched", 5);
    OpenWindow();
    auto node = Select(L"Watched");
    ASSERT_TRUE(WaitDrained());
    SourcesOf(node.get()).selectedSources = {L"Awaited"};
    ReloadChannel(window_, node, BuildChannelQuery(*node), false);
    ASSERT_TRUE(WaitDrained());
    EXPECT_EQ(ListCount(), 0u);

    eventstest::AppendPlainEvents("Watched", 1);  // another provider
    testsupport::PumpFor(2500);                   // one new-events check
    EXPECT_EQ(StatusText(), L"");
    eventstest::AppendEvents("Watched", 1, [](uint64_t i) {
        auto e = eventstest::PlainEvent("Watched", i);
        e.providerName = u"Awaited";
        return e;
    });
    ASSERT_TRUE(Pump([] { return StatusText() == L"New events available - press F5 to refresh"; }, 10000));
}

TEST_F(ChannelShowing, CountArrivingForAnotherChannelIsCachedNotShown) {
    eventstest::AppendPlainEvents("Counted", 7);
    OpenWindow();
    auto node = Select(L"Counted");
    ASSERT_TRUE(WaitDrained());
    ASSERT_TRUE(Pump([&] { return recordCounts.count(node.get()) == 1; }));
    EventNode other(L"Other", L"Other", NodeFlags::AdminChannelKind);
    SendMessageW(window_, WM_RECORD_COUNT, 123456, reinterpret_cast<LPARAM>(&other));
    EXPECT_EQ(recordCounts[&other], 123456u);
    EXPECT_EQ(WindowText(mainState->totalValue), FormatCount(7));
    // A later count of the shown channel overwrites the cached one and shows.
    SendMessageW(window_, WM_RECORD_COUNT, 9, reinterpret_cast<LPARAM>(node.get()));
    EXPECT_EQ(recordCounts[node.get()], 9u);
    EXPECT_EQ(WindowText(mainState->totalValue), FormatCount(9));
    recordCounts.erase(&other);
}

TEST_F(ChannelShowing, ClosingTheWindowDuringTenLoadsStopsAndJoinsEveryLoader) {
    for (int i = 0; i < 10; ++i) eventstest::AppendPlainEvents("Busy" + std::to_string(i), 12000);
    OpenWindow();
    ShowWindow(mainState->eventList, SW_HIDE);  // no cache hints: each loader stops at its first limit
    std::vector<std::shared_ptr<EventNode>> nodes;
    for (int i = 0; i < 10; ++i) nodes.push_back(Select(L"Busy" + std::to_wstring(i)));
    EXPECT_EQ(channelWorkers.size(), 10u);
    CloseWindow();
    EXPECT_TRUE(channelWorkers.empty());
    EXPECT_TRUE(countThreads.empty());
    for (const auto& node : nodes) {
        ASSERT_TRUE(node);
        EXPECT_TRUE(node->stopRequested);
        // No loader reads past its first page once told to stop.
        EXPECT_LE(node->loadedCount, 10112u);
    }
}

TEST_F(ChannelShowing, RowsAreListedAtOnceForTheFirstPageOrAPausedLoaderElseAtMostEvery200Ms) {
    eventstest::AppendPlainEvents("Prompt", 30000);
    OpenWindow();
    ShowWindow(mainState->eventList, SW_HIDE);  // no cache hints: the loader pauses at its limits
    auto node = Select(L"Prompt");
    KillTimer(window_, DrainTimer);  // ticks by hand from here
    ASSERT_TRUE(Pump([&] { return node->loadedCount == 10112; }));

    // The list was updated a moment ago, but these are the first rows.
    SendMessageW(mainState->eventList, LVM_SETITEMCOUNT, 0, LVSICF_NOSCROLL);
    lastListUpdateTick = GetTickCount64();
    OnDrainTimer(window_);
    EXPECT_EQ(ListCount(), 10112u);
    EXPECT_EQ(WindowText(mainState->loadedValue), FormatCount(10112));

    // Past the first pages, with the loader waiting at its limit: rows not
    // yet listed are listed at once.
    {
        std::lock_guard<std::mutex> lock(node->controlMutex);
        node->loadLimit = 25000;
    }
    node->wakeCondition.notify_one();
    ASSERT_TRUE(Pump([&] { return node->loadedCount >= 25000; }));
    SendMessageW(mainState->eventList, LVM_SETITEMCOUNT, 5, LVSICF_NOSCROLL);
    lastListUpdateTick = GetTickCount64();
    OnDrainTimer(window_);
    const size_t drained = allRecords.size();
    EXPECT_EQ(drained, node->loadedCount.load());
    EXPECT_EQ(ListCount(), drained);

    // While records may still stream in (here: the loader is stopped with no
    // limit, the log not read to its end), a change within 200 ms waits for a
    // later tick once the first page is listed; before, it is listed at once.
    StopChannelWorker(channelWorkers.at(node.get()));
    {
        std::lock_guard<std::mutex> lock(node->controlMutex);
        node->loadLimit = NoLoadLimit;
    }
    ASSERT_FALSE(node->endOfLog);
    SendMessageW(mainState->eventList, LVM_SETITEMCOUNT, 5, LVSICF_NOSCROLL);
    lastListUpdateTick = GetTickCount64();
    OnDrainTimer(window_);
    EXPECT_EQ(ListCount(), drained);
    SendMessageW(mainState->eventList, LVM_SETITEMCOUNT, 10000, LVSICF_NOSCROLL);
    lastListUpdateTick = GetTickCount64();
    OnDrainTimer(window_);
    EXPECT_EQ(ListCount(), 10000u);
    lastListUpdateTick = GetTickCount64() - 201;
    OnDrainTimer(window_);
    EXPECT_EQ(ListCount(), drained);
}

// Rows added to rows already listed repaint only themselves; the rows of a
// newly shown channel repaint the whole list, whatever it showed before.
TEST_F(ChannelShowing, AddedRowsRepaintOnlyThemselvesANewChannelRepaintsAll) {
    eventstest::AppendPlainEvents("Before", 40);
    eventstest::AppendPlainEvents("After", 30000);
    OpenWindow();
    MoveWindow(window_, 0, 0, 1000, 700, TRUE);
    auto before = Select(L"Before");
    ASSERT_TRUE(WaitDrained());
    ASSERT_EQ(ListCount(), 40u);
    UpdateWindow(mainState->eventList);

    RECT firstRow{LVIR_BOUNDS, 0, 0, 0};
    ASSERT_TRUE(SendMessageW(mainState->eventList, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&firstRow)));
    auto firstRowInvalid = [&] {
        HRGN update = CreateRectRgn(0, 0, 0, 0);
        GetUpdateRgn(mainState->eventList, update, FALSE);
        const bool invalid = RectInRegion(update, &firstRow) != FALSE;
        DeleteObject(update);
        return invalid;
    };

    auto after = Select(L"After");
    KillTimer(window_, DrainTimer);  // ticks by hand from here
    // The loader is waited for without dispatching messages: the early tick
    // it asks for when it pauses stays queued, so the ticks by hand are the
    // only ones.
    auto waitLoaded = [&](uint64_t count) {
        for (int i = 0; i < 3000 && after->loadedCount < count; ++i) Sleep(10);
        return after->loadedCount >= count;
    };
    ASSERT_TRUE(waitLoaded(10112));
    UpdateWindow(mainState->eventList);
    OnDrainTimer(window_);
    EXPECT_GT(ListCount(), 40u);
    EXPECT_TRUE(firstRowInvalid()) << "the first row still shows the channel shown before";

    UpdateWindow(mainState->eventList);
    RaiseLoadLimitForList(*after);
    ASSERT_TRUE(waitLoaded(20000));
    const size_t listed = ListCount();
    lastListUpdateTick = 0;
    OnDrainTimer(window_);
    EXPECT_GT(ListCount(), listed);
    EXPECT_FALSE(firstRowInvalid()) << "rows already listed were repainted";
}

TEST_F(ChannelShowing, SourcesComeFromTheRegistryAndFromTheLoadedRecords) {
    eventstest::AppendEvents("Sourced", 30, [](uint64_t i) {
        auto e = eventstest::PlainEvent("Sourced", i);
        e.providerName = i % 2 ? u"Seen-In-Records" : u"Registered-Too";
        return e;
    });
    testsupport::SourceRegistration how;
    ASSERT_EQ(testsupport::RegisterEventSource(L"Sourced", L"Registered-Too", how), ERROR_SUCCESS);
    ASSERT_EQ(testsupport::RegisterEventSource(L"Sourced", L"Only-Registered", how), ERROR_SUCCESS);
    OpenWindow();
    auto node = Select(L"Sourced");
    ASSERT_TRUE(WaitDrained());
    const ChannelSources& sources = SourcesOf(node.get());
    EXPECT_TRUE(sources.registryScanned);
    EXPECT_EQ(sources.knownSources,
              (std::set<std::wstring>{L"Only-Registered", L"Registered-Too", L"Seen-In-Records"}));
    EXPECT_TRUE(IsWindowEnabled(mainState->sourcesList));
    EXPECT_EQ(SendMessageW(mainState->sourcesList, LVM_GETITEMCOUNT, 0, 0), 3);
}

TEST_F(ChannelShowing, WithFilterTextOnlyMatchingRecordsAreListed) {
    eventstest::AppendEvents("Filtered", 90, [](uint64_t i) {
        auto e = eventstest::PlainEvent("Filtered", i);
        e.providerName = i % 3 ? u"Ordinary" : u"Wanted-Provider";
        return e;
    });
    OpenWindow();
    auto node = Select(L"Filtered");
    ASSERT_TRUE(WaitDrained());
    SetWindowTextW(mainState->filterEdit, L"wanted");
    // A reload that keeps the text filters the records as they arrive.
    ReloadChannel(window_, node, node->query, true);
    ASSERT_TRUE(WaitDrained());
    EXPECT_EQ(allRecords.size(), 90u);
    EXPECT_EQ(visibleRows.size(), 30u);
    EXPECT_EQ(ListCount(), 30u);
    EXPECT_EQ(WindowText(mainState->loadedValue), FormatCount(30));
    EXPECT_EQ(CellText(0, 5), L"88");  // index 87, the newest Wanted-Provider event
}

TEST_F(ChannelShowing, TitleNamesTheTickedSourcesAndTheTimeRange) {
    eventstest::AppendPlainEvents("Titled", 3);
    OpenWindow();
    auto node = Select(L"Titled");
    ASSERT_TRUE(WaitDrained());
    struct Case {
        std::vector<std::wstring> sources;
        bool range;
        const wchar_t* title;
    };
    const Case cases[] = {
        {{}, false, L"Titled"},
        {{L"A"}, false, L"Titled (1 source)"},
        {{L"A", L"B"}, true, L"Titled (2 sources, time range)"},
        {{}, true, L"Titled (time range)"},
    };
    for (const Case& c : cases) {
        auto& selected = SourcesOf(node.get()).selectedSources;
        selected = std::set<std::wstring>(c.sources.begin(), c.sources.end());
        appliedTimeRange = AppliedTimeRange{};
        appliedTimeRange.hasTo = c.range;
        UpdateChannelTitle(*node);
        EXPECT_EQ(WindowText(mainState->channelTitle), c.title);
    }
    appliedTimeRange = AppliedTimeRange{};
}

}  // namespace
