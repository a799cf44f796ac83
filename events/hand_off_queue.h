// The records taken from a loader and not yet moved to the record store: a
// first-in first-out queue that keeps its storage.  A drain tick brings tens
// of thousands of records at once and takes them all out again; a deque
// would allocate and free a block for every few dozen of them on each tick,
// in bursts that meet the loader's own allocations on the process heap.
#pragma once
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

struct EventRecord;

class HandOffQueue {
public:
    using Record = std::shared_ptr<const EventRecord>;

    bool empty() const noexcept { return head_ == items_.size(); }
    size_t size() const noexcept { return items_.size() - head_; }
    void push_back(const Record& record) { items_.push_back(record); }
    void push_back(Record&& record) { items_.push_back(std::move(record)); }
    Record& front() noexcept { return items_[head_]; }
    void pop_front() noexcept {
        items_[head_].reset();
        if (++head_ == items_.size()) clear();
    }
    // Releases every record still queued; the storage stays for the next tick.
    void clear() noexcept {
        items_.clear();
        head_ = 0;
    }

private:
    std::vector<Record> items_;
    size_t head_ = 0;  // items_[head_] is the front
};
