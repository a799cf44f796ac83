// The main window: its class, creation, message loop and window procedure.
// The entry point and the GUI tests use the same functions, so tests drive
// the real window.
#pragma once
#include <windows.h>

// Common controls with the date-time picker and cool bar classes.
bool InitCommonControlsForApp();
// Loads the title and class name (strings 103 and 109) and registers the
// main window class (icon 2, menu 109).
void RegisterMainWindowClass(HINSTANCE instance);
// Creates the main window (WM_CREATE runs inside); null on failure.
HWND CreateMainWindow(HINSTANCE instance);
// Accelerator table 109.
HACCEL LoadMainAccelerators(HINSTANCE instance);
// Runs the message loop until WM_QUIT; returns its exit code.  Accelerators
// are translated against the main window, so F5 and Alt+? work whichever
// child has the focus.
int RunMessageLoop(HWND mainWindow, HACCEL accelerators);
// The entry point's whole sequence; returns the exit code (0 when start-up fails).
int RunTarnwick(HINSTANCE instance, int showCommand);

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
