// Counters of the header pane, the status bar's message part, and how counts
// are formatted.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

struct MainWindowState;

// Decimal, always grouped by threes, with the user's own thousands separator;
// the plain digits when the locale cannot be read or formatting fails.
std::wstring FormatCount(uint64_t count);
// List row count (LVM_SETITEMCOUNT, LVSICF_NOSCROLL) and the "Loaded: " value.
void SetVisibleCount(size_t rows);
// The " Total: " / " In log: " value.
void SetTotalCount(uint64_t count);
// Status bar part 1 (part 0 holds the computer name).
void SetStatusText(const std::wstring& text);
// What status bar part 1 shows now.
std::wstring CurrentStatusText();

// Creates the status bar with its two parts and the computer name in part 0.
void CreateStatusBar(MainWindowState& state, HWND mainWindow, HINSTANCE instance);
