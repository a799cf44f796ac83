// dbgmon program.exe [arguments...]
// Starts the program as its debugger and prints each of its debugger-output
// lines to standard output as it arrives; exits with the program's exit code.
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
    if (argc < 2) {
        std::fputs("usage: dbgmon program.exe [arguments...]\n", stderr);
        return 2;
    }
    // Binary output: the lines are printed byte for byte, without CR added.
    _setmode(_fileno(stdout), _O_BINARY);
    std::wstring commandLine;
    for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? L" " : L"") + Quote(argv[i]);

    DWORD error = 0;
    const int rc = RunUnderDebugger(
        commandLine,
        [](const std::string& line) {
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
