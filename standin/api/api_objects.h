// The objects behind the simpler handle kinds (render contexts, name
// enumerations, channel configurations, logs, publishers); events are in
// log/event_object.h, bookmarks in query/bookmark_xml.h.
#pragma once

#include <windows.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "standin/catalog/channel_catalog.h"
#include "standin/catalog/log_sources.h"
#include "standin/objects/handle_table.h"

namespace standin {

class RenderContextObject : public KindObject<Kind::RenderContext> {
public:
    DWORD flags = 0;                     // EVT_RENDER_CONTEXT_FLAGS
    std::vector<std::wstring> paths;     // EvtRenderContextValues
};

// Names handed out one at a time (channel paths, publisher ids); see NextName.
template <Kind K>
class NameEnumObject : public KindObject<K> {
public:
    std::mutex lock;
    std::vector<std::wstring> names;
    std::size_t next = 0;
};

using ChannelEnumObject = NameEnumObject<Kind::ChannelEnum>;
using PublisherEnumObject = NameEnumObject<Kind::PublisherEnum>;

class ChannelConfigObject : public KindObject<Kind::ChannelConfig> {
public:
    ChannelInfo info;
};

class LogObject : public KindObject<Kind::Log> {
public:
    LogSource source;
    bool isChannel = true;
};

class PublisherObject : public KindObject<Kind::PublisherMetadata> {
public:
    std::wstring name;
    std::vector<std::wstring> messageFiles;    // expanded
    std::vector<std::wstring> parameterFiles;  // expanded
};

}  // namespace standin
