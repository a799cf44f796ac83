// Tarnwick: a viewer for the event logs of the local computer.
#include <windows.h>

#include "ui/main_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    return RunTarnwick(instance, showCommand);
}
