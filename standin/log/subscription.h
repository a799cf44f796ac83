// A subscription to events as they arrive (EvtSubscribe).
//
// One watcher thread serves every subscription: it waits for a change in
// the log folder (FindFirstChangeNotification; Wine maps it onto inotify)
// or a short time-out, then lets each subscription look at its logs.  A
// subscription remembers the last record it has seen per log and queues the
// new records that match its query; it sets the caller's signal event when
// it queued something (pull model) or calls the callback for each of them
// (push model).  EvtNext on the subscription also looks at once, so an event
// that has just been written is never missed for want of a notification.
//
// The watcher thread is started by the first subscription and ends once the
// last one is closed; it holds a reference to the DLL and ends with
// FreeLibraryAndExitThread (so FreeLibrary after the last EvtClose is safe).
// One look at the logs at a time (a CallGate): an EvtNext that finds the
// watcher looking waits at most for its timeout, then answers with what is
// queued (ERROR_TIMEOUT when nothing is).  EvtCancel makes EvtNext answer
// ERROR_CANCELLED from then on and stops deliveries.
#pragma once

#include <windows.h>
#include <winevt.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "evtx/file.h"
#include "standin/log/call_limit.h"
#include "standin/log/chunked_log.h"
#include "standin/log/event_object.h"
#include "standin/query/structured_query.h"

namespace standin {

class Subscription : public Object, public std::enable_shared_from_this<Subscription> {
public:
    static constexpr Kind kKind = Kind::Subscription;

    struct Part {
        std::shared_ptr<const LogSource> source;
        ChannelSelection selection;
        FileStamp checked;               // the file's stamp when last looked at
        std::uint64_t lastRecordId = 0;  // the newest record seen, 0 = none
        std::uint64_t lastWritten = 0;   // its written time, to tell a rewritten log
        // The log's oldest record when last seen (ChunkedLog::OldestMark):
        // a log cut short or put back keeps it, a log begun anew (cleared,
        // or replaced by another) does not.
        bool oldestKnown = false;
        std::uint64_t oldestId = 0;
        std::uint32_t oldestSum = 0;
        // The log as last walked, kept while it is only appended to, and the
        // position after the newest record seen in it.
        std::shared_ptr<ChunkedLog> log;
        std::size_t next = 0;
    };

    Subscription(std::vector<Part> parts, HANDLE signal, EVT_SUBSCRIBE_CALLBACK callback, void* context);
    ~Subscription() override;

    // Where watching starts: after the newest record now in the logs
    // (future events), or after `afterRecordId` (0: every record, start at
    // oldest) so that the records already there are delivered first.
    void StartAtNewest();
    void StartAfter(std::uint64_t afterRecordId);

    DWORD Next(std::size_t want, std::vector<std::shared_ptr<Object>>& out, DWORD timeoutMs = INFINITE);
    // EvtCancel.
    void Cancel();
    // Looks for new records; signals or calls back when some matched.
    void Poll();
    void Stop();
    // EvtClose: no callback starts after this returns, and one in progress
    // (on another thread) has finished.
    void OnClose() override;


private:
    void ScanLocked(std::vector<std::shared_ptr<EventObject>>& fresh);
    void ScanPart(Part& p, std::vector<std::shared_ptr<EventObject>>& fresh);
    // Keeps what tells this log's oldest record (when it has records).
    static void RememberOldest(Part& p, ChunkedLog& log);
    // Whether the log holds records and its oldest is not the one seen
    // before: its ids begin again, and none of them was seen.
    static bool BegunAnew(const Part& p, ChunkedLog& log);

    CallStop stop_;
    CallGate scan_;                 // guards parts_: one look at the logs at a time
    std::vector<Part> parts_;
    evtx::EventDataReader data_;    // the filters' reader of Data items, used under scan_
    std::mutex lock_;               // guards queue_ and stopped_
    std::deque<std::shared_ptr<EventObject>> queue_;
    HANDLE signal_ = nullptr;       // duplicated from the caller's, closed here
    EVT_SUBSCRIBE_CALLBACK callback_;
    void* context_;
    bool stopped_ = false;
    std::mutex callbackLock_;       // callbacks are serialized
    std::atomic<DWORD> callbackThread_{0};  // the thread inside a callback, 0 when none
};

// Registers / unregisters a subscription with the watcher thread.
void WatchSubscription(const std::shared_ptr<Subscription>& s);
void UnwatchSubscription(Subscription* s);

}  // namespace standin
