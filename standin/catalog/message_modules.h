// Message table modules (EventMessageFile, ParameterMessageFile) loaded as
// data files, kept by path for the formatting calls that follow: loading
// one maps the file and takes the loader's lock, which made every
// EvtFormatMessage cost about a millisecond and made many callers queue on
// that lock.  At most kKeptModules are kept, the least recently used going
// first; all are freed once no handle is open.  A module that does not
// load is not remembered (it may be installed later).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace standin {

class MessageModule {
public:
    explicit MessageModule(HMODULE h) : h_(h) {}
    ~MessageModule() { FreeLibrary(h_); }
    MessageModule(const MessageModule&) = delete;
    MessageModule& operator=(const MessageModule&) = delete;
    HMODULE get() const { return h_; }

private:
    HMODULE h_;
};

constexpr std::size_t kKeptModules = 32;

// The module at `path`, loaded now or earlier; null when it does not load.
std::shared_ptr<const MessageModule> OpenMessageModule(const std::wstring& path);
// Frees the modules kept (those still in use go when their last user is done).
void ReleaseMessageModules();

}  // namespace standin
