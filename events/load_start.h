// Pointing the user interface at a channel, and restarting a channel's load.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

struct EventNode;

// Shows the node: empties the record store, starts its worker once, reads its
// sources, and makes sure the drain timer runs.
void StartLoad(HWND mainWindow, const std::shared_ptr<EventNode>& node, bool keepFilterText);
// Stops the channel's worker and lets go of what it loaded, its records
// included: the next StartLoad loads it afresh.
void UnloadChannel(EventNode& node);
// Stops the channel's worker, resets its load state, stores the new query and
// calls StartLoad.
void ReloadChannel(HWND mainWindow, const std::shared_ptr<EventNode>& node, const std::wstring& query,
                   bool keepFilterText);
