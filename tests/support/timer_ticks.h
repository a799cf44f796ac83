// When a window's timer ticked: each WM_TIMER of one timer of one window, as
// the pump takes it from this thread's queue (it is dispatched before the
// pump tests its condition again), with the time it was taken.  For waiting
// until a timer has done its work once more, or checking how long after
// something it came; one recorder at a time.  Header only.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace testsupport {

// Milliseconds on the performance counter, the clock Wine's timers keep.
inline double NowMs() {
    LARGE_INTEGER now = {}, frequency = {};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

class TimerTicks {
public:
    TimerTicks(HWND window, UINT_PTR timer) {
        window_ = window;
        timer_ = timer;
        times_.clear();
        hook_ = SetWindowsHookExW(WH_GETMESSAGE, Record, nullptr, GetCurrentThreadId());
        EXPECT_NE(hook_, nullptr);
    }
    ~TimerTicks() {
        if (hook_) UnhookWindowsHookEx(hook_);
    }
    TimerTicks(const TimerTicks&) = delete;
    TimerTicks& operator=(const TimerTicks&) = delete;

    int count() const { return static_cast<int>(times_.size()); }
    // NowMs() of each tick, in order.
    const std::vector<double>& times() const { return times_; }

private:
    static LRESULT CALLBACK Record(int code, WPARAM removed, LPARAM lParam) {
        const MSG* msg = reinterpret_cast<const MSG*>(lParam);
        if (code == HC_ACTION && removed == PM_REMOVE && msg->message == WM_TIMER && msg->wParam == timer_ &&
            msg->hwnd == window_)
            times_.push_back(NowMs());
        return CallNextHookEx(nullptr, code, removed, lParam);
    }
    static inline HWND window_ = nullptr;
    static inline UINT_PTR timer_ = 0;
    static inline std::vector<double> times_;
    HHOOK hook_ = nullptr;
};

}  // namespace testsupport
