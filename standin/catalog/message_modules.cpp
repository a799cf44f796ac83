#include "standin/catalog/message_modules.h"

#include <utility>

#include "standin/base/path_key.h"
#include "standin/objects/kept_objects.h"
#include "standin/objects/srw_lock.h"

namespace standin {
namespace {

// Few sources are formatted from: the first kKept files loaded are kept,
// any further one is loaded for its call alone.  The lock is a leaf, never
// held while a file is loaded or freed.  Keys are PathKey's (paths ignore
// case).
constexpr std::size_t kKept = 16;

using Cache = KeptObjects<std::wstring, MessageModule, kKept>;

Cache& TheCache() {
    static Cache* c = new Cache();  // lives until the process ends
    return *c;
}

}  // namespace

MessageModule::MessageModule(const std::wstring& path)
    : h_(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
    if (!h_) h_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    hasTable_ = h_ && FindResourceW(h_, MAKEINTRESOURCEW(1), RT_MESSAGETABLE) != nullptr;
}

bool MessageModule::Raw(DWORD id, std::wstring& out) const {
    {
        std::lock_guard<SrwLock> g(lock_);
        for (const Known& k : known_) {
            if (k.id != id) continue;
            if (k.found) out = k.text;
            return k.found;
        }
    }
    wchar_t* buf = nullptr;
    DWORD n = h_ ? FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  h_, id, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr)
                 : 0;
    Known k{id, n != 0 && buf, {}};
    if (k.found) k.text.assign(buf, n);
    if (buf) LocalFree(buf);
    if (k.found) out = k.text;
    // Remembered (the copy made before the lock is taken).
    std::lock_guard<SrwLock> g(lock_);
    if (known_.size() < kKnown) known_.push_back(std::move(k));
    return n != 0 && buf;
}

MessageModule::~MessageModule() {
    if (h_) FreeLibrary(h_);
}

std::shared_ptr<const MessageModule> LoadMessageModule(const std::wstring& path) {
    std::wstring key = PathKey(path);
    if (auto kept = TheCache().Find(key)) return kept;
    auto loaded = std::make_shared<const MessageModule>(path);
    if (!loaded->loaded()) return nullptr;
    // Another thread's load of the same file, kept first, wins; ours, if
    // not kept, is freed after its call.
    return TheCache().KeepFirst(std::move(key), std::move(loaded));
}

void ReleaseMessageModules() {
    // Freed outside the lock (a call still formatting keeps its own).
    TheCache().Clear();
}

}  // namespace standin
