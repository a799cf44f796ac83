// EvtQuery, EvtSeek, EvtNext and EvtGetQueryInfo.
#include <windows.h>
#include <winevt.h>

#include "standin/api/api_result.h"
#include "standin/api/extended_status.h"
#include "standin/api/idle_release.h"
#include "standin/api/variant_buffer.h"
#include "standin/catalog/log_sources.h"
#include "standin/log/result_set.h"
#include "standin/log/run_prefetch.h"
#include "standin/log/subscription.h"

using namespace standin;

namespace {

constexpr DWORD kQueryFlags = EvtQueryChannelPath | EvtQueryFilePath | EvtQueryForwardDirection |
                              EvtQueryReverseDirection | EvtQueryTolerateQueryErrors;

// Largest batch EvtNext accepts, as the RPC bound of the real service.
constexpr DWORD kMaxBatch = 1u << 20;

// Analytic and Debug channels are read oldest first only, and their results
// cannot be seeked (only results from Admin and Operational channels and
// from .evtx files can).  The documentation names no error code for either;
// this is the one for an operation the object does not support.
constexpr DWORD kNotOnDirectChannel = ERROR_NOT_SUPPORTED;

}  // namespace

extern "C" {

EVT_HANDLE WINAPI EvtQuery(EVT_HANDLE Session, LPCWSTR Path, LPCWSTR Query, DWORD Flags) {
    return Guarded([&]() -> EVT_HANDLE {
    if (Session) return FailHandle(ERROR_INVALID_HANDLE);
    if (Flags & ~kQueryFlags) return FailHandle(ERROR_INVALID_PARAMETER);
    if ((Flags & EvtQueryChannelPath) && (Flags & EvtQueryFilePath)) return FailHandle(ERROR_INVALID_PARAMETER);
    if ((Flags & EvtQueryForwardDirection) && (Flags & EvtQueryReverseDirection))
        return FailHandle(ERROR_INVALID_PARAMETER);
    bool files = (Flags & EvtQueryFilePath) != 0;
    bool tolerate = (Flags & EvtQueryTolerateQueryErrors) != 0;
    bool reverse = (Flags & EvtQueryReverseDirection) != 0;

    CompiledQuery compiled;
    std::string why;
    if (DWORD e = CompileQuery(Path && *Path ? Path : nullptr, Query, compiled, &why)) {
        SetExtendedStatus(why);
        return FailHandle(e);
    }
    SetExtendedStatus("");
    // The read-ahead workers its walks start give back what the DLL keeps
    // as the last of them ends.
    RunPrefetch::OnWorkersEnded(&ReleaseKeptIfIdle);

    std::vector<ResultSet::Part> parts;
    bool direct = false;
    std::vector<std::wstring> names;
    std::vector<std::uint32_t> statuses;
    for (auto& sel : compiled.channels) {
        std::shared_ptr<const LogSource> source;
        DWORD e = files ? OpenFileSource(sel.channel, source)
                        : OpenChannelSource(sel.channel, SourceUse::Query, source);
        if (!e && reverse && source->direct) e = kNotOnDirectChannel;
        std::shared_ptr<ChunkedLog> log;
        // Several channels are merged oldest first, then turned round.
        if (!e) e = ChunkedLog::Open(source->path, reverse && compiled.channels.size() == 1, log);
        names.push_back(sel.channel);
        statuses.push_back(e);
        if (e) {
            if (tolerate) continue;
            return FailHandle(e);
        }
        direct = direct || source->direct;
        ResultSet::Part part;
        part.source = std::move(source);
        part.selection = std::move(sel);
        part.log = std::move(log);
        parts.push_back(std::move(part));
    }
    // One channel left of several (the others tolerated): walk it newest
    // first itself.
    if (parts.size() == 1 && reverse && !parts[0].log->reverse()) {
        if (DWORD e = ChunkedLog::Open(parts[0].source->path, true, parts[0].log)) return FailHandle(e);
    }
    auto rs = std::make_shared<ResultSet>(std::move(parts), reverse);
    rs->queryPaths = std::move(names);
    rs->queryStatuses = std::move(statuses);
    rs->fromDirectChannel = direct;
    return HandOut(std::move(rs));
    });
}

BOOL WINAPI EvtSeek(EVT_HANDLE ResultSet, LONGLONG Position, EVT_HANDLE Bookmark, DWORD Timeout, DWORD Flags) {
    (void)Timeout;  // documented as reserved (zero)
    // The result set closed under the call is dropped with it: what it
    // kept goes back then.
    ReleaseKeptOnExit idle;
    return Guarded([&]() -> BOOL {
    auto rs = HandleTable::Instance().GetAs<standin::ResultSet>(ResultSet);
    if (!rs) return Fail(ERROR_INVALID_HANDLE);
    if (rs->fromDirectChannel) return Fail(kNotOnDirectChannel);
    std::shared_ptr<BookmarkObject> bm;
    if (Bookmark) {
        bm = HandleTable::Instance().GetAs<BookmarkObject>(Bookmark);
        if (!bm) return Fail(ERROR_INVALID_HANDLE);
    }
    if (DWORD e = rs->Seek(Position, bm.get(), Flags)) return Fail(e);
    return Succeed();
    });
}

BOOL WINAPI EvtNext(EVT_HANDLE ResultSet, DWORD EventArraySize, EVT_HANDLE* EventArray, DWORD Timeout, DWORD Flags,
                    PDWORD Returned) {
    ReleaseKeptOnExit idle;  // as in EvtSeek
    return Guarded([&]() -> BOOL {
    auto& table = HandleTable::Instance();
    auto any = table.GetAny(ResultSet);
    if (!any || (any->kind() != Kind::Query && any->kind() != Kind::Subscription)) return Fail(ERROR_INVALID_HANDLE);
    if (!Returned || !EventArray) return Fail(RPC_X_NULL_REF_POINTER);
    *Returned = 0;
    if (Flags != 0 || EventArraySize == 0) return Fail(ERROR_INVALID_PARAMETER);
    if (EventArraySize > kMaxBatch) return Fail(RPC_S_INVALID_BOUND);

    std::vector<std::shared_ptr<Object>> events;
    events.reserve(std::min<DWORD>(EventArraySize, 1024));
    DWORD e;
    if (any->kind() == Kind::Query)
        e = static_cast<standin::ResultSet&>(*any).Next(EventArraySize, events, Timeout);
    else
        e = static_cast<Subscription&>(*any).Next(EventArraySize, events, Timeout);
    if (e) return Fail(e);
    // All in one go, and only while the result set is still open: closed
    // meanwhile, nothing is handed out (nothing made from it may outlive it).
    if (!table.AddMany(events, ResultSet, EventArray))
        return Fail(table.GetAny(ResultSet) ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_HANDLE);
    *Returned = DWORD(events.size());
    return Succeed();
    });
}

BOOL WINAPI EvtGetQueryInfo(EVT_HANDLE QueryOrSubscription, EVT_QUERY_PROPERTY_ID PropertyId,
                            DWORD PropertyValueBufferSize, PEVT_VARIANT PropertyValueBuffer,
                            PDWORD PropertyValueBufferUsed) {
    return Guarded([&]() -> BOOL {
    auto rs = HandleTable::Instance().GetAs<standin::ResultSet>(QueryOrSubscription);
    if (!rs) return Fail(ERROR_INVALID_HANDLE);
    if (!PropertyValueBufferUsed) return Fail(RPC_X_NULL_REF_POINTER);
    VariantBuilder b;
    if (PropertyId == EvtQueryNames) {
        std::vector<std::u16string> names;
        for (auto& n : rs->queryPaths) names.emplace_back(n.begin(), n.end());
        b.StringArray(names);
    } else if (PropertyId == EvtQueryStatuses) {
        b.UInt32Array(rs->queryStatuses);
    } else {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return b.Deliver(PropertyValueBufferSize, PropertyValueBuffer, PropertyValueBufferUsed);
    });
}

}  // extern "C"
