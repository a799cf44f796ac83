// The developer trace: one line per call to the debugger output,
// "[Thread " + thread id right-aligned in 6 + "] => " + text + "\n".
#pragma once
#include <string>

void DebugLog(const std::wstring& text);
void DebugLogA(const std::string& text);
// Returns once every line written before the call has reached the system.
void FlushDebugLog();

// The composed line for a given thread id (what DebugLog passes to the system).
std::wstring ComposeDebugLine(unsigned long threadId, const std::wstring& text);
std::string ComposeDebugLineA(unsigned long threadId, const std::string& text);
