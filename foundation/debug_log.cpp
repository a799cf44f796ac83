#include "foundation/debug_log.h"

#include <windows.h>

#include <iomanip>
#include <locale>
#include <sstream>

#include "foundation/debug_line_writer.h"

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

// One call of the system per line, made by the line writer (on its own thread
// unless a debugger is attached; see debug_line_writer.h).
void DebugLog(const std::wstring& text) { PostDebugLine(ComposeDebugLine(GetCurrentThreadId(), text)); }

void DebugLogA(const std::string& text) { PostDebugLine(ComposeDebugLineA(GetCurrentThreadId(), text)); }

void FlushDebugLog() { FlushDebugLines(); }
