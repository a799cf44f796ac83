#include "standin/catalog/message_modules.h"

#include <utility>
#include <vector>

#include "standin/objects/srw_lock.h"

namespace standin {
namespace {

struct Kept {
    SrwLock lock;
    // Most recently used last.
    std::vector<std::pair<std::wstring, std::shared_ptr<const MessageModule>>> modules;
};

Kept& TheKept() {
    static Kept* k = new Kept();  // lives until the process ends
    return *k;
}

HMODULE Load(const std::wstring& path) {
    HMODULE h = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!h) h = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return h;
}

// The kept module of `path`, made the most recent; null when none.
std::shared_ptr<const MessageModule> FindLocked(Kept& k, const std::wstring& path) {
    for (std::size_t i = 0; i < k.modules.size(); ++i) {
        if (k.modules[i].first != path) continue;
        std::shared_ptr<const MessageModule> m = k.modules[i].second;
        if (i + 1 != k.modules.size()) {
            auto entry = std::move(k.modules[i]);
            k.modules.erase(k.modules.begin() + std::ptrdiff_t(i));
            k.modules.push_back(std::move(entry));
        }
        return m;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<const MessageModule> OpenMessageModule(const std::wstring& path) {
    Kept& k = TheKept();
    {
        std::lock_guard<SrwLock> g(k.lock);
        if (auto m = FindLocked(k, path)) return m;
    }
    // Loaded without the lock (the loader takes its own).
    HMODULE h = Load(path);
    if (!h) return nullptr;
    auto loaded = std::make_shared<const MessageModule>(h);
    std::shared_ptr<const MessageModule> dropped;  // freed outside the lock
    std::lock_guard<SrwLock> g(k.lock);
    if (auto m = FindLocked(k, path)) {
        // Another caller loaded it meanwhile: theirs is kept, ours goes.
        dropped = std::move(loaded);
        return m;
    }
    if (k.modules.size() >= kKeptModules) {
        dropped = std::move(k.modules.front().second);
        k.modules.erase(k.modules.begin());
    }
    k.modules.emplace_back(path, loaded);
    return loaded;
}

void ReleaseMessageModules() {
    std::vector<std::pair<std::wstring, std::shared_ptr<const MessageModule>>> dropped;  // freed outside the lock
    Kept& k = TheKept();
    std::lock_guard<SrwLock> g(k.lock);
    dropped.swap(k.modules);
}

}  // namespace standin
