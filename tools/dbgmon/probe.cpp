// Writes a few known diagnostics lines and exits with code 7; the monitor's
// test checks that each arrives whole and in order.
#include <windows.h>

#include <thread>

#include "foundation/debug_log.h"

int wmain() {
    DebugLog(L"probe wide line");
    DebugLogA("probe narrow line");
    DebugLog(L"\n\nprobe pass line");
    std::thread([] { DebugLog(L"probe from another thread"); }).join();
    return 7;
}
