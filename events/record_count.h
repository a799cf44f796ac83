// The channel's total record count, read on a thread of its own.
#pragma once
#include <windows.h>

#include <memory>

struct EventNode;

// Shows the cached count of the node, or 0 while a count thread reads it.
void ShowOrStartRecordCount(HWND mainWindow, const std::shared_ptr<EventNode>& node);
// The count thread body: posts WM_RECORD_COUNT with the total.
void CountRecords(HWND mainWindow, std::shared_ptr<EventNode> node);
// WM_COUNT_THREAD_ENDED on the main window: joins the count thread that
// posted it and removes it from countThreads.
void OnCountThreadEnded(WPARAM token);
// WM_RECORD_COUNT on the main window.
void OnRecordCount(HWND mainWindow, WPARAM count, LPARAM nodeAddress);
// Before a load runs to the end of the channel: room in the node's records
// and in the user-interface record store for every record the cached count
// names, so that neither grows by copying a million entries again and again
// on the loader's and the drain's time.  Nothing when no count is cached yet.
void ReserveForWholeChannel(EventNode& node);
