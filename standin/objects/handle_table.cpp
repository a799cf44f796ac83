#include "standin/objects/handle_table.h"

#include <new>

namespace standin {
namespace {

// Handle value: generation in the high 32 bits, the slot index plus 1 in
// the low ones: never 0 and never INVALID_HANDLE_VALUE.
std::uint64_t MakeValue(std::uint32_t index, std::uint32_t generation) {
    return (std::uint64_t(generation) << 32) | (std::uint64_t(index) + 1);
}

// The slot index of a handle value (0xffffffff for a low part of 0).
std::uint32_t IndexOf(std::uint64_t value) { return std::uint32_t((value & 0xffffffffu) - 1); }

std::uint64_t ValueOf(HANDLE h) { return reinterpret_cast<std::uint64_t>(h); }

// Children given back per round while a parent closes: their objects are
// released between rounds, with the lock dropped.
constexpr std::size_t kCloseRound = 64;

}  // namespace

HandleTable& HandleTable::Instance() {
    // Never destroyed with handles open: at process exit the threads that
    // held its objects' locks are gone (see ~HandleTable).
    static HandleTable table;
    return table;
}

HandleTable::~HandleTable() {
    // Objects of handles still open when the DLL goes (the process ending)
    // are left alone: releasing them could wait on a lock that a thread
    // ended by the exit held.  Once no handle is open the pages are gone
    // already.
}

HandleTable::Slot* HandleTable::Find(std::uint64_t value) const {
    const std::uint32_t generation = std::uint32_t(value >> 32);
    const std::uint32_t index = IndexOf(value);
    if (index >= pageCount_ * kPageSlots) return nullptr;
    Slot& s = At(index);
    if (s.state != State::Open || s.generation != generation) return nullptr;
    return &s;
}

std::uint32_t HandleTable::TakeSlotLocked() {
    std::uint32_t index = freeHead_;
    if (index == kNone) return kNone;
    freeHead_ = At(index).next;
    --freeCount_;
    return index;
}

std::uint64_t HandleTable::OpenSlotLocked(std::uint32_t index, std::shared_ptr<Object> object, std::uint32_t parent) {
    Slot& s = At(index);
    if (nextGeneration_ == 0) nextGeneration_ = 1;
    s.generation = nextGeneration_++;
    s.state = State::Open;
    s.object = std::move(object);
    s.parent = parent;
    s.firstChild = kNone;
    s.prev = kNone;
    s.next = kNone;
    if (parent != kNone) {
        Slot& p = At(parent);
        s.next = p.firstChild;
        if (s.next != kNone) At(s.next).prev = index;
        p.firstChild = index;
    }
    open_.store(open_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return MakeValue(index, s.generation);
}

std::shared_ptr<Object> HandleTable::FreeSlotLocked(std::uint32_t index) {
    Slot& s = At(index);
    std::shared_ptr<Object> object = std::move(s.object);
    // Its own children (none in practice: events own nothing) pass to its
    // parent, or own themselves.
    while (s.firstChild != kNone) {
        std::uint32_t c = s.firstChild;
        Slot& cs = At(c);
        s.firstChild = cs.next;
        cs.prev = kNone;
        cs.next = kNone;
        cs.parent = s.parent;
        if (s.parent != kNone) {
            Slot& p = At(s.parent);
            cs.next = p.firstChild;
            if (cs.next != kNone) At(cs.next).prev = c;
            p.firstChild = c;
        }
    }
    if (s.parent != kNone) {
        if (s.prev != kNone) At(s.prev).next = s.next;
        else At(s.parent).firstChild = s.next;
        if (s.next != kNone) At(s.next).prev = s.prev;
    }
    s.state = State::Free;
    s.parent = kNone;
    s.prev = kNone;
    s.next = freeHead_;
    freeHead_ = index;
    ++freeCount_;
    open_.store(open_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    return object;
}

bool HandleTable::Reserve(std::size_t n) {
    for (;;) {
        {
            ShortLockGuard g(lock_);
            if (freeCount_ >= n) return true;
            if (pageCount_ >= kMaxPages) return false;
        }
        Slot* page = new (std::nothrow) Slot[kPageSlots];
        if (!page) return false;
        {
            ShortLockGuard g(lock_);
            if (pageCount_ < kMaxPages) {
                const std::uint32_t base = pageCount_ * kPageSlots;
                pages_[pageCount_++] = page;
                for (std::uint32_t i = kPageSlots; i-- > 0;) {
                    page[i].next = freeHead_;
                    freeHead_ = base + i;
                }
                freeCount_ += kPageSlots;
                page = nullptr;
            }
        }
        delete[] page;  // another thread filled the last page meanwhile
    }
}

void HandleTable::ReleasePagesIfIdle() {
    Slot* pages[kMaxPages];
    std::uint32_t count = 0;
    {
        ShortLockGuard g(lock_);
        if (open_.load(std::memory_order_relaxed) != 0) return;
        count = pageCount_;
        for (std::uint32_t i = 0; i < count; ++i) {
            pages[i] = pages_[i];
            pages_[i] = nullptr;
        }
        pageCount_ = 0;
        freeHead_ = kNone;
        freeCount_ = 0;
    }
    for (std::uint32_t i = 0; i < count; ++i) delete[] pages[i];
}

HANDLE HandleTable::Add(std::shared_ptr<Object> object) {
    for (;;) {
        {
            ShortLockGuard g(lock_);
            std::uint32_t index = TakeSlotLocked();
            if (index != kNone) return reinterpret_cast<HANDLE>(OpenSlotLocked(index, std::move(object), kNone));
        }
        if (!Reserve(1)) return nullptr;
    }
}

bool HandleTable::AddMany(std::vector<std::shared_ptr<Object>>& objects, HANDLE parent, HANDLE* out) {
    const std::size_t n = objects.size();
    for (;;) {
        {
            ShortLockGuard g(lock_);
            const std::uint64_t pv = ValueOf(parent);
            if (!Find(pv)) return false;
            if (freeCount_ >= n) {
                const std::uint32_t pIndex = IndexOf(pv);
                for (std::size_t i = 0; i < n; ++i)
                    out[i] = reinterpret_cast<HANDLE>(OpenSlotLocked(TakeSlotLocked(), std::move(objects[i]), pIndex));
                return true;
            }
        }
        if (!Reserve(n)) return false;
    }
}

std::shared_ptr<Object> HandleTable::Get(HANDLE h, Kind kind) const {
    ShortLockGuard g(lock_);
    Slot* s = Find(ValueOf(h));
    if (!s || s->object->kind() != kind) return nullptr;
    return s->object;
}

std::shared_ptr<Object> HandleTable::GetAny(HANDLE h) const {
    ShortLockGuard g(lock_);
    Slot* s = Find(ValueOf(h));
    return s ? s->object : nullptr;
}

bool HandleTable::GetTwo(HANDLE a, Kind ka, std::shared_ptr<Object>& oa, HANDLE b, Kind kb,
                         std::shared_ptr<Object>& ob) const {
    ShortLockGuard g(lock_);
    Slot* sa = Find(ValueOf(a));
    Slot* sb = Find(ValueOf(b));
    if (!sa || !sb || sa->object->kind() != ka || sb->object->kind() != kb) return false;
    oa = sa->object;
    ob = sb->object;
    return true;
}

bool HandleTable::Close(HANDLE h) {
    // Objects are released after the lock is dropped: their destructors
    // free memory and may take other locks (a subscription stops its
    // watcher).
    const std::uint64_t value = ValueOf(h);
    std::shared_ptr<Object> object;
    std::uint32_t index;
    bool parent = false;
    {
        ShortLockGuard g(lock_);
        Slot* s = Find(value);
        if (!s) return false;
        index = IndexOf(value);
        if (s->firstChild == kNone) {
            // The common case (an event handle): no children to close.
            object = FreeSlotLocked(index);
        } else {
            // Refused from now on (a call in flight cannot add children),
            // given back once its children are.
            s->state = State::Closing;
            object = s->object;
            parent = true;
        }
    }
    object->OnClose();
    while (parent) {
        std::shared_ptr<Object> round[kCloseRound];
        std::size_t n = 0;
        std::shared_ptr<Object> last;
        {
            ShortLockGuard g(lock_);
            Slot& p = At(index);
            while (n < kCloseRound && p.firstChild != kNone) round[n++] = FreeSlotLocked(p.firstChild);
            if (p.firstChild == kNone) {
                last = FreeSlotLocked(index);
                parent = false;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            round[i]->OnClose();
            round[i].reset();
        }
    }
    object.reset();
    if (OpenCount() == 0) ReleasePagesIfIdle();
    return true;
}

}  // namespace standin
