// The query text a caller passes to EvtQuery or EvtSubscribe: either an
// XPath for the given channel or a structured QueryList
// (Query / Select / Suppress), compiled into per-channel filters.
//
// An event of channel C is in the result when, for some Query element, one
// of its Selects on C matches and none of its Suppresses on C does.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "standin/query/event_filter.h"

namespace standin {

struct ChannelSelection {
    struct Group {
        std::vector<std::shared_ptr<const EventFilter>> selects;
        std::vector<std::shared_ptr<const EventFilter>> suppresses;
    };
    std::wstring channel;          // as written in the query
    std::vector<Group> groups;     // one per Query element naming the channel
    bool matchesAll = false;       // some Select is "*" with no Suppress in its group

    bool Matches(const EventFacts& ev) const;
};

struct CompiledQuery {
    std::vector<ChannelSelection> channels;  // in order of first mention
};

// Compiles `query` (null or "*" selects everything) for `path` (may be null
// when the query is a QueryList naming its paths).  Returns 0 or the error
// Windows gives: ERROR_EVT_INVALID_QUERY for a query outside the accepted
// language or an unusable QueryList.
DWORD CompileQuery(const wchar_t* path, const wchar_t* query, CompiledQuery& out, std::string* why);

}  // namespace standin
