// EvtCreateBookmark and EvtUpdateBookmark.
#include <windows.h>
#include <winevt.h>

#include "standin/api/api_result.h"
#include "standin/log/event_object.h"
#include "standin/query/bookmark_xml.h"

using namespace standin;

extern "C" {

EVT_HANDLE WINAPI EvtCreateBookmark(LPCWSTR BookmarkXml) {
    return Guarded([&]() -> EVT_HANDLE {
    auto bm = std::make_shared<BookmarkObject>();
    if (BookmarkXml && !ParseBookmarkXml(BookmarkXml, *bm)) return FailHandle(kErrMalformedXml);
    return HandOut(std::move(bm));
    });
}

BOOL WINAPI EvtUpdateBookmark(EVT_HANDLE Bookmark, EVT_HANDLE Event) {
    return Guarded([&]() -> BOOL {
    auto& table = HandleTable::Instance();
    auto bm = table.GetAs<BookmarkObject>(Bookmark);
    auto ev = table.GetAs<EventObject>(Event);
    if (!bm || !ev) return Fail(ERROR_INVALID_HANDLE);
    std::wstring channel = ev->source->channel;
    if (channel.empty()) return Fail(ERROR_INVALID_OPERATION);  // events of a log file have no bookmark
    std::lock_guard<std::mutex> g(bm->lock);
    // The id the event shows, which is what callers compare and seek by.
    std::uint64_t id = ev->record().recordId;
    evtx::SystemValues sys;
    evtx::Error why;
    if (ev->system) sys = *ev->system;
    else if (ev->run->file()) ev->run->file()->ReadSystem(ev->record(), sys, &why);
    if (!sys[evtx::SystemProperty::EventRecordId].IsNull()) id = sys[evtx::SystemProperty::EventRecordId].u;
    for (std::size_t i = 0; i < bm->entries.size(); ++i) {
        if (bm->entries[i].channel == channel) {
            bm->entries[i].recordId = id;
            bm->current = int(i);
            return Succeed();
        }
    }
    bm->entries.push_back({channel, id});
    bm->current = int(bm->entries.size() - 1);
    return Succeed();
    });
}

}  // extern "C"
