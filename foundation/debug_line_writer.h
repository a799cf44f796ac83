// Hands composed debug lines to the system's debugger output, one call per
// line (OutputDebugStringW for wide lines, OutputDebugStringA for narrow
// ones), in the order they were posted.
//
// With a debugger attached the caller makes the call itself, so the debugger
// sees each line when and where it is written.  Without one, the system
// looks for an output monitor on every line (under Wine a wineserver round
// trip per line, several microseconds, much more on a busy machine), so the
// call is made by a writer thread of its own and the caller only queues the
// line: the loaders, which write two lines per batch, do not wait for it.
// While lines keep coming the writer takes them every 5 ms without being
// woken, so a line reaches the system at most that much later.  The writer
// looks for an output monitor once per batch of lines it takes; when none
// listens, it takes its own lines back as handled once the system has raised
// them (after any debugger and every other handler), so that the system does
// not look again for each line.  The queue is
// bounded (a caller waits for room, as it would wait for the call), and every
// queued line is handed over before the process exits.
#pragma once
#include <string>

void PostDebugLine(std::wstring line);
void PostDebugLine(std::string line);

// Returns once every line posted before the call has been handed to the
// system (at once when none waits).
void FlushDebugLines();
