// wevtapi.dll loaded with LoadLibrary, used (a walk long enough to start
// the read-ahead workers, a subscription and its watcher), every handle
// closed, then unloaded with FreeLibrary: the process lives on, and the DLL
// loads and works again.  This executable does not import wevtapi.dll, so
// FreeLibrary really unloads it.
#include <windows.h>
#include <winevt.h>

#include <gtest/gtest.h>

#include "tests/support/test_logs.h"

namespace {

struct Api {
    HMODULE module = nullptr;
    decltype(&EvtQuery) query = nullptr;
    decltype(&EvtNext) next = nullptr;
    decltype(&EvtClose) close = nullptr;
    decltype(&EvtSubscribe) subscribe = nullptr;

    template <class F>
    static F Proc(HMODULE m, const char* name) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
    }

    bool Load() {
        module = LoadLibraryW(L"wevtapi.dll");
        if (!module) return false;
        query = Proc<decltype(query)>(module, "EvtQuery");
        next = Proc<decltype(next)>(module, "EvtNext");
        close = Proc<decltype(close)>(module, "EvtClose");
        subscribe = Proc<decltype(subscribe)>(module, "EvtSubscribe");
        return query && next && close && subscribe;
    }
};

// Walks the log newest first; the number of events read.
int Walk(const Api& api, const wchar_t* channel) {
    EVT_HANDLE q = api.query(nullptr, channel, L"*", EvtQueryChannelPath | EvtQueryReverseDirection);
    if (!q) return -1;
    int read = 0;
    for (;;) {
        EVT_HANDLE ev[256];
        DWORD got = 0;
        if (!api.next(q, 256, ev, INFINITE, 0, &got)) break;
        for (DWORD i = 0; i < got; ++i) api.close(ev[i]);
        read += int(got);
    }
    api.close(q);
    return read;
}

TEST(DllUnloadTest, FreeLibraryAfterClosingEverything) {
    constexpr int kEvents = 40000;
    ASSERT_EQ(testsupport::WriteVariedLog(L"Unload-Log", kEvents), "");
    for (int round = 0; round < 3; ++round) {
        Api api;
        ASSERT_TRUE(api.Load()) << round;
        HANDLE signal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        EVT_HANDLE sub = api.subscribe(nullptr, signal, L"Unload-Log", L"*", nullptr, nullptr, nullptr,
                                       EvtSubscribeToFutureEvents);
        ASSERT_TRUE(sub) << GetLastError();
        EXPECT_EQ(Walk(api, L"Unload-Log"), kEvents) << round;
        // A walk abandoned half way leaves read-ahead work behind.
        EVT_HANDLE q = api.query(nullptr, L"Unload-Log", L"*", EvtQueryChannelPath);
        ASSERT_TRUE(q);
        for (int i = 0; i < 30; ++i) {
            EVT_HANDLE ev[256];
            DWORD got = 0;
            if (!api.next(q, 256, ev, INFINITE, 0, &got)) break;
            for (DWORD k = 0; k < got; ++k) api.close(ev[k]);
        }
        EXPECT_TRUE(api.close(q));
        EXPECT_TRUE(api.close(sub));
        CloseHandle(signal);
        EXPECT_TRUE(FreeLibrary(api.module));
        // Threads of the DLL left running would run unmapped code once they
        // wake (the watcher wakes twice a second): give them the chance.
        Sleep(1500);
    }
}

}  // namespace
