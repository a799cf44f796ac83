// Showing the built channel tree in the tree-view control.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstdint>

#include "channels/channels_tree.h"

// Image-list index of a node kind, -1 for any flags value that is not one of
// the eight kinds the enumeration makes.
int ImageIndexForFlags(uint32_t flags);

// WM_USER+1: fills the tree view once from the finished tree.
LRESULT OnTreeBuilt(HWND mainWindow);

// Inserts v and everything below it, siblings sorted by display name (code
// unit order).  A node that fails validation is logged and left out together
// with its subtree; its siblings are still inserted.
void InsertSubtree(HWND treeView, const ChannelsTree& tree, VertexDescriptor v, HTREEITEM parent);
