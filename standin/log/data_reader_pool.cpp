#include "standin/log/data_reader_pool.h"

#include <cstddef>

#include "standin/objects/short_lock.h"

namespace standin {
namespace {

// Enough for the threads that render at one moment; a reader past it is
// freed when given back.  The lock is held to move one pointer, never while
// a reader is made or freed.
constexpr std::size_t kKept = 16;
ShortLock poolLock;
evtx::EventDataReader* kept[kKept];
std::size_t keptCount = 0;

evtx::EventDataReader* Take() {
    poolLock.lock();
    evtx::EventDataReader* r = keptCount ? kept[--keptCount] : nullptr;
    poolLock.unlock();
    return r ? r : new evtx::EventDataReader();
}

void Give(evtx::EventDataReader* r) {
    poolLock.lock();
    const bool room = keptCount < kKept;
    if (room) kept[keptCount++] = r;
    poolLock.unlock();
    if (!room) delete r;
}

}  // namespace

PooledDataReader::PooledDataReader() : reader_(Take()) {}
PooledDataReader::~PooledDataReader() { Give(reader_); }

void ReleaseDataReaders() {
    evtx::EventDataReader* all[kKept];
    poolLock.lock();
    const std::size_t n = keptCount;
    for (std::size_t i = 0; i < n; ++i) all[i] = kept[i];
    keptCount = 0;
    poolLock.unlock();
    for (std::size_t i = 0; i < n; ++i) delete all[i];
}

}  // namespace standin
