// The objects behind the simpler handle kinds.
#pragma once

#include <windows.h>
#include <winevt.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "evtx/values.h"
#include "standin/catalog/channel_catalog.h"
#include "standin/objects/handle_table.h"
#include "standin/log/chunk_run.h"

namespace standin {

// Where events come from: a channel (name as the system spells it) or a log
// file given by path.
struct LogSource {
    std::wstring channel;   // empty for a file query
    std::wstring path;      // the file read
    bool direct = false;    // an Analytic or Debug channel
};

// One event handed out by EvtNext.  It keeps the run of chunks it was read from,
// so it stays renderable after the log changes.
class EventObject : public Object {
public:
    static constexpr Kind kKind = Kind::Event;
    EventObject() : Object(kKind) {}
    std::shared_ptr<const ChunkRun> run;
    std::shared_ptr<const LogSource> source;
    std::uint32_t recordIndex = 0;
    std::uint32_t queryId = 0;                  // index of the Query element it matched
    std::optional<evtx::SystemValues> system;   // kept when a filter already read it

    const evtx::RecordRef& record() const { return run->records()[recordIndex]; }
};

class BookmarkObject : public Object {
public:
    static constexpr Kind kKind = Kind::Bookmark;
    BookmarkObject() : Object(kKind) {}
    struct Entry {
        std::wstring channel;
        std::uint64_t recordId = 0;
    };
    mutable std::mutex lock;
    std::vector<Entry> entries;
    int current = -1;  // index of the IsCurrent entry
};

class RenderContextObject : public Object {
public:
    static constexpr Kind kKind = Kind::RenderContext;
    RenderContextObject() : Object(kKind) {}
    DWORD flags = 0;                     // EVT_RENDER_CONTEXT_FLAGS
    std::vector<std::wstring> paths;     // EvtRenderContextValues
};

// Names handed out one at a time (channel paths, publisher ids); see NextName.
template <Kind K>
class NameEnumObject : public Object {
public:
    static constexpr Kind kKind = K;
    NameEnumObject() : Object(kKind) {}
    std::mutex lock;
    std::vector<std::wstring> names;
    std::size_t next = 0;
};

using ChannelEnumObject = NameEnumObject<Kind::ChannelEnum>;
using PublisherEnumObject = NameEnumObject<Kind::PublisherEnum>;

class ChannelConfigObject : public Object {
public:
    static constexpr Kind kKind = Kind::ChannelConfig;
    ChannelConfigObject() : Object(kKind) {}
    ChannelInfo info;
};

class LogObject : public Object {
public:
    static constexpr Kind kKind = Kind::Log;
    LogObject() : Object(kKind) {}
    LogSource source;
    bool isChannel = true;
};

class PublisherObject : public Object {
public:
    static constexpr Kind kKind = Kind::PublisherMetadata;
    PublisherObject() : Object(kKind) {}
    std::wstring name;
    std::vector<std::wstring> messageFiles;    // expanded
    std::vector<std::wstring> parameterFiles;  // expanded
};

}  // namespace standin
