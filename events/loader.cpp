#include "events/loader.h"

#include <iterator>
#include <stdexcept>
#include <string>

#include "channels/event_node.h"
#include "foundation/debug_log.h"

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Opens the channel (or its query document) newest first, positioned on the
// first event.  Returns false with node.loadError set.
bool OpenQuery(EventNode& node, EvtHandle& query) {
    const DWORD flags = EvtQueryChannelPath | EvtQueryReverseDirection;
    if (node.query.empty()) {
        query.reset(EvtQuery(nullptr, node.path.c_str(), L"*", flags));
    } else {
        query.reset(EvtQuery(nullptr, nullptr, node.query.c_str(), flags));
    }
    if (!query) {
        node.loadError = GetLastError();
        return false;
    }
    if (!EvtSeek(query.get(), 0, nullptr, 0, EvtSeekRelativeToFirst)) {
        node.loadError = GetLastError();
        query.reset();
        return false;
    }
    return true;
}

}  // namespace

int16_t FetchBatch(EventNode& node, EVT_HANDLE query, RecordBatch& batch) {
    EVT_HANDLE events[LoaderBatchSize] = {};
    DWORD returned = 0;
    if (!EvtNext(query, LoaderBatchSize, events, INFINITE, 0, &returned)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_ITEMS) {
            node.endOfLog = true;
            return 0;
        }
        DebugLog(L"EvtNext failed with " + std::to_wstring(error));
        node.loadError = error;
        return -1;
    }
    if (returned > LoaderBatchSize) returned = LoaderBatchSize;
    DebugLog(L"Loaded " + std::to_wstring(returned) + L" events to channel: " + node.path);
    int16_t rendered = 0;
    for (DWORD i = 0; i < returned; ++i) {
        EvtHandle event(events[i]);
        try {
            RenderEventRecord(event.get(), batch);
            ++rendered;
        } catch (const std::exception& e) {
            DebugLogA(e.what());
        }
    }
    return rendered;
}

int16_t LoadNextBatch(EventNode& node, EvtHandle& query) {
    if (!node.IsChannel()) throw std::logic_error(Utf8(node.path) + " is not a channel!");
    if (!query && !OpenQuery(node, query)) return -1;

    RecordBatch batch;
    batch.reserve(LoaderBatchSize);
    const int16_t count = FetchBatch(node, query.get(), batch);
    if (count == -1) {
        query.reset();  // the next call, if any, opens it again
        return count;
    }
    std::lock_guard<SrwMutex> lock(node.recordsMutex);
    node.records.insert(node.records.end(), std::make_move_iterator(batch.begin()),
                        std::make_move_iterator(batch.end()));
    // Counted inside the lock and after the append: whoever sees the count can
    // find that many records.
    node.loadedCount += batch.size();
    return count;
}
