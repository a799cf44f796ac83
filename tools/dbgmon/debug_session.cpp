#include "tools/dbgmon/debug_session.h"

#include <vector>

#include "foundation/handles.h"

namespace {

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Reads the debuggee's string.  nDebugStringLength counts the terminating
// zero; it comes from the debuggee, so it is capped and a short read simply
// gives what could be read.
std::string ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    constexpr size_t MaxUnits = 1 << 20;
    const size_t units = std::min<size_t>(info.nDebugStringLength, MaxUnits);
    if (units == 0) return {};
    const size_t unitSize = info.fUnicode ? sizeof(wchar_t) : 1;
    std::vector<char> bytes(units * unitSize);
    SIZE_T read = 0;
    if (!ReadProcessMemory(process, info.lpDebugStringData, bytes.data(), bytes.size(), &read) && read == 0)
        return {};
    bytes.resize(read - read % unitSize);
    if (info.fUnicode) {
        std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
        if (auto zero = text.find(L'\0'); zero != std::wstring::npos) text.resize(zero);
        return ToUtf8(text);
    }
    // Narrow text is in the debuggee's ANSI code page; programs writing
    // UTF-8 or plain ASCII come through unchanged.
    std::string text(bytes.begin(), bytes.end());
    if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    return text;
}

}  // namespace

int RunUnderDebugger(const std::wstring& commandLine, const DebugLineSink& sink, DWORD& error) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION pi{};
    std::wstring mutableLine = commandLine;  // CreateProcessW may write into it
    if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                        nullptr, &startup, &pi)) {
        error = GetLastError();
        return -1;
    }
    KernelHandle process(pi.hProcess);
    KernelHandle thread(pi.hThread);

    DWORD exitCode = 0;
    for (bool running = true; running;) {
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, INFINITE)) {
            error = GetLastError();
            return -1;
        }
        DWORD continueStatus = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                // The debugger owns these handles and must close them.
                if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
                break;
            case OUTPUT_DEBUG_STRING_EVENT:
                sink(ReadDebugString(process.get(), event.u.DebugString));
                break;
            case EXCEPTION_DEBUG_EVENT:
                // The initial breakpoint is ours to swallow; every other
                // exception goes back to the program's own handlers.
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    continueStatus = DBG_EXCEPTION_NOT_HANDLED;
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                exitCode = event.u.ExitProcess.dwExitCode;
                running = false;
                break;
            default:
                break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    }
    return int(exitCode);
}
