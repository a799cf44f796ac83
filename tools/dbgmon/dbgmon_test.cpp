// Runs the real monitor on the probe program and reads what it prints.
#include <windows.h>

#include <gtest/gtest.h>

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

}  // namespace
