// The selected event's description, below the list.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <string>

void ShowSelectedEventDetails(const NMLISTVIEW& change);
void SetDetailsText(const std::wstring& text);

// The allRecords index of the record whose description the pane shows, or -1
// when it shows anything else (nothing, a load error).
int64_t DescribedRecord();
