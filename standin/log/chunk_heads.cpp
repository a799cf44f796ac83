#include "standin/log/chunk_heads.h"

#include <algorithm>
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

// The readings under way, each until its beginner hands out the table.
struct Readings {
    SrwLock lock;
    std::list<std::shared_ptr<HeadsReading>> open;
};

Readings& TheReadings() {
    static Readings* r = new Readings();  // lives until the process ends
    return *r;
}

}  // namespace

struct HeadsReading::Shared {
    std::wstring pathKey;
    LogFileHandle::State state;
    std::array<std::uint8_t, 128> fileHeader{};
    std::uint64_t chunks = 0;
    std::uint64_t blocks = 0;
    // Under `lock`: blocks taken and done, whether one failed, the table
    // handed out.
    SrwLock lock;
    Condition changed;
    std::uint64_t taken = 0, done = 0;
    bool failed = false;
    bool finished = false;
    std::shared_ptr<const ChunkHeadTable> result;
};

HeadsReading::~HeadsReading() = default;

std::shared_ptr<HeadsReading> HeadsReading::JoinOrBegin(const std::wstring& pathKey,
                                                        const LogFileHandle::State& state,
                                                        const std::uint8_t* fileHeader, std::uint64_t chunks,
                                                        bool* begun) {
    *begun = false;
    if (chunks < kSharedFrom || chunks > kSharedUpTo || !state.ok || state.links == 0) return nullptr;
    Readings& rs = TheReadings();
    {
        std::lock_guard<SrwLock> g(rs.lock);
        for (const auto& r : rs.open) {
            const Shared& x = *r->s_;
            if (x.pathKey == pathKey && x.state == state && x.chunks == chunks &&
                std::memcmp(x.fileHeader.data(), fileHeader, x.fileHeader.size()) == 0)
                return r;
        }
    }
    // Made outside the lock (the heads take about 60 bytes per chunk).
    std::shared_ptr<HeadsReading> r(new HeadsReading());
    r->s_ = std::make_unique<Shared>();
    Shared& x = *r->s_;
    x.pathKey = pathKey;
    x.state = state;
    std::memcpy(x.fileHeader.data(), fileHeader, x.fileHeader.size());
    x.chunks = chunks;
    x.blocks = (chunks + kBlock - 1) / kBlock;
    r->heads_.resize(std::size_t(chunks));
    r->holds_.assign(std::size_t(chunks), 0);
    std::lock_guard<SrwLock> g(rs.lock);
    // Another walk may have begun one meanwhile: one reading per table.
    for (const auto& other : rs.open) {
        const Shared& o = *other->s_;
        if (o.pathKey == pathKey && o.state == state && o.chunks == chunks &&
            std::memcmp(o.fileHeader.data(), fileHeader, o.fileHeader.size()) == 0)
            return other;
    }
    rs.open.push_back(r);
    *begun = true;
    return r;
}

bool HeadsReading::Help(const std::function<bool(std::uint64_t, ChunkHead&)>& read) {
    Shared& x = *s_;
    for (;;) {
        std::uint64_t b;
        {
            std::lock_guard<SrwLock> g(x.lock);
            if (x.failed || x.taken == x.blocks) break;
            b = x.taken++;
        }
        try {
            const std::uint64_t end = std::min(x.chunks, (b + 1) * kBlock);
            for (std::uint64_t fc = b * kBlock; fc < end; ++fc) holds_[fc] = read(fc, heads_[fc]) ? 1 : 0;
        } catch (...) {
            std::lock_guard<SrwLock> g(x.lock);
            x.failed = true;
            ++x.done;
            x.changed.WakeAll();
            throw;
        }
        std::lock_guard<SrwLock> g(x.lock);
        if (++x.done == x.taken) x.changed.WakeAll();
    }
    // The blocks others took: their heads are written once they are done
    // (and seen here through the lock).  After a failure no block is taken
    // any more; those taken are still waited for, so that no reader is
    // left inside the heads.
    std::lock_guard<SrwLock> g(x.lock);
    while (x.done < x.taken) x.changed.Wait(x.lock, INFINITE);
    return !x.failed;
}

void HeadsReading::Finish(std::shared_ptr<const ChunkHeadTable> table) {
    Readings& rs = TheReadings();
    std::shared_ptr<HeadsReading> self;  // released outside the lock
    {
        std::lock_guard<SrwLock> g(rs.lock);
        for (auto it = rs.open.begin(); it != rs.open.end(); ++it) {
            if (it->get() != this) continue;
            self = std::move(*it);
            rs.open.erase(it);
            break;
        }
    }
    Shared& x = *s_;
    std::lock_guard<SrwLock> g(x.lock);
    x.result = std::move(table);
    x.finished = true;
    x.changed.WakeAll();
}

bool HeadsReading::Matches(const LogFileHandle::State& state, const std::uint8_t* fileHeader,
                           std::uint64_t chunks) const {
    const Shared& x = *s_;
    return x.state == state && x.chunks == chunks && std::memcmp(x.fileHeader.data(), fileHeader, x.fileHeader.size()) == 0;
}

bool HeadsReading::Finished() {
    Shared& x = *s_;
    std::lock_guard<SrwLock> g(x.lock);
    return x.finished;
}

std::shared_ptr<const ChunkHeadTable> HeadsReading::Result() {
    Shared& x = *s_;
    std::lock_guard<SrwLock> g(x.lock);
    while (!x.finished) x.changed.Wait(x.lock, INFINITE);
    return x.result;
}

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
