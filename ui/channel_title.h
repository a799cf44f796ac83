// The header pane's title: the shown channel's name and a summary of the
// filters that narrow it.
#pragma once

struct EventNode;

// Sets the header pane's title for the node (its name and filter summary).
void UpdateChannelTitle(const EventNode& node);
