// Enumerates the computer's log channels into the channel tree, on the
// tree-building thread.
#pragma once
#include <windows.h>
#include <winevt.h>

#include <cstdint>
#include <string>
#include <vector>

class ChannelsTree;

class EventWrapper {
public:
    // 0 when the enumeration ran to its end, 1 when it could not be opened.
    int32_t BuildChannlesTree(ChannelsTree& tree);
};

// The tree-building thread body: builds the tree, then posts WM_TREE_BUILT.
void RunTreeBuilder(HWND mainWindow);
