// A few shared objects the process keeps by key (the runs of chunks read
// last, the message files loaded): N places looked through in full (16 are
// fewer than a map's nodes to visit), under an SRW lock that is a leaf.
// Nothing is allocated or freed while it is held: keys are made by the
// caller before, and what a place held before is released after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "standin/objects/srw_lock.h"

namespace standin {

template <typename Key, typename T, std::size_t N>
class KeptObjects {
public:
    // The object kept for a key equal to `probe` (any type a Key compares
    // with), marked as used now; null when there is none.
    template <typename Probe>
    std::shared_ptr<const T> Find(const Probe& probe) {
        std::lock_guard<SrwLock> g(lock_);
        Place* p = FindLocked(probe);
        if (!p) return nullptr;
        p->used = ++clock_;
        return p->value;
    }

    // Keeps `value` for `key`: in place of what the key held (a newer
    // object of the same key), else in a free place, else in place of the
    // least recently used.
    void Keep(Key key, std::shared_ptr<const T> value) {
        std::lock_guard<SrwLock> g(lock_);
        Place* place = FindLocked(key);
        if (!place) {
            place = FreeOrOldestLocked();
            std::swap(place->key, key);  // the old key goes with `key`, after the lock
        }
        place->value.swap(value);  // the old object goes with `value`, after the lock
        place->used = ++clock_;
    }

    // The object already kept for `key` (another caller's, kept first), or
    // `value`, kept when a place is free; never in place of another.
    std::shared_ptr<const T> KeepFirst(Key key, std::shared_ptr<const T> value) {
        std::lock_guard<SrwLock> g(lock_);
        if (Place* p = FindLocked(key)) {
            p->used = ++clock_;
            return p->value;
        }
        for (Place& p : places_) {
            if (p.value) continue;
            std::swap(p.key, key);
            p.value = value;
            p.used = ++clock_;
            break;
        }
        return value;
    }

    // Lets go of every object kept (released after the lock).
    void Clear() {
        Place old[N];
        std::lock_guard<SrwLock> g(lock_);
        for (std::size_t i = 0; i < N; ++i) {
            std::swap(old[i].key, places_[i].key);
            old[i].value.swap(places_[i].value);
        }
    }

private:
    struct Place {
        Key key{};
        std::shared_ptr<const T> value;
        std::uint64_t used = 0;  // when last taken or kept (a counter)
    };

    template <typename Probe>
    Place* FindLocked(const Probe& probe) {
        for (Place& p : places_)
            if (p.value && p.key == probe) return &p;
        return nullptr;
    }

    Place* FreeOrOldestLocked() {
        Place* place = &places_[0];
        for (Place& p : places_) {
            if (!p.value) return &p;
            if (p.used < place->used) place = &p;
        }
        return place;
    }

    SrwLock lock_;
    Place places_[N];
    std::uint64_t clock_ = 0;
};

}  // namespace standin
