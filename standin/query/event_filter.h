// The XPath subset the Event Log accepts in queries, compiled once and
// evaluated against each event.
//
// Accepted: selectors that start with "*" or "Event"; child and attribute
// steps (names or "*"); predicates with and, or, not(), parentheses, = != <
// <= > >=, band(a, n) and timediff(t); numeric [n] positions.  Anything
// else is refused when the query is compiled (ERROR_EVT_INVALID_QUERY), so a
// query is never silently widened to "every event".
//
// An event is seen as Windows renders it: System (Provider@Name,
// EventID@Qualifiers, Level, Task, Opcode, Keywords, TimeCreated@SystemTime,
// EventRecordID, Correlation, Execution@ProcessID@ThreadID, Channel,
// Computer, Security@UserID), EventData/Data (@Name) and UserData/*/*.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "evtx/record.h"
#include "evtx/values.h"

namespace standin {

// What the filter can see of one event.  Data items are fetched only when a
// filter looks at EventData or UserData.
struct EventFacts {
    const evtx::SystemValues* system = nullptr;
    std::function<const std::vector<evtx::DataItem>*()> data;
};

struct FilterNode;

// The most terms (comparisons, tests, positions) one filter may have, and
// all the filters of one query together.
constexpr std::size_t kMaxFilterTerms = 256;
constexpr std::size_t kMaxQueryTerms = 2048;

class EventFilter {
public:
    // Compiles `xpath`; returns null and fills *error (a description) when it
    // is not in the accepted subset.  "*" and the empty text match all.
    static std::unique_ptr<EventFilter> Compile(std::wstring_view xpath, std::string* error);
    ~EventFilter();

    bool Matches(const EventFacts& event) const;
    bool MatchesAll() const { return root_ == nullptr; }
    std::size_t Terms() const { return terms_; }

private:
    EventFilter() = default;
    std::unique_ptr<FilterNode> root_;
    bool usesNow_ = false;
    std::size_t terms_ = 0;
};

}  // namespace standin
