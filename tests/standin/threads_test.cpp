// Eight threads reading different channels newest first, with record counts
// and descriptions, while a ninth appends to every one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "demo_logs.h"
#include "evtx/file.h"
#include "tests/standin/fixtures.h"

using namespace standin_test;

namespace {

constexpr int kReaders = 8;
constexpr int kInitial = 3000;

std::wstring ChannelName(int i) { return L"Thread-Log-" + std::to_wstring(i); }

struct ReaderResult {
    std::uint64_t firstId = 0;
    std::size_t read = 0;
    bool descendingByOne = true;
    DWORD error = 0;
};

void ReadChannel(const std::wstring& channel, ReaderResult& r) {
    EvtHandle ctx(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
    for (int pass = 0; pass < 3; ++pass) {
        EvtHandle q(EvtQuery(nullptr, channel.c_str(), L"*", EvtQueryChannelPath | EvtQueryReverseDirection));
        if (!q) { r.error = GetLastError(); return; }
        std::vector<std::uint8_t> buf(4096);
        std::uint64_t prev = 0;
        std::size_t read = 0;
        for (;;) {
            EVT_HANDLE ev[128];
            DWORD got = 0;
            if (!EvtNext(q.get(), 128, ev, INFINITE, 0, &got)) {
                if (GetLastError() != ERROR_NO_MORE_ITEMS) r.error = GetLastError();
                break;
            }
            for (DWORD i = 0; i < got; ++i) {
                DWORD used = 0, count = 0;
                if (!EvtRender(ctx.get(), ev[i], EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count)) {
                    r.error = GetLastError();
                } else {
                    std::uint64_t id = reinterpret_cast<EVT_VARIANT*>(buf.data())[EvtSystemEventRecordId].UInt64Val;
                    if (read == 0 && pass == 0) r.firstId = id;
                    if (read > 0 && id + 1 != prev) r.descendingByOne = false;
                    prev = id;
                    ++read;
                }
                EvtClose(ev[i]);
            }
        }
        if (prev != 1) r.descendingByOne = false;
        r.read = read;
        EvtHandle log(EvtOpenLog(nullptr, channel.c_str(), EvtOpenChannelPath));
        EVT_VARIANT v;
        DWORD used = 0;
        if (!log || !EvtGetLogInfo(log.get(), EvtLogNumberOfLogRecords, sizeof(v), &v, &used) || v.UInt64Val < kInitial)
            r.error = 1;
    }
}

TEST(ThreadsTest, EightReadersAndAWriter) {
    for (int i = 0; i < kReaders; ++i) WriteNumberedLog(ChannelName(i), kInitial, Utc(2024, 3, 1));
    std::atomic<bool> stop{false};
    std::atomic<int> appended{0};
    std::thread writer([&] {
        // Appends in turn to every channel until the readers are done.
        for (int n = 0; !stop; ++n) {
            int c = n % kReaders;
            evtx::WriterError why;
            auto e = Event(ChannelName(c), L"Writer", 1, Utc(2024, 3, 2) + std::uint64_t(n));
            if (evtx::AppendEvents(LogPath(ChannelName(c)), std::vector<evtx::EventToWrite>{e}, &why)) ++appended;
            Sleep(2);
        }
    });
    std::vector<ReaderResult> results(kReaders);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) readers.emplace_back(ReadChannel, ChannelName(i), std::ref(results[std::size_t(i)]));
    for (auto& t : readers) t.join();
    stop = true;
    writer.join();
    EXPECT_GT(appended.load(), 0);
    for (int i = 0; i < kReaders; ++i) {
        const auto& r = results[std::size_t(i)];
        EXPECT_EQ(r.error, DWORD(0)) << i;
        EXPECT_GE(r.read, std::size_t(kInitial)) << i;
        EXPECT_TRUE(r.descendingByOne) << i;
        EXPECT_GE(r.firstId, std::uint64_t(kInitial)) << i;
    }
}

// A query closed on one thread while another renders its events: the
// renders fail with ERROR_INVALID_HANDLE once the handles are gone, and
// nothing touches freed memory.
TEST(ThreadsTest, CloseWhileAnotherThreadRenders) {
    WriteNumberedLog(L"Close-Race", 2000, Utc(2024, 3, 1));
    for (int round = 0; round < 20; ++round) {
        EVT_HANDLE q = EvtQuery(nullptr, L"Close-Race", L"*", EvtQueryChannelPath | EvtQueryReverseDirection);
        ASSERT_TRUE(q);
        std::vector<EVT_HANDLE> events(512);
        DWORD got = 0;
        ASSERT_TRUE(EvtNext(q, DWORD(events.size()), events.data(), INFINITE, 0, &got));
        std::atomic<bool> go{false}, closed{false};
        std::atomic<int> rendered{0}, refused{0}, other{0};
        std::thread renderer([&] {
            EvtHandle ctx(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
            std::vector<std::uint8_t> buf(4096);
            while (!go) {}
            // Passes race the close; the last one starts after it returned,
            // so every render in it must be refused.
            for (bool last = false; !last;) {
                last = closed.load();
                for (DWORD i = 0; i < got; ++i) {
                    DWORD used = 0, count = 0;
                    if (EvtRender(ctx.get(), events[i], EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count))
                        ++rendered;
                    else if (GetLastError() == ERROR_INVALID_HANDLE)
                        ++refused;
                    else
                        ++other;
                }
            }
        });
        go = true;
        EXPECT_TRUE(EvtClose(q));
        closed = true;
        renderer.join();
        EXPECT_EQ(other.load(), 0);
        EXPECT_GE(refused.load(), int(got));
        for (DWORD i = 0; i < got; ++i) EXPECT_FALSE(EvtClose(events[i]));
    }
}

// A realistic log (the demo's Security audits: nine kinds of event, about
// twenty Data items each, many templates per chunk), 30,000 events: more
// runs of chunks than the stand-in keeps, so its walks drop runs whose
// templates later runs still use.
const std::wstring kRealistic = L"Threads-Realistic";

// What the EVTX library reads from the same file, by record id: the
// TargetUserName and SubjectUserName items, and the event's XML up to its
// closing "</Event>" (its length and a hash: large logs hold many).
struct Expected {
    std::wstring target, subject;
    std::size_t xmlHead = 0;
    std::uint64_t xmlHash = 0;
};

std::uint64_t Hash(const wchar_t* p, std::size_t n) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ std::uint64_t(p[i])) * 0x100000001b3ull;
    return h;
}

const std::map<std::uint64_t, Expected>& RealisticLog() {
    static const std::map<std::uint64_t, Expected> expected = [] {
        // A larger log for a run by hand: TARNWICK_THREADS_LOG names it.
        if (const char* given = std::getenv("TARNWICK_THREADS_LOG")) {
            std::error_code ec;
            std::filesystem::copy_file(given, std::filesystem::path(LogPath(kRealistic)),
                                       std::filesystem::copy_options::overwrite_existing, ec);
            EXPECT_FALSE(ec) << ec.message();
        } else {
            demo::Options o;
            o.now = 134100000000000000ull;  // 2025-12-14
            std::string why;
            EXPECT_TRUE(demo::WriteChannelLog(o, "Security", 30000, LogPath(kRealistic), &why)) << why;
        }
        std::ifstream in(std::filesystem::path(LogPath(kRealistic)), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::map<std::uint64_t, Expected> out;
        evtx::Error err;
        auto f = evtx::File::Open(bytes, &err);
        EXPECT_TRUE(f);
        if (!f) return out;
        for (const auto& r : f->Records()) {
            Expected& e = out[r.recordId];
            std::vector<evtx::DataItem> items;
            EXPECT_TRUE(f->ReadEventData(r, items, nullptr));
            for (const auto& d : items) {
                if (d.section != evtx::DataItem::Section::EventData) continue;
                if (d.name == u"TargetUserName") e.target.assign(d.value.begin(), d.value.end());
                if (d.name == u"SubjectUserName") e.subject.assign(d.value.begin(), d.value.end());
            }
            std::u16string xml;
            EXPECT_TRUE(f->RenderXml(r, xml, nullptr));
            const std::wstring wide(xml.begin(), xml.end());
            e.xmlHead = wide.size() >= 8 ? wide.size() - 8 : 0;
            e.xmlHash = Hash(wide.data(), e.xmlHead);
        }
        std::printf("realistic log: %zu events\n", out.size());
        return out;
    }();
    return expected;
}

std::vector<std::uint64_t> IdsWithTarget(const std::wstring& user) {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, e] : RealisticLog())
        if (e.target == user) ids.push_back(id);
    return ids;
}

// Forward and reverse queries filtering on an EventData item, on two
// threads at once, each to its end: both list exactly the events whose
// item matches, in their order.  One user the log never names as the
// target (every event's data is read and none matches), and one it does.
TEST(ThreadsTest, EventDataFiltersForwardAndReverseAtOnce) {
    ASSERT_GT(RealisticLog().size(), 20000u);
    for (const wchar_t* user : {L"SYSTEM", L"alice"}) {
        SCOPED_TRACE(testing::Message() << "TargetUserName " << std::string(user, user + wcslen(user)));
        const std::vector<std::uint64_t> expected = IdsWithTarget(user);
        const std::wstring filter = std::wstring(L"*[EventData[Data[@Name='TargetUserName']='") + user + L"']]";
        std::vector<std::uint64_t> forward, reverse;
        DWORD forwardError = 0, reverseError = 0;
        auto walk = [&](DWORD flags, std::vector<std::uint64_t>& ids, DWORD& error) {
            EvtHandle q(EvtQuery(nullptr, kRealistic.c_str(), filter.c_str(), EvtQueryChannelPath | flags));
            if (!q) { error = GetLastError(); return; }
            ids = DrainRecordIds(q.get());
        };
        std::thread a(walk, DWORD(EvtQueryForwardDirection), std::ref(forward), std::ref(forwardError));
        std::thread b(walk, DWORD(EvtQueryReverseDirection), std::ref(reverse), std::ref(reverseError));
        a.join();
        b.join();
        EXPECT_EQ(forwardError, DWORD(0));
        EXPECT_EQ(reverseError, DWORD(0));
        EXPECT_EQ(forward, expected);
        std::reverse(reverse.begin(), reverse.end());
        EXPECT_EQ(reverse, expected);
    }
}

// Many queries of one text on one log at once share what the filter made
// of each run (and skip, unread, the chunks none of whose events match):
// twelve threads, forward and reverse, in small batches so that their
// calls interleave, some with a 1 ms timeout (calls cut short while
// waiting for another's verdict or stepping over chunks, and going on with
// the next), each list exactly the events whose item matches; queries of
// another text beside them list their own.
TEST(ThreadsTest, OneFilterOnManyThreadsAtOnce) {
    ASSERT_GT(RealisticLog().size(), 20000u);
    auto filterFor = [](const wchar_t* user) {
        return std::wstring(L"*[EventData[Data[@Name='TargetUserName']='") + user + L"']]";
    };
    struct Walk {
        const wchar_t* user;
        DWORD flags;
        DWORD timeoutMs;  // of every EvtNext: a call cut short goes on with the next
        std::vector<std::uint64_t> ids;
        DWORD error = 0;
    };
    std::vector<Walk> walks;
    for (int i = 0; i < 12; ++i) {
        const wchar_t* user = i == 7 || i == 11 ? L"SYSTEM" : L"alice";
        const DWORD flags = i % 2 ? DWORD(EvtQueryReverseDirection) : DWORD(EvtQueryForwardDirection);
        walks.push_back({user, flags, i < 8 ? INFINITE : 1, {}, 0});
    }
    std::vector<std::thread> threads;
    for (Walk& w : walks) {
        threads.emplace_back([&w, &filterFor] {
            EvtHandle q(EvtQuery(nullptr, kRealistic.c_str(), filterFor(w.user).c_str(), EvtQueryChannelPath | w.flags));
            if (!q) {
                w.error = GetLastError();
                return;
            }
            for (;;) {
                EVT_HANDLE ev[16];
                DWORD got = 0;
                if (!EvtNext(q.get(), 16, ev, w.timeoutMs, 0, &got)) {
                    const DWORD e = GetLastError();
                    if (e == ERROR_TIMEOUT) continue;
                    if (e != ERROR_NO_MORE_ITEMS) w.error = e;
                    return;
                }
                for (DWORD i = 0; i < got; ++i) {
                    EvtHandle event(ev[i]);
                    w.ids.push_back(RecordIdOf(event.get()));
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (Walk& w : walks) {
        SCOPED_TRACE(testing::Message() << "user " << std::string(w.user, w.user + wcslen(w.user)) << " flags " << w.flags
                                        << " timeout " << w.timeoutMs);
        EXPECT_EQ(w.error, DWORD(0));
        if (w.flags == EvtQueryReverseDirection) std::reverse(w.ids.begin(), w.ids.end());
        EXPECT_EQ(w.ids, IdsWithTarget(w.user));
    }
}

// Walks on four threads over the realistic log: system values forward,
// EventData values through a render context backward, and the event's
// XML through EvtFormatMessage in both directions.  Every value and
// every XML is what the library reads from the file.
TEST(ThreadsTest, EventDataValuesAndMessagesOnSeveralThreads) {
    const auto& expected = RealisticLog();
    ASSERT_GT(expected.size(), 20000u);
    std::atomic<std::size_t> wrong{0}, failed{0}, seen{0};
    auto walk = [&](DWORD direction, auto&& each) {
        EvtHandle q(EvtQuery(nullptr, kRealistic.c_str(), L"*", EvtQueryChannelPath | direction));
        if (!q) { ++failed; return; }
        for (;;) {
            std::vector<EvtHandle> events;
            if (NextEvents(q.get(), 64, events) != 0) break;
            for (auto& e : events) {
                ++seen;
                each(e.get());
            }
        }
    };
    auto known = [&](std::uint64_t id) -> const Expected* {
        auto it = expected.find(id);
        if (it == expected.end()) { ++wrong; return nullptr; }
        return &it->second;
    };
    std::thread system([&] {
        EvtHandle ctx(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
        std::vector<std::uint8_t> buf(8192);
        walk(EvtQueryForwardDirection, [&](EVT_HANDLE ev) {
            DWORD used = 0, count = 0;
            if (!EvtRender(ctx.get(), ev, EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count)) ++failed;
            else known(reinterpret_cast<EVT_VARIANT*>(buf.data())[EvtSystemEventRecordId].UInt64Val);
        });
    });
    std::thread data([&] {
        LPCWSTR paths[] = {L"Event/System/EventRecordID", L"Event/EventData/Data[@Name='TargetUserName']",
                           L"Event/EventData/Data[@Name='SubjectUserName']"};
        EvtHandle ctx(EvtCreateRenderContext(3, paths, EvtRenderContextValues));
        std::vector<std::uint8_t> buf(8192);
        walk(EvtQueryReverseDirection, [&](EVT_HANDLE ev) {
            DWORD used = 0, count = 0;
            if (!EvtRender(ctx.get(), ev, EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count)) {
                ++failed;
                return;
            }
            const auto* v = reinterpret_cast<EVT_VARIANT*>(buf.data());
            const Expected* e = known(v[0].UInt64Val);
            if (!e) return;
            auto text = [](const EVT_VARIANT& x) {
                return x.Type == EvtVarTypeString && x.StringVal ? std::wstring(x.StringVal) : std::wstring();
            };
            if (text(v[1]) != e->target || text(v[2]) != e->subject) ++wrong;
        });
    });
    auto messages = [&](DWORD direction) {
        std::vector<wchar_t> buf(1 << 16);
        walk(direction, [&](EVT_HANDLE ev) {
            DWORD used = 0;
            // The event's message (no publisher is registered: its
            // inserts are read, then it is not found) and its XML.
            EvtFormatMessage(nullptr, ev, 0, 0, nullptr, EvtFormatMessageEvent, DWORD(buf.size()), buf.data(), &used);
            if (!EvtFormatMessage(nullptr, ev, 0, 0, nullptr, EvtFormatMessageXml, DWORD(buf.size()), buf.data(), &used)) {
                ++failed;
                return;
            }
            const std::wstring xml(buf.data());
            const std::size_t at = xml.find(L"<EventRecordID>");
            const Expected* e = at == std::wstring::npos ? nullptr : known(std::stoull(xml.substr(at + 15)));
            // The XML the library renders, with RenderingInfo added before </Event>.
            if (e && (xml.size() < e->xmlHead || Hash(xml.data(), e->xmlHead) != e->xmlHash)) ++wrong;
        });
    };
    std::thread forwardMessages(messages, DWORD(EvtQueryForwardDirection));
    std::thread reverseMessages(messages, DWORD(EvtQueryReverseDirection));
    system.join();
    data.join();
    forwardMessages.join();
    reverseMessages.join();
    EXPECT_EQ(seen.load(), 4 * expected.size());
    EXPECT_EQ(failed.load(), 0u);
    EXPECT_EQ(wrong.load(), 0u);
}

}  // namespace

