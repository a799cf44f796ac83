// Runs the real monitor on the probe program and reads what it prints.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/handles.h"

namespace {

std::wstring Beside(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + name;
}

std::wstring Widen(const char* s) { return std::wstring(s, s + strlen(s)); }

TEST(DbgMon, PrintsEveryDebugLineOfTheProgramAndKeepsItsExitCode) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE readRaw = nullptr, writeRaw = nullptr;
    ASSERT_TRUE(CreatePipe(&readRaw, &writeRaw, &sa, 0));
    KernelHandle readEnd(readRaw), writeEnd(writeRaw);
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd.get();
    si.hStdError = writeEnd.get();
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring cmd = L"\"" + Beside(Widen(DBGMON_EXE).c_str()) + L"\" \"" + Beside(Widen(DBGMON_PROBE_EXE).c_str()) + L"\"";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    KernelHandle process(pi.hProcess), thread(pi.hThread);
    writeEnd.reset();  // so that the read ends when the monitor exits

    std::string output;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) output.append(buffer, got);
    ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    DWORD rc = 0;
    GetExitCodeProcess(process.get(), &rc);
    EXPECT_EQ(rc, 7u);

    // Each line keeps the "[Thread nnnnnn] => " layout; thread ids vary.
    std::string shape;
    for (size_t pos = 0; pos < output.size();) {
        size_t end = output.find('\n', pos);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(pos, end - pos);
        if (line.rfind("[Thread ", 0) == 0 && line.size() >= 19) line = "[T] => " + line.substr(19);
        shape += line + "|";
        pos = end + 1;
    }
    EXPECT_EQ(shape,
              "[T] => probe wide line|[T] => probe narrow line|[T] => ||probe pass line|"
              "[T] => probe from another thread|")
        << output;
}

// Without a debugger the lines go to the system's output monitor, if one
// runs (the DBWIN_BUFFER protocol: a shared page and two events).  This test
// is that monitor for the probe, which writes its lines and exits at once:
// every line arrives, in order, the last ones before the probe's exit too.
TEST(DebugOutput, EveryLineReachesAnOutputMonitorBeforeTheProgramExits) {
    KernelHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER"));
    ASSERT_TRUE(mapping) << GetLastError();
    KernelHandle bufferReady(CreateEventW(nullptr, FALSE, TRUE, L"DBWIN_BUFFER_READY"));
    KernelHandle dataReady(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY"));
    ASSERT_TRUE(bufferReady && dataReady);
    auto* page = static_cast<const char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 4096));
    ASSERT_NE(page, nullptr);

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    std::wstring cmd = L"\"" + Beside(Widen(DBGMON_PROBE_EXE).c_str()) + L"\"";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    KernelHandle process(pi.hProcess), thread(pi.hThread);

    // Each line the probe hands over, until it has ended and handed over
    // nothing more (the probe waits for the page before each line, so after
    // its end at most one line is left to take).
    std::string shape;
    const auto takeLine = [&] {
        DWORD pid = 0;
        std::memcpy(&pid, page, sizeof(pid));
        std::string line(page + sizeof(DWORD));
        if (pid == pi.dwProcessId) {
            if (line.rfind("[Thread ", 0) == 0 && line.size() >= 19) line = "[T] => " + line.substr(19);
            shape += line;
        }
        SetEvent(bufferReady.get());
    };
    for (;;) {
        const HANDLE waits[] = {dataReady.get(), process.get()};
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 30000);  // a bound for a broken probe
        if (woke == WAIT_OBJECT_0) {
            takeLine();
        } else {
            if (WaitForSingleObject(dataReady.get(), 0) == WAIT_OBJECT_0) takeLine();
            break;
        }
    }
    UnmapViewOfFile(page);
    DWORD rc = 0;
    GetExitCodeProcess(process.get(), &rc);
    EXPECT_EQ(rc, 7u);
    EXPECT_EQ(shape, "[T] => probe wide line\n[T] => probe narrow line\n[T] => \n\nprobe pass line\n"
                     "[T] => probe from another thread\n");
}

}  // namespace
