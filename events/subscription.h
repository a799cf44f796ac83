// New-event notice: each worker's subscription sets a Win32 event when new
// matching events arrive; a timer tests it for the shown channel.
#pragma once
#include <windows.h>

#include <string>

struct ChannelWorker;

// Renews the worker's subscription for its node's channel and query.
void SubscribeToNewEvents(ChannelWorker& worker);
// Timer NewEventsTimer and the end of StartLoad.
void CheckNewEvents();
