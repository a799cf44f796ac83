#include "standin/run_prefetch.h"

#include <algorithm>
#include <cstring>

namespace standin {
namespace {

// Workers per walk: a share of the machine, never all of it.
std::size_t WorkerCount() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const std::size_t cpus = si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1;
    return std::clamp<std::size_t>(cpus / 2, 1, 4);
}

}  // namespace

RunPrefetch::RunPrefetch(std::wstring path, const std::uint8_t* headerBlock, std::shared_ptr<LogTemplates> templates)
    : path_(std::move(path)), header_(new std::uint8_t[evtx::kFileHeaderBlockSize]), templates_(std::move(templates)) {
    std::memcpy(header_.get(), headerBlock, evtx::kFileHeaderBlockSize);
    const std::size_t n = WorkerCount();
    workers_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { Work(); });
}

RunPrefetch::~RunPrefetch() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    for (auto& t : workers_) t.join();
}

void RunPrefetch::Work() {
    // Opened on first use: a walk that never reads ahead opens nothing.
    std::unique_ptr<LogFileHandle> file;
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        changed_.wait(g, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const std::uint64_t first = queue_.front();
        queue_.pop_front();
        auto it = jobs_.find(first);
        if (it == jobs_.end() || it->second.started) continue;
        it->second.started = true;
        const std::size_t chunks = it->second.chunks;
        g.unlock();
        if (!file) file = std::make_unique<LogFileHandle>(path_);
        std::shared_ptr<const LogSnapshot> run;
        if (file->ok()) run = LogSnapshot::ReadRun(*file, header_.get(), first, chunks, templates_->Current());
        g.lock();
        it = jobs_.find(first);
        if (it != jobs_.end()) {
            it->second.done = true;
            it->second.run = std::move(run);
        }
        changed_.notify_all();
    }
}

std::shared_ptr<const LogSnapshot> RunPrefetch::Take(std::uint64_t firstChunk) {
    std::unique_lock<std::mutex> g(lock_);
    auto it = jobs_.find(firstChunk);
    if (it == jobs_.end()) return nullptr;
    if (!it->second.started) {
        // Not begun yet: the caller reads it itself, sooner than waiting.
        jobs_.erase(it);
        return nullptr;
    }
    changed_.wait(g, [&] {
        auto j = jobs_.find(firstChunk);
        return j == jobs_.end() || j->second.done;
    });
    it = jobs_.find(firstChunk);
    if (it == jobs_.end()) return nullptr;
    auto run = std::move(it->second.run);
    jobs_.erase(it);
    return run;
}

void RunPrefetch::Want(const std::vector<std::pair<std::uint64_t, std::size_t>>& runs) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // Runs no longer wanted go (one being read is dropped when done).
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            bool wanted = std::any_of(runs.begin(), runs.end(), [&](const auto& r) { return r.first == it->first; });
            if (!wanted && (it->second.done || !it->second.started)) it = jobs_.erase(it);
            else ++it;
        }
        queue_.clear();
        for (std::size_t i = 0; i < runs.size() && i < kAhead; ++i) {
            auto [first, chunks] = runs[i];
            auto [it, added] = jobs_.try_emplace(first);
            if (added) it->second.chunks = chunks;
            if (!it->second.started) queue_.push_back(first);
        }
    }
    changed_.notify_all();
}

}  // namespace standin
