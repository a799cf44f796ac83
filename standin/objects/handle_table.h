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
// Windows does.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "standin/objects/spin_lock.h"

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

class HandleTable {
public:
    static HandleTable& Instance();

    // A new handle for `object`; `parent` (may be null) owns it.
    HANDLE Add(std::shared_ptr<Object> object, HANDLE parent = nullptr);
    // The object behind `h` when it is open and of `kind`; null otherwise.
    std::shared_ptr<Object> Get(HANDLE h, Kind kind) const;
    std::shared_ptr<Object> GetAny(HANDLE h) const;
    // New handles for `objects`, all owned by `parent`, under one lock (the
    // events of one EvtNext batch).
    void AddMany(std::vector<std::shared_ptr<Object>>& objects, HANDLE parent, HANDLE* out);
    // Closes `h` and every handle it owns.  False when `h` is not open.
    bool Close(HANDLE h);

    template <class T>
    std::shared_ptr<T> GetAs(HANDLE h) const {
        return std::static_pointer_cast<T>(Get(h, T::kKind));
    }

private:
    struct Slot {
        std::uint32_t generation = 1;
        bool used = false;
        std::shared_ptr<Object> object;
        std::uint64_t parent = 0;              // handle value of the owner, 0 = none
        std::vector<std::uint64_t> children;   // handle values; closed ones are skipped
        std::uint32_t liveChildren = 0;
    };

    Slot* Find(std::uint64_t value) const;
    std::uint64_t AddLocked(std::shared_ptr<Object> object, std::uint64_t parent);
    void CloseLocked(std::uint64_t value, std::vector<std::shared_ptr<Object>>& released);
    // Empties slot `s` (handle `value`), gives its number back and tells its
    // parent; returns the object, to be released once the lock is dropped.
    std::shared_ptr<Object> FreeLocked(std::uint64_t value, Slot& s);

    mutable SpinLock lock_;
    mutable std::vector<Slot> slots_;
    std::vector<std::uint32_t> freeSlots_;
};

}  // namespace standin
