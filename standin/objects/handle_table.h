// The table behind every EVT_HANDLE the stand-in hands out.
//
// A handle is a slot number plus a generation, so a closed or made-up handle
// is recognised instead of being dereferenced, and a handle of another kind
// is refused (ERROR_INVALID_HANDLE) rather than misread.  Objects are shared
// pointers: a call that is using an object keeps it alive even when another
// thread closes the handle meanwhile.
//
// Parents and children: an event handle returned by EvtNext belongs to its
// query or subscription; closing the parent closes its children too, as
// Windows does, and a parent that is closed (or being closed) takes no new
// children, so an EvtNext that ends after its query was closed hands out
// nothing (AddMany fails).
//
// One lock (a ShortLock) for the whole table, measured: with a table in
// 16 parts, each with its own lock, 64 threads listing at once ran at a
// fifth of the speed with calls over a second, because every thread then
// reached the process heap at the same moment and Wine's heap lock
// collapsed into its waiters' spinning; one lock whose waiters yield keeps
// them queued here instead (516,000-589,000 events a second against
// 94,000-135,000).  It is held for a lookup, a reference count or a slot
// taken or given back, never across an allocation: slots live in
// pages of kPageSlots allocated outside the lock, free slots and each
// parent's children are lists threaded through the slots, and closing a
// parent with many children gives them back in rounds, releasing their
// objects between rounds with the lock dropped.  Pages are given back once
// no handle is open.
//
// Portable (HANDLE is a pointer-sized value off Windows) for the native
// tests.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
using HANDLE = void*;
#endif

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "standin/objects/short_lock.h"

namespace standin {

enum class Kind : std::uint8_t {
    ChannelEnum,
    ChannelConfig,
    Query,
    Event,
    RenderContext,
    Bookmark,
    PublisherMetadata,
    Log,
    Subscription,
    PublisherEnum,
};

class Object {
public:
    explicit Object(Kind kind) : kind_(kind) {}
    virtual ~Object() = default;
    Kind kind() const { return kind_; }
    // Called when the object's handle is closed, before the table lets go
    // of it (another thread may still hold it for a call in progress).
    virtual void OnClose() {}

private:
    Kind kind_;
};

// An object of one kind: its kind known to HandleTable::GetAs.
template <Kind K>
class KindObject : public Object {
public:
    static constexpr Kind kKind = K;
    KindObject() : Object(K) {}
};

class HandleTable {
public:
    static HandleTable& Instance();
    HandleTable() = default;
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // A new handle for `object`, owned by no other handle; null when out of
    // memory or slots.
    HANDLE Add(std::shared_ptr<Object> object);
    // New handles for `objects`, all owned by `parent`, under one lock (the
    // events of one EvtNext batch).  False, with nothing added, when
    // `parent` is not open (closed meanwhile) or no slots can be had.
    bool AddMany(std::vector<std::shared_ptr<Object>>& objects, HANDLE parent, HANDLE* out);
    // The object behind `h` when it is open and of `kind`; null otherwise.
    std::shared_ptr<Object> Get(HANDLE h, Kind kind) const;
    std::shared_ptr<Object> GetAny(HANDLE h) const;
    // Two handles under one lock (a render context and the event rendered):
    // both objects, or false when either is not open or not of its kind.
    bool GetTwo(HANDLE a, Kind ka, std::shared_ptr<Object>& oa, HANDLE b, Kind kb, std::shared_ptr<Object>& ob) const;
    // Closes `h` and every handle it owns.  False when `h` is not open.
    bool Close(HANDLE h);
    // Handles open now.
    std::size_t OpenCount() const { return open_.load(std::memory_order_relaxed); }

    template <class T>
    std::shared_ptr<T> GetAs(HANDLE h) const {
        return std::static_pointer_cast<T>(Get(h, T::kKind));
    }

    static constexpr std::uint32_t kPageSlots = 4096;
    static constexpr std::uint32_t kMaxPages = 256;  // a million handles open at once

private:
    static constexpr std::uint32_t kNone = 0xffffffffu;
    enum class State : std::uint8_t { Free, Open, Closing };
    struct Slot {
        std::uint32_t generation = 0;
        State state = State::Free;
        std::shared_ptr<Object> object;
        std::uint32_t parent = kNone;      // owner's slot
        std::uint32_t firstChild = kNone;  // children, a list through prev/next
        std::uint32_t prev = kNone, next = kNone;  // siblings; `next` also links free slots
    };

    Slot& At(std::uint32_t index) const { return pages_[index / kPageSlots][index % kPageSlots]; }
    // The open slot of handle value `value`, or null.
    Slot* Find(std::uint64_t value) const;
    // A free slot's index, kNone when every page is full (then the caller
    // adds a page outside the lock and tries again).
    std::uint32_t TakeSlotLocked();
    std::uint64_t OpenSlotLocked(std::uint32_t index, std::shared_ptr<Object> object, std::uint32_t parent);
    // Empties slot `index`, unlinks it from its parent and gives it back;
    // returns its object, to be released once the lock is dropped.
    std::shared_ptr<Object> FreeSlotLocked(std::uint32_t index);
    // Makes room for `n` more slots (pages allocated outside the lock).
    bool Reserve(std::size_t n);
    void ReleasePagesIfIdle();

    mutable ShortLock lock_;
    Slot* pages_[kMaxPages] = {};
    std::uint32_t pageCount_ = 0;
    std::uint32_t freeHead_ = kNone;
    std::uint32_t freeCount_ = 0;
    std::uint32_t nextGeneration_ = 1;  // every handle a generation of its own
    // Changed only under the lock (a plain load and store, no locked
    // instruction: every event handle opens and closes once); read without
    // it by OpenCount.
    std::atomic<std::size_t> open_{0};
};

}  // namespace standin
