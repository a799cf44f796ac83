#include "standin/log/subscription.h"

#include "standin/log/event_pool.h"

#include <algorithm>

#include "standin/base/log_folder.h"
#include "standin/log/chunked_log.h"
#include "standin/log/record_match.h"
#include "standin/objects/srw_lock.h"

namespace standin {
namespace {

DWORD WINAPI WatcherMain(void* module);

// The one thread that watches the log folder for every subscription, while
// there is one.
class Watcher {
public:
    static Watcher& Instance() {
        static Watcher* w = new Watcher();  // lives until the process ends
        return *w;
    }

    void Add(const std::shared_ptr<Subscription>& s) {
        std::lock_guard<SrwLock> g(lock_);
        subs_.push_back(s);
        if (!running_) {
            // A reference to this DLL for the thread, given back by its
            // FreeLibraryAndExitThread.
            HMODULE self = nullptr;
            HANDLE t = nullptr;
            if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&WatcherMain),
                                   &self))
                t = CreateThread(nullptr, 0, WatcherMain, self, 0, nullptr);
            if (t) {
                CloseHandle(t);
                running_ = true;
            } else if (self) {
                FreeLibrary(self);
            }
        }
        // A new subscription may have records waiting already (start at
        // oldest, after a bookmark): look at once.
        SetEvent(wake_);
    }

    void Remove(Subscription* s) {
        std::lock_guard<SrwLock> g(lock_);
        subs_.erase(std::remove_if(subs_.begin(), subs_.end(),
                                   [&](const std::weak_ptr<Subscription>& w) {
                                       auto p = w.lock();
                                       return !p || p.get() == s;
                                   }),
                    subs_.end());
        if (subs_.empty()) SetEvent(wake_);  // the watcher ends
    }

    void Run() {
        HANDLE change = INVALID_HANDLE_VALUE;
        for (;;) {
            // The time-out covers changes the notification misses (a folder
            // created after the first subscription, network file systems).
            if (change == INVALID_HANDLE_VALUE)
                change = FindFirstChangeNotificationW(
                    LogFolder().c_str(), FALSE,
                    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
            if (change != INVALID_HANDLE_VALUE) {
                HANDLE waits[2] = {change, wake_};
                if (WaitForMultipleObjects(2, waits, FALSE, 500) == WAIT_OBJECT_0) FindNextChangeNotification(change);
            } else {
                WaitForSingleObject(wake_, 500);
            }
            std::vector<std::shared_ptr<Subscription>> live;
            {
                std::lock_guard<SrwLock> g(lock_);
                if (subs_.empty()) {
                    running_ = false;
                    break;
                }
                for (auto& w : subs_)
                    if (auto p = w.lock()) live.push_back(std::move(p));
            }
            for (auto& s : live) s->Poll();
        }
        if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
    }

private:
    SrwLock lock_;
    std::vector<std::weak_ptr<Subscription>> subs_;
    bool running_ = false;
    HANDLE wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

DWORD WINAPI WatcherMain(void* module) {
    Watcher::Instance().Run();
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
    return 0;
}

}  // namespace

void WatchSubscription(const std::shared_ptr<Subscription>& s) { Watcher::Instance().Add(s); }
void UnwatchSubscription(Subscription* s) { Watcher::Instance().Remove(s); }

Subscription::Subscription(std::vector<Part> parts, HANDLE signal, EVT_SUBSCRIBE_CALLBACK callback, void* context)
    : Object(kKind), parts_(std::move(parts)), callback_(callback), context_(context) {
    // Our own handle to the caller's event, so a caller that closes theirs
    // first never makes us signal a recycled handle.
    if (signal)
        DuplicateHandle(GetCurrentProcess(), signal, GetCurrentProcess(), &signal_, 0, FALSE, DUPLICATE_SAME_ACCESS);
}

Subscription::~Subscription() {
    Stop();
    if (signal_) CloseHandle(signal_);
}

void Subscription::Stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (stopped_) return;
        stopped_ = true;
    }
    UnwatchSubscription(this);
}

void Subscription::RememberOldest(Part& p, ChunkedLog& log) {
    std::uint64_t id = 0;
    std::uint32_t sum = 0;
    if (!log.OldestMark(&id, &sum)) return;  // an empty log: what was seen before still holds
    p.oldestKnown = true;
    p.oldestId = id;
    p.oldestSum = sum;
}

bool Subscription::BegunAnew(const Part& p, ChunkedLog& log) {
    std::uint64_t id = 0;
    std::uint32_t sum = 0;
    return p.oldestKnown && log.OldestMark(&id, &sum) && (id != p.oldestId || sum != p.oldestSum);
}

void Subscription::StartAtNewest() {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& p : parts_) {
        const std::uint64_t lookedAt = FileTimeNow();
        const FileStamp now = StampOf(p.source->path);
        p.checked = WriteTimeSettled(now.writeTime, lookedAt) ? now : FileStamp{};
        std::shared_ptr<ChunkedLog> log;
        if (ChunkedLog::Open(p.source->path, false, log)) continue;
        ChunkedLog::Entry newest;
        if (auto at = log->PrevBefore(log->End(), &newest)) {
            p.lastRecordId = newest.record().recordId;
            p.lastWritten = newest.record().writtenTime;
            p.next = *at + 1;
            RememberOldest(p, *log);
            p.log = log;
            p.log->ReleaseRuns();
        }
    }
}

void Subscription::StartAfter(std::uint64_t afterRecordId) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& p : parts_) {
        p.checked = FileStamp{};  // look at once
        p.lastRecordId = afterRecordId;
        p.lastWritten = 0;
        std::shared_ptr<ChunkedLog> log;
        if (!afterRecordId || ChunkedLog::Open(p.source->path, false, log)) continue;
        ChunkedLog::Entry e;
        bool exact = false;
        std::size_t at = log->Locate(afterRecordId, &exact, &e);
        if (exact) p.lastWritten = e.record().writtenTime;
        p.next = exact ? at + 1 : at;
        RememberOldest(p, *log);
        p.log = log;
        p.log->ReleaseRuns();
    }
}

void Subscription::ScanPart(Part& p, std::vector<std::shared_ptr<EventObject>>& fresh) {
    const std::uint64_t lookedAt = FileTimeNow();
    FileStamp now = StampOf(p.source->path);
    if (now == p.checked) return;
    // The log walked last time, when it was only appended to since: the new
    // records follow the last one seen, and only the chunks that changed
    // are read.
    std::shared_ptr<ChunkedLog> log;
    std::size_t from = 0;
    if (p.log && p.lastRecordId != 0 && !p.log->broken() && p.log->StillInFile()) {
        p.log->Grow();
        if (!p.log->broken()) {
            log = p.log;
            from = p.next;
        }
    }
    p.log.reset();
    // Only records newer than the last one seen are delivered: a log cut
    // short (a copy, a restore under way) and put back again holds the
    // records delivered before, and older ones, in their old places.  Only
    // a log begun anew, whose ids start again, is delivered from its start.
    std::uint64_t floor = p.lastRecordId;
    if (!log) {
        if (ChunkedLog::Open(p.source->path, false, log)) return;  // unreadable for now; try again next time
        // Where the new records begin: after the last one seen when it is
        // still there, else after where it was, or (a log begun anew) at
        // the start.  Only the chunks from there on are read.
        if (p.lastRecordId != 0) {
            ChunkedLog::Entry e;
            bool exact = false;
            std::size_t at = log->Locate(p.lastRecordId, &exact, &e);
            if (exact && (p.lastWritten == 0 || e.record().writtenTime == p.lastWritten)) from = at + 1;
            else if (!exact && p.lastWritten == 0) from = at;  // a bookmark whose record is gone: after where it was
            else if (BegunAnew(p, *log)) floor = 0;
            else from = exact ? at + 1 : at;
        }
    } else if (BegunAnew(p, *log)) {
        // Empty when last walked, and written anew since.
        floor = 0;
    }
    p.next = from;
    // The newest record seen is the one with the greatest id (a damaged
    // chunk may list an older one after it).
    if (floor == 0) {
        p.lastRecordId = 0;
        p.lastWritten = 0;
    }
    ChunkedLog::Entry e;
    for (auto pos = log->NextAt(from, &e); pos; pos = log->NextAt(*pos + 1, &e)) {
        const evtx::File* f = e.chunk->file();
        const evtx::RecordRef& rec = e.record();
        p.next = *pos + 1;
        if (floor != 0 && rec.recordId <= floor) continue;
        if (rec.recordId > p.lastRecordId) {
            p.lastRecordId = rec.recordId;
            p.lastWritten = rec.writtenTime;
        }
        // The event object only for a record that matches.
        std::shared_ptr<EventObject> ev;
        if (p.selection.matchesAll) {
            ev = MakeEvent();
        } else {
            evtx::SystemValues sys;
            if (!RecordMatches(p.selection, *f, rec, data_, &sys)) continue;
            ev = MakeEvent();
            ev->system = std::move(sys);
        }
        ev->run = e.chunk;
        ev->source = p.source;
        ev->recordIndex = e.index;
        fresh.push_back(std::move(ev));
    }
    if (log->broken() || log->interrupted()) return;  // changed while read, or cut short: look again next time
    RememberOldest(p, *log);
    // The stamp from before the walk: a change made while it read is seen
    // next time.  One whose write time cannot tell a later write is not
    // kept: the log is looked at again next time.
    p.checked = WriteTimeSettled(now.writeTime, lookedAt) ? now : FileStamp{};
    log->ReleaseRuns();
    p.log = std::move(log);
}

void Subscription::ScanLocked(std::vector<std::shared_ptr<EventObject>>& fresh) {
    for (auto& p : parts_) ScanPart(p, fresh);
}

void Subscription::Poll() {
    if (stop_.code()) return;
    std::vector<std::shared_ptr<EventObject>> fresh;
    {
        CallLimit limit(stop_, INFINITE);
        if (scan_.Enter(limit)) return;
        GateGuard inside(scan_);
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stopped_) return;
        }
        ScanLocked(fresh);
        if (fresh.empty() || stop_.code()) return;
        if (!callback_) {
            // Queued before the gate is left: an EvtNext looks only once it
            // is inside, so what it finds (newer records) queues behind
            // these, and once it finds nothing these are already there.
            std::lock_guard<std::mutex> g(lock_);
            if (stopped_) return;
            for (auto& e : fresh) queue_.push_back(std::move(e));
            if (signal_) SetEvent(signal_);
            return;
        }
    }
    // Push model: one call per event, serialized; the handle lives only for
    // the call.
    std::lock_guard<std::mutex> cg(callbackLock_);
    for (auto& e : fresh) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stopped_ || stop_.code()) return;
        }
        HANDLE h = HandleTable::Instance().Add(e);
        if (!h) return;
        callbackThread_ = GetCurrentThreadId();
        callback_(EvtSubscribeActionDeliver, context_, h);
        callbackThread_ = 0;
        HandleTable::Instance().Close(h);
    }
}

void Subscription::Cancel() {
    stop_.Cancel();
    scan_.WakeWaiters();
}

void Subscription::OnClose() {
    stop_.Close();
    scan_.WakeWaiters();
    Stop();
    // Wait for a callback in progress, unless it is the one closing us.
    if (callback_ && callbackThread_ != GetCurrentThreadId()) {
        std::lock_guard<std::mutex> cg(callbackLock_);
    }
}

DWORD Subscription::Next(std::size_t want, std::vector<std::shared_ptr<Object>>& out, DWORD timeoutMs) {
    if (DWORD e = stop_.code()) return e;
    CallLimit limit(stop_, timeoutMs);
    DWORD waited = 0;
    if (!callback_) {
        waited = scan_.Enter(limit);
        if (waited == ERROR_CANCELLED || waited == ERROR_INVALID_HANDLE) return waited;
        if (!waited) {
            // A look of our own, so that an event just written is never
            // missed for want of a notification.
            GateGuard inside(scan_);
            std::vector<std::shared_ptr<EventObject>> fresh;
            ScanLocked(fresh);
            std::lock_guard<std::mutex> g(lock_);
            for (auto& e : fresh) queue_.push_back(std::move(e));
        }
    }
    std::lock_guard<std::mutex> g(lock_);
    while (out.size() < want && !queue_.empty()) {
        out.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    if (!out.empty()) return ERROR_SUCCESS;
    // The watcher was looking: what it finds comes with its signal.
    return waited ? waited : ERROR_NO_MORE_ITEMS;
}

}  // namespace standin
