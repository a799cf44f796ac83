// Event source names registered for a channel under the EventLog service key.
#pragma once

struct EventNode;
struct ChannelSources;

// Adds the sub-key names of HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<path>
// to sources.knownSources, once per run; a key that cannot be opened counts
// as read (the channel then lists the sources seen in its records only).
void ScanRegistrySources(const EventNode& node, ChannelSources& sources);
