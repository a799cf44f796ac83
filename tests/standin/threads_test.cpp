// Eight threads reading different channels newest first, with record counts
// and descriptions, while a ninth appends to every one of them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

}  // namespace
