// What the user is told when a channel's load ends with a Win32 error.
#pragma once
#include <windows.h>

#include <string>

// The reason for a load error: a fixed text for the errors a user meets
// (access denied, log cleared, log missing, enabled analytic log), else the
// system's message followed by " (error N)".
std::wstring LoadErrorReason(DWORD error);
