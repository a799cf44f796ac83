#include "standin/objects/handle_table.h"

namespace standin {
namespace {

// Handle value: generation in the high 32 bits, slot index + 1 in the low
// ones; never 0 and never INVALID_HANDLE_VALUE.
std::uint64_t MakeValue(std::uint32_t index, std::uint32_t generation) {
    return (std::uint64_t(generation) << 32) | (std::uint64_t(index) + 1);
}

// Every section is short (a lookup and a reference count, or a slot
// taken or given back), so readers take the lock as writers do.
class ExclusiveLock {
public:
    explicit ExclusiveLock(SpinLock& l) : l_(l) { l_.lock(); }
    ~ExclusiveLock() { l_.unlock(); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    SpinLock& l_;
};

}  // namespace

HandleTable& HandleTable::Instance() {
    static HandleTable table;
    return table;
}

HandleTable::Slot* HandleTable::Find(std::uint64_t value) const {
    std::uint64_t low = value & 0xffffffffu;
    std::uint32_t generation = std::uint32_t(value >> 32);
    if (low == 0 || low > slots_.size()) return nullptr;
    Slot& s = slots_[low - 1];
    if (!s.used || s.generation != generation) return nullptr;
    return &s;
}

std::uint64_t HandleTable::AddLocked(std::shared_ptr<Object> object, std::uint64_t pv) {
    std::uint32_t index;
    if (!freeSlots_.empty()) {
        index = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        index = std::uint32_t(slots_.size());
        slots_.emplace_back();
    }
    Slot& s = slots_[index];
    s.used = true;
    s.object = std::move(object);
    s.parent = 0;
    std::uint64_t value = MakeValue(index, s.generation);
    if (pv) {
        if (Slot* p = Find(pv)) {
            // Keep the child list short for long-lived queries: drop the
            // entries of children closed meanwhile once they dominate.
            if (p->children.size() > 2 * std::size_t(p->liveChildren) + 256) {
                std::vector<std::uint64_t> alive;
                alive.reserve(p->liveChildren + 1);
                for (std::uint64_t c : p->children) {
                    Slot* cs = Find(c);
                    if (cs && cs->parent == pv) alive.push_back(c);
                }
                p->children.swap(alive);
            }
            p->children.push_back(value);
            ++p->liveChildren;
            slots_[index].parent = pv;
        }
    }
    return value;
}

HANDLE HandleTable::Add(std::shared_ptr<Object> object, HANDLE parent) {
    ExclusiveLock guard(lock_);
    return reinterpret_cast<HANDLE>(AddLocked(std::move(object), reinterpret_cast<std::uint64_t>(parent)));
}

void HandleTable::AddMany(std::vector<std::shared_ptr<Object>>& objects, HANDLE parent, HANDLE* out) {
    ExclusiveLock guard(lock_);
    std::uint64_t pv = reinterpret_cast<std::uint64_t>(parent);
    for (std::size_t i = 0; i < objects.size(); ++i)
        out[i] = reinterpret_cast<HANDLE>(AddLocked(std::move(objects[i]), pv));
}

std::shared_ptr<Object> HandleTable::Get(HANDLE h, Kind kind) const {
    ExclusiveLock guard(lock_);
    Slot* s = Find(reinterpret_cast<std::uint64_t>(h));
    if (!s || s->object->kind() != kind) return nullptr;
    return s->object;
}

std::shared_ptr<Object> HandleTable::GetAny(HANDLE h) const {
    ExclusiveLock guard(lock_);
    Slot* s = Find(reinterpret_cast<std::uint64_t>(h));
    return s ? s->object : nullptr;
}

std::shared_ptr<Object> HandleTable::FreeLocked(std::uint64_t value, Slot& s) {
    std::shared_ptr<Object> object = std::move(s.object);
    const std::uint64_t parent = s.parent;
    s.used = false;
    s.liveChildren = 0;
    s.parent = 0;
    if (++s.generation == 0) s.generation = 1;
    freeSlots_.push_back(std::uint32_t((value & 0xffffffffu) - 1));
    if (parent) {
        if (Slot* p = Find(parent); p && p->liveChildren > 0) --p->liveChildren;
    }
    return object;
}

void HandleTable::CloseLocked(std::uint64_t value, std::vector<std::shared_ptr<Object>>& released) {
    Slot* s = Find(value);
    if (!s) return;
    std::vector<std::uint64_t> children;
    children.swap(s->children);
    released.push_back(FreeLocked(value, *s));
    for (std::uint64_t c : children) {
        Slot* cs = Find(c);
        if (cs && cs->parent == value) {
            cs->parent = 0;  // the parent is going away; don't touch it again
            CloseLocked(c, released);
        }
    }
}

bool HandleTable::Close(HANDLE h) {
    // Objects are released after the lock is dropped: their destructors may
    // take other locks (a subscription stops its watcher).
    std::shared_ptr<Object> single;
    std::vector<std::shared_ptr<Object>> released;
    {
        ExclusiveLock guard(lock_);
        std::uint64_t value = reinterpret_cast<std::uint64_t>(h);
        Slot* s = Find(value);
        if (!s) return false;
        if (s->children.empty()) {
            // The common case (an event handle): no list to build.
            single = FreeLocked(value, *s);
        } else {
            CloseLocked(value, released);
        }
    }
    if (single) single->OnClose();
    for (auto& o : released)
        if (o) o->OnClose();
    single.reset();
    released.clear();
    return true;
}

}  // namespace standin
