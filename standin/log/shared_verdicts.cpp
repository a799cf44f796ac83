#include "standin/log/shared_verdicts.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <unordered_map>

#include "standin/log/call_limit.h"
#include "standin/objects/srw_lock.h"

namespace standin {
namespace {

// Kept at most: verdicts (a chunk of a log for one query each) and the
// matches they hold together (12 bytes each): 24 MB at most.
constexpr std::size_t kMaxVerdicts = 65536;
constexpr std::size_t kMaxMatches = 2u << 20;
// How long a waiter sleeps before it looks at its CallLimit again (a
// cancel or close does not wake it): a run is tested in about a
// millisecond.
constexpr DWORD kLookEveryMs = 20;

struct Entry {
    bool pending = true;  // claimed, being worked out
    std::shared_ptr<const ChunkVerdict> verdict;
};

struct Store {
    SrwLock lock;
    Condition ended;  // a claim ended
    std::unordered_map<std::wstring, Entry> entries;
    std::size_t matches = 0;
    std::unordered_map<std::wstring, std::size_t> sharers;  // open queries by log and text
};

std::wstring SharersKey(const std::wstring& log, const std::wstring& selection) {
    return log + L'\x1f' + selection;
}

Store& TheStore() {
    static Store* s = new Store();  // lives until the process ends
    return *s;
}

std::wstring KeyText(const VerdictKey& k) {
    std::wstring t;
    t.reserve(k.log.size() + k.selection.size() + 24);
    t += k.log;
    t += L'\x1f';
    t += k.selection;
    t += L'\x1f';
    t += std::to_wstring(k.runStart);
    t += L':';
    t += std::to_wstring(k.headsSum);
    return t;
}

}  // namespace

const ChunkVerdict::Match* ChunkVerdict::Find(std::uint32_t chunk, std::uint32_t offset) const {
    auto it = std::lower_bound(matches.begin(), matches.end(), std::make_pair(chunk, offset),
                               [](const Match& m, const std::pair<std::uint32_t, std::uint32_t>& at) {
                                   return m.chunk != at.first ? m.chunk < at.first : m.offset < at.second;
                               });
    return it != matches.end() && it->chunk == chunk && it->offset == offset ? &*it : nullptr;
}

bool ChunkVerdict::AnyIn(std::uint32_t chunk) const {
    auto it = std::lower_bound(matches.begin(), matches.end(), chunk,
                               [](const Match& m, std::uint32_t c) { return m.chunk < c; });
    return it != matches.end() && it->chunk == chunk;
}

std::shared_ptr<const ChunkVerdict> TakeVerdict(const VerdictKey& key, bool* claimed, bool* stopped, bool wait,
                                                bool* pending) {
    *claimed = false;
    *stopped = false;
    if (pending) *pending = false;
    const std::wstring text = KeyText(key);
    Store& s = TheStore();
    CallLimit* limit = CallLimit::Current();
    std::unique_lock<SrwLock> g(s.lock);
    for (;;) {
        auto it = s.entries.find(text);
        if (it == s.entries.end()) {
            if (s.entries.size() >= kMaxVerdicts) return nullptr;  // no room: the caller tests the records itself
            s.entries.emplace(text, Entry{});
            *claimed = true;
            return nullptr;
        }
        if (!it->second.pending) return it->second.verdict;
        if (!wait) {
            if (pending) *pending = true;
            return nullptr;
        }
        if (limit && limit->Check() != 0) {
            *stopped = true;
            return nullptr;
        }
        s.ended.Wait(s.lock, limit ? std::min<DWORD>(limit->Remaining(), kLookEveryMs) : INFINITE);
    }
}

void PublishVerdict(const VerdictKey& key, std::shared_ptr<const ChunkVerdict> verdict) {
    const std::wstring text = KeyText(key);
    Store& s = TheStore();
    std::shared_ptr<const ChunkVerdict> dropped;  // released after the lock
    {
        std::lock_guard<SrwLock> g(s.lock);
        auto it = s.entries.find(text);
        if (it != s.entries.end()) {
            const std::size_t n = verdict ? verdict->matches.size() : 0;
            if (verdict && s.matches + n <= kMaxMatches) {
                it->second.pending = false;
                it->second.verdict = std::move(verdict);
                s.matches += n;
            } else {
                dropped = std::move(verdict);
                s.entries.erase(it);
            }
        }
    }
    s.ended.WakeAll();
}

void AbandonVerdict(const VerdictKey& key) {
    const std::wstring text = KeyText(key);
    Store& s = TheStore();
    {
        std::lock_guard<SrwLock> g(s.lock);
        auto it = s.entries.find(text);
        if (it != s.entries.end() && it->second.pending) s.entries.erase(it);
    }
    s.ended.WakeAll();
}

void JoinSharers(const std::wstring& log, const std::wstring& selection) {
    std::wstring key = SharersKey(log, selection);
    Store& s = TheStore();
    std::lock_guard<SrwLock> g(s.lock);
    ++s.sharers[std::move(key)];
}

void LeaveSharers(const std::wstring& log, const std::wstring& selection) {
    const std::wstring key = SharersKey(log, selection);
    Store& s = TheStore();
    std::lock_guard<SrwLock> g(s.lock);
    auto it = s.sharers.find(key);
    if (it != s.sharers.end() && --it->second == 0) s.sharers.erase(it);
}

bool HasCompany(const std::wstring& log, const std::wstring& selection) {
    const std::wstring key = SharersKey(log, selection);
    Store& s = TheStore();
    std::lock_guard<SrwLock> g(s.lock);
    auto it = s.sharers.find(key);
    return it != s.sharers.end() && it->second >= 2;
}

void ReleaseVerdicts() {
    Store& s = TheStore();
    std::unordered_map<std::wstring, Entry> old;  // released after the lock
    {
        std::lock_guard<SrwLock> g(s.lock);
        // Claims under way stay: their walks publish or abandon them.
        for (auto it = s.entries.begin(); it != s.entries.end();) {
            if (it->second.pending) {
                ++it;
                continue;
            }
            auto node = s.entries.extract(it++);
            old.insert(std::move(node));
        }
        s.matches = 0;
    }
}

}  // namespace standin
