// The query text a caller passes to EvtQuery or EvtSubscribe: either an
// XPath for the given channel or a structured QueryList
// (Query / Select / Suppress), compiled into per-channel filters.
//
// An event of channel C is in the result when, for some Query element, one
// of its Selects on C matches and none of its Suppresses on C does.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "standin/query/event_filter.h"

namespace standin {

struct ChannelSelection {
    struct Group {
        std::vector<std::shared_ptr<const EventFilter>> selects;
        std::vector<std::shared_ptr<const EventFilter>> suppresses;
        std::uint32_t queryId = 0;  // the Id of its Query element
    };
    std::wstring channel;          // as written in the query
    std::vector<Group> groups;     // one per Query element naming the channel
    bool matchesAll = false;       // some Select is "*" with no Suppress in its group
    std::uint32_t allQueryId = 0;  // then: the Id of the first such Query
    // The same for every query compiled from the same text and path: what
    // it made of a chunk's records may serve them all (shared_verdicts.h).
    // Empty for a query whose outcome depends on when it is evaluated
    // (timediff()).
    std::wstring shareKey;

    // Whether the event is in the result; *queryId: the Id of the first
    // Query element that selects it (allQueryId when every event is).
    bool Matches(const EventFacts& ev, std::uint32_t* queryId = nullptr) const;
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
