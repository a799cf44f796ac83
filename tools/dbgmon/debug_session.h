// Runs one program under the debugger API and hands each debugger-output line
// to a callback, until the program exits.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

// Text of one OUTPUT_DEBUG_STRING_EVENT, as UTF-8, exactly as the program
// passed it (its own line feed included).
using DebugLineSink = std::function<void(const std::string& line)>;

// Starts commandLine with DEBUG_ONLY_THIS_PROCESS and runs the debug loop.
// Returns the program's exit code, or sets error (a Win32 code) and returns
// -1 when it could not be started.
int RunUnderDebugger(const std::wstring& commandLine, const DebugLineSink& sink, DWORD& error);
