// dbgmon [-t] program.exe [arguments...]
// Starts the program as its debugger and prints each of its debugger-output
// lines to standard output as it arrives; exits with the program's exit code.
// -t puts the milliseconds since the start in front of each line, for
// seeing how long the program's steps take.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "tools/dbgmon/debug_session.h"

namespace {

// Re-quotes one argument for a Windows command line.
std::wstring Quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int first = 1;
    const bool timestamps = argc > 1 && std::wstring(argv[1]) == L"-t";
    if (timestamps) ++first;
    if (argc <= first) {
        std::fputs("usage: dbgmon [-t] program.exe [arguments...]\n", stderr);
        return 2;
    }
    // Binary output: the lines are printed byte for byte, without CR added.
    _setmode(_fileno(stdout), _O_BINARY);
    std::wstring commandLine;
    for (int i = first; i < argc; ++i) commandLine += (i > first ? L" " : L"") + Quote(argv[i]);
    const ULONGLONG start = GetTickCount64();

    DWORD error = 0;
    const int rc = RunUnderDebugger(
        commandLine,
        [&](const std::string& line) {
            if (timestamps) std::fprintf(stdout, "%8llu ", GetTickCount64() - start);
            std::fwrite(line.data(), 1, line.size(), stdout);
            if (line.empty() || line.back() != '\n') std::fputc('\n', stdout);
            std::fflush(stdout);  // a developer watches the lines live
        },
        error);
    if (rc == -1 && error != 0) {
        std::fprintf(stderr, "dbgmon: cannot run the program (error %lu)\n", error);
        return 1;
    }
    return rc;
}
