// Enumerates the computer's log channels into the channel tree, on the
// tree-building thread.
#pragma once
#include <windows.h>
#include <winevt.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ChannelsTree;
struct EventAPIContext;

class EventWrapper {
public:
    // 0 when the enumeration ran to its end, 1 when it could not be opened.
    int32_t BuildChannlesTree(ChannelsTree& tree);
};

// The tree-building thread body: builds the context's tree, then posts
// WM_TREE_BUILT to the main window (always, whatever the result).
void RunTreeBuilder(HWND mainWindow, std::shared_ptr<EventAPIContext> context);

// Reads the channel's owning publisher (empty when it has none) and its type.
// Returns 0 or the Windows error that stopped the reading; when the publisher
// cannot be read, type is left as it was.
DWORD ReadChannelConfig(EVT_HANDLE config, std::wstring& publisher, uint32_t& type);

// Splits a publisher name at its first two "-": A-B-C-D gives A, B, C-D.
// Returns the number of parts (at most 3).
size_t SplitPublisherName(const std::wstring& publisher, std::vector<std::wstring>& parts);

// The node flags for a channel type: 0..3 give the four channel kinds, any
// other value gives the bare Channel bit, which the tree view refuses.
uint32_t ChannelFlagsForType(uint32_t type);
