// The message files of classic sources (EventMessageFile,
// ParameterMessageFile), loaded as data once and kept while handles are
// open: loading one takes the loader lock and maps the file (under Wine,
// several wineserver requests), too slow to do for every EvtFormatMessage
// of a listing, and with many threads formatting at once the loads queue
// on that lock.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "standin/objects/srw_lock.h"

namespace standin {

// A message file mapped as data; freed when the last user lets it go.  Its
// messages are looked up once each (a resource lookup takes the loader lock
// too) and remembered, found or not, from any thread.
class MessageModule {
public:
    explicit MessageModule(const std::wstring& path);
    ~MessageModule();
    MessageModule(const MessageModule&) = delete;
    MessageModule& operator=(const MessageModule&) = delete;
    bool loaded() const { return h_ != nullptr; }
    // The file has a message table (resource 1, as the message compiler
    // writes it).
    bool hasTable() const { return hasTable_; }
    // Message `id` as stored, inserts not filled in; false when the file
    // has none.
    bool Raw(DWORD id, std::wstring& out) const;

private:
    HMODULE h_;
    bool hasTable_ = false;
    mutable SrwLock lock_;  // a leaf: guards known_
    // Messages looked up so far (at most kKnown; past that, looked up each
    // time): id, whether the file has it, its text.
    struct Known {
        DWORD id;
        bool found;
        std::wstring text;
    };
    static constexpr std::size_t kKnown = 4096;
    mutable std::vector<Known> known_;
};

// The file at `path` (the same module for every caller while it is kept),
// or null when it does not load.  A file that does not load is tried again
// on the next call.
std::shared_ptr<const MessageModule> LoadMessageModule(const std::wstring& path);

// Lets go of the files kept (called once no handle is open).
void ReleaseMessageModules();

}  // namespace standin
