// The selected event's description, below the list.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <string>

void ShowSelectedEventDetails(const NMLISTVIEW& change);
void SetDetailsText(const std::wstring& text);
