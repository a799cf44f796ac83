#include "standin/event_pool.h"

#include <cstddef>
#include <new>

namespace standin {
namespace {

// A bounded list of free blocks of one size, private to a thread.  Blocks
// freed on another thread join that thread's list; the bound keeps a thread
// that only frees from hoarding memory.
class FreeList {
public:
    ~FreeList() {
        while (head_) {
            Node* n = head_;
            head_ = n->next;
            ::operator delete(n);
        }
    }
    void* Take(std::size_t size) {
        if (size != size_ || !head_) return ::operator new(size);
        Node* n = head_;
        head_ = n->next;
        --count_;
        return n;
    }
    void Give(void* p, std::size_t size) {
        if (size_ == 0) size_ = size;
        if (size != size_ || count_ >= kMax) {
            ::operator delete(p);
            return;
        }
        auto* n = static_cast<Node*>(p);
        n->next = head_;
        head_ = n;
        ++count_;
    }

private:
    struct Node {
        Node* next;
    };
    static constexpr std::size_t kMax = 8192;
    Node* head_ = nullptr;
    std::size_t count_ = 0;
    std::size_t size_ = 0;
};

thread_local FreeList freeList;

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

}  // namespace standin
