// The user-interface fonts.
#pragma once
#include <windows.h>

// "Segoe UI", 12-pixel character height, normal weight, ClearType.  Made on
// first use and kept for the life of the process (many controls share it).
HFONT UiFont();
// The same description in bold (weight 700); the caller owns and deletes it.
HFONT CreateBoldUiFont();
