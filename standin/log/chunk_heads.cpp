#include "standin/log/chunk_heads.h"

#include <cstring>
#include <list>
#include <mutex>
#include <utility>

#include "standin/base/path_key.h"
#include "standin/objects/srw_lock.h"

namespace standin {
namespace {

// At most this many tables, holding at most this many chunks together (a
// chunk's head is about 60 bytes: 8 MB for 131,072 chunks, two 4 GB logs).
constexpr std::size_t kTables = 8;
constexpr std::size_t kChunks = 131072;

// Taken by the first step of every walk: an SRW lock, since a contended
// std::mutex of this runtime waits through the wineserver.
struct Store {
    SrwLock lock;
    std::list<std::pair<std::wstring, std::shared_ptr<const ChunkHeadTable>>> order;  // most recent first
};

Store& TheStore() {
    static Store* s = new Store();  // lives until the process ends
    return *s;
}

}  // namespace

std::shared_ptr<const ChunkHeadTable> SharedHeads(const std::wstring& path, const LogFileHandle::State& state,
                                                  const std::uint8_t* fileHeader) {
    if (!state.ok || state.links == 0) return nullptr;
    const std::wstring key = PathKey(path);
    Store& s = TheStore();
    std::lock_guard<SrwLock> g(s.lock);
    for (auto it = s.order.begin(); it != s.order.end(); ++it) {
        if (it->first != key) continue;
        const auto& t = it->second;
        if (!(t->state == state) || std::memcmp(t->fileHeader.data(), fileHeader, t->fileHeader.size()) != 0)
            return nullptr;
        s.order.splice(s.order.begin(), s.order, it);
        return t;
    }
    return nullptr;
}

void KeepHeads(const std::wstring& path, std::shared_ptr<const ChunkHeadTable> table) {
    if (!table || !table->state.ok || table->state.links == 0) return;
    if (table->slots->size() + table->unused.size() > kChunks) return;
    const std::wstring key = PathKey(path);
    std::list<std::pair<std::wstring, std::shared_ptr<const ChunkHeadTable>>> dropped;  // released outside the lock
    Store& s = TheStore();
    std::lock_guard<SrwLock> g(s.lock);
    for (auto it = s.order.begin(); it != s.order.end(); ++it) {
        if (it->first == key) {
            dropped.splice(dropped.end(), s.order, it);
            break;
        }
    }
    s.order.emplace_front(key, std::move(table));
    std::size_t chunks = 0, n = 0;
    for (auto it = s.order.begin(); it != s.order.end();) {
        chunks += it->second->slots->size() + it->second->unused.size();
        if (++n > kTables || chunks > kChunks) dropped.splice(dropped.end(), s.order, it++);
        else ++it;
    }
}

}  // namespace standin
