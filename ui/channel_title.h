// The header pane's title: the shown channel's name and a summary of the
// filters that narrow it.
#pragma once
#include <windows.h>

#include <string>

struct EventNode;

// Sets the header pane's title for the node (its name and filter summary).
void UpdateChannelTitle(const EventNode& node);

// The title as drawn in a room `width` pixels wide with the font selected
// into dc: whole when it fits, else the name shortened with an ellipsis
// before its filter summary; empty when not even an ellipsis fits.
std::wstring FitChannelTitle(HDC dc, const std::wstring& title, int width);
