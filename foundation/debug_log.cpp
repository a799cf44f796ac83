#include "foundation/debug_log.h"

#include <windows.h>

#include <iomanip>
#include <locale>
#include <sstream>

namespace {

template <typename Char>
std::basic_string<Char> Compose(unsigned long threadId, const std::basic_string<Char>& text) {
    // A fresh stream per line: no state is shared between threads.
    std::basic_ostringstream<Char> out;
    out.imbue(std::locale::classic());
    const Char prefix[] = {'[', 'T', 'h', 'r', 'e', 'a', 'd', ' ', 0};
    const Char arrow[] = {']', ' ', '=', '>', ' ', 0};
    out << prefix << std::setw(6) << threadId << arrow << text << Char('\n');
    return out.str();
}

}  // namespace

std::wstring ComposeDebugLine(unsigned long threadId, const std::wstring& text) { return Compose(threadId, text); }

std::string ComposeDebugLineA(unsigned long threadId, const std::string& text) { return Compose(threadId, text); }

void DebugLog(const std::wstring& text) {
    OutputDebugStringW(ComposeDebugLine(GetCurrentThreadId(), text).c_str());
}

void DebugLogA(const std::string& text) {
    OutputDebugStringA(ComposeDebugLineA(GetCurrentThreadId(), text).c_str());
}
