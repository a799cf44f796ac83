#include "standin/log/event_pool.h"

#include <cstddef>
#include <new>

#include "standin/objects/short_lock.h"

namespace standin {
namespace {

// A bounded list of free blocks of one size, shared by all threads.  (Not
// thread_local: MinGW runs thread_local destructors of a DLL at thread exit
// under the loader lock, which can deadlock.)  The lock is held for a few
// instructions and never while the heap is called; the bound keeps the pool
// from hoarding memory, and Release() gives it all back.
class FreeList {
public:
    void* Take(std::size_t size) {
        lock_.lock();
        if (size != size_ || !head_) {
            lock_.unlock();
            return ::operator new(size);
        }
        Node* n = head_;
        head_ = n->next;
        --count_;
        lock_.unlock();
        return n;
    }
    void Give(void* p, std::size_t size) {
        lock_.lock();
        if (size_ == 0) size_ = size;
        if (size != size_ || count_ >= kMax) {
            lock_.unlock();
            ::operator delete(p);
            return;
        }
        auto* n = static_cast<Node*>(p);
        n->next = head_;
        head_ = n;
        ++count_;
        lock_.unlock();
    }

    // Frees every block kept (once nothing is open).
    void Release() {
        lock_.lock();
        Node* n = head_;
        head_ = nullptr;
        count_ = 0;
        lock_.unlock();
        while (n) {
            Node* next = n->next;
            ::operator delete(n);
            n = next;
        }
    }

private:
    struct Node {
        Node* next;
    };
    static constexpr std::size_t kMax = 8192;
    ShortLock lock_;
    Node* head_ = nullptr;
    std::size_t count_ = 0;
    std::size_t size_ = 0;
};

// One list for every thread, measured, for the reason the handle table has
// one lock (handle_table.h).  Never destroyed before the last event: events
// die with their handles.
FreeList freeList;

template <class T>
struct PoolAllocator {
    using value_type = T;
    PoolAllocator() = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(freeList.Take(sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) {
        if (n != 1) {
            ::operator delete(p);
            return;
        }
        freeList.Give(p, sizeof(T));
    }
    template <class U>
    bool operator==(const PoolAllocator<U>&) const { return true; }
};

}  // namespace

std::shared_ptr<EventObject> MakeEvent() { return std::allocate_shared<EventObject>(PoolAllocator<EventObject>()); }

void ReleaseEventPool() {
    freeList.Release();
}

}  // namespace standin
