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
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evtx/file.h"
#include "evtx/record.h"
#include "evtx/values.h"

namespace standin {

// The Data items of one event, EventData's then UserData's in document
// order, seen where an evtx::EventDataReader keeps them: nothing is copied.
// Item i is the i-th of the two lists together; its name, element and text
// are Name(i), Element(i) and Value(i) (a reader that read with
// ReadDeferred works a text out when it is asked for).
class DataItemsView {
public:
    DataItemsView() = default;
    explicit DataItemsView(evtx::EventDataReader& reader)
        : eventData_(reader.EventDataItems()), userData_(reader.UserDataItems()), reader_(&reader) {}

    std::size_t size() const { return eventData_.size() + userData_.size(); }
    std::size_t EventDataCount() const { return eventData_.size(); }
    // Section and hasName of item i.
    const evtx::DataItem& operator[](std::size_t i) const {
        return i < eventData_.size() ? eventData_[i] : userData_[i - eventData_.size()];
    }
    std::u16string_view Name(std::size_t i) const { return reader_->NameOf(i); }
    std::u16string_view Element(std::size_t i) const { return reader_->ElementOf(i); }
    const std::u16string& Value(std::size_t i) const { return reader_->ValueText(i); }

private:
    std::span<const evtx::DataItem> eventData_, userData_;
    evtx::EventDataReader* reader_ = nullptr;
};

// What the filter can see of one event, each part read when the filter
// first looks at it: a filter on event data alone never reads the system
// values, one on the system values never the Data items.
class EventFacts {
public:
    virtual const evtx::SystemValues& System() const = 0;
    virtual const DataItemsView& Data() const = 0;

protected:
    ~EventFacts() = default;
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
