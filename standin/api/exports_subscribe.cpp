// EvtSubscribe.
#include <windows.h>
#include <winevt.h>

#include "standin/api/api_objects.h"
#include "standin/api/api_result.h"
#include "standin/log/chunked_log.h"
#include "standin/api/extended_status.h"
#include "standin/catalog/log_sources.h"
#include "standin/log/subscription.h"
#include "standin/query/bookmark_xml.h"
#include "standin/query/xml_lite.h"

using namespace standin;

extern "C" EVT_HANDLE WINAPI EvtSubscribe(EVT_HANDLE Session, HANDLE SignalEvent, LPCWSTR ChannelPath, LPCWSTR Query,
                                          EVT_HANDLE Bookmark, PVOID context, EVT_SUBSCRIBE_CALLBACK Callback,
                                          DWORD Flags) {
    return Guarded([&]() -> EVT_HANDLE {
    if (Session) return FailHandle(ERROR_INVALID_HANDLE);
    DWORD origin = Flags & EvtSubscribeOriginMask;
    if ((Flags & ~DWORD(EvtSubscribeOriginMask | EvtSubscribeTolerateQueryErrors | EvtSubscribeStrict)) || origin == 0)
        return FailHandle(ERROR_INVALID_PARAMETER);
    // Exactly one of the pull model (signal event) and the push model (callback).
    if ((SignalEvent != nullptr) == (Callback != nullptr)) return FailHandle(ERROR_INVALID_PARAMETER);
    if ((origin == EvtSubscribeStartAfterBookmark) != (Bookmark != nullptr)) return FailHandle(ERROR_INVALID_PARAMETER);
    std::shared_ptr<BookmarkObject> bm;
    if (Bookmark) {
        bm = HandleTable::Instance().GetAs<BookmarkObject>(Bookmark);
        if (!bm) return FailHandle(ERROR_INVALID_HANDLE);
    }

    CompiledQuery compiled;
    std::string why;
    if (DWORD e = CompileQuery(ChannelPath && *ChannelPath ? ChannelPath : nullptr, Query, compiled, &why)) {
        SetExtendedStatus(why);
        return FailHandle(e);
    }
    SetExtendedStatus("");
    std::vector<Subscription::Part> parts;
    bool tolerate = (Flags & EvtSubscribeTolerateQueryErrors) != 0;
    for (auto& sel : compiled.channels) {
        std::shared_ptr<const LogSource> source;
        DWORD e = OpenChannelSource(sel.channel, SourceUse::Subscribe, source);
        if (e) {
            if (tolerate) continue;
            return FailHandle(e);
        }
        Subscription::Part p;
        p.source = std::move(source);
        p.selection = std::move(sel);
        parts.push_back(std::move(p));
    }

    std::uint64_t afterId = 0;
    if (bm) {
        std::lock_guard<std::mutex> g(bm->lock);
        if (bm->entries.empty()) return FailHandle(ERROR_INVALID_PARAMETER);
        const auto& entry = bm->current >= 0 ? bm->entries[std::size_t(bm->current)] : bm->entries.front();
        afterId = entry.recordId;
        if (Flags & EvtSubscribeStrict) {
            bool found = false;
            for (auto& p : parts) {
                if (!EqualsNoCase(p.source->channel, entry.channel)) continue;
                std::shared_ptr<ChunkedLog> log;
                if (ChunkedLog::Open(p.source->path, false, log)) continue;
                ChunkedLog::Entry e;
                bool exact = false;
                log->Locate(afterId, &exact, &e);
                found = found || exact;
            }
            if (!found) return FailHandle(ERROR_NOT_FOUND);
        }
    }

    auto sub = std::make_shared<Subscription>(std::move(parts), SignalEvent, Callback, context);
    if (origin == EvtSubscribeStartAtOldestRecord) sub->StartAfter(0);
    else if (origin == EvtSubscribeStartAfterBookmark) sub->StartAfter(afterId);
    else sub->StartAtNewest();
    HANDLE h = HandOut(sub);
    if (!h) return h;
    try {
        // Records already waiting (start at oldest / after a bookmark) signal
        // at once; callbacks always come from the watcher thread, never from
        // this call.
        if (origin != EvtSubscribeToFutureEvents && !Callback) sub->Poll();
        WatchSubscription(sub);
    } catch (...) {
        HandleTable::Instance().Close(h);  // the caller never sees it
        throw;
    }
    return SucceedHandle(h);
    });
}
