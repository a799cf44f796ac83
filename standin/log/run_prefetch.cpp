#include "standin/log/run_prefetch.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace standin {

struct ReadAheadJob {
    std::wstring path;
    std::shared_ptr<const std::vector<std::uint8_t>> header;
    std::shared_ptr<LogTemplates> templates;
    std::uint64_t first = 0;
    std::size_t chunks = 0;
    // Guarded by the workers' lock.
    bool started = false;
    bool cancelled = false;
    bool done = false;
    std::shared_ptr<const ChunkRun> run;
};

namespace {

// The read-ahead workers of the process: a share of the machine, never all
// of it, whatever the number of walks.
class Workers {
public:
    static Workers& Instance() {
        static Workers* w = new Workers();  // lives until the process ends
        return *w;
    }

    void Submit(const std::vector<std::shared_ptr<ReadAheadJob>>& jobs) {
        {
            std::lock_guard<std::mutex> g(lock);
            if (!started_) {
                started_ = true;
                for (std::size_t i = 0; i < Count(); ++i) std::thread([this] { Run(); }).detach();
            }
            // Nearest first: these go before the runs other walks wait for
            // less urgently (those asked for earlier).
            for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) queue_.push_front(*it);
        }
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;  // a job is done

private:
    static std::size_t Count() {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        const std::size_t cpus = si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1;
        return std::clamp<std::size_t>(cpus / 2, 1, 4);
    }

    void Run() {
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            changed.wait(g, [&] { return !queue_.empty(); });
            std::shared_ptr<ReadAheadJob> job = std::move(queue_.front());
            queue_.pop_front();
            if (job->started || job->cancelled) continue;
            job->started = true;
            g.unlock();
            std::shared_ptr<const ChunkRun> run;
            {
                LogFileHandle file(job->path);
                if (file.ok())
                    run = ChunkRun::ReadRun(file, job->header->data(), job->first, job->chunks,
                                               job->templates->Current());
            }
            g.lock();
            job->done = true;
            if (!job->cancelled) job->run = std::move(run);
            g.unlock();
            changed.notify_all();
            run.reset();  // a cancelled run is dropped outside the lock
            g.lock();
        }
    }

    bool started_ = false;
    std::deque<std::shared_ptr<ReadAheadJob>> queue_;
};

}  // namespace

RunPrefetch::RunPrefetch(std::wstring path, const std::uint8_t* headerBlock, std::shared_ptr<LogTemplates> templates)
    : path_(std::move(path)),
      header_(std::make_shared<const std::vector<std::uint8_t>>(headerBlock, headerBlock + evtx::kFileHeaderBlockSize)),
      templates_(std::move(templates)) {}

RunPrefetch::~RunPrefetch() {
    Workers& w = Workers::Instance();
    std::vector<std::shared_ptr<const ChunkRun>> dropped;  // released outside the lock
    std::lock_guard<std::mutex> g(w.lock);
    for (auto& [first, job] : jobs_) {
        job->cancelled = true;
        dropped.push_back(std::move(job->run));
    }
}

std::shared_ptr<const ChunkRun> RunPrefetch::Take(std::uint64_t firstChunk) {
    auto it = jobs_.find(firstChunk);
    if (it == jobs_.end()) return nullptr;
    std::shared_ptr<ReadAheadJob> job = std::move(it->second);
    jobs_.erase(it);
    Workers& w = Workers::Instance();
    std::unique_lock<std::mutex> g(w.lock);
    if (!job->started) {
        // Not begun yet: the caller reads it itself, sooner than waiting.
        job->cancelled = true;
        return nullptr;
    }
    w.changed.wait(g, [&] { return job->done; });
    return std::move(job->run);
}

void RunPrefetch::Want(const std::vector<std::pair<std::uint64_t, std::size_t>>& runs) {
    Workers& w = Workers::Instance();
    std::vector<std::shared_ptr<ReadAheadJob>> added;
    std::vector<std::shared_ptr<const ChunkRun>> dropped;  // released outside the lock
    {
        std::lock_guard<std::mutex> g(w.lock);
        // Runs no longer wanted go; one being read is dropped when done.
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            bool wanted = std::any_of(runs.begin(), runs.end(), [&](const auto& r) { return r.first == it->first; });
            if (wanted) {
                ++it;
                continue;
            }
            it->second->cancelled = true;
            dropped.push_back(std::move(it->second->run));
            it = jobs_.erase(it);
        }
        for (std::size_t i = 0; i < runs.size() && i < kAhead; ++i) {
            auto [first, chunks] = runs[i];
            if (jobs_.count(first)) continue;
            auto job = std::make_shared<ReadAheadJob>();
            job->path = path_;
            job->header = header_;
            job->templates = templates_;
            job->first = first;
            job->chunks = chunks;
            jobs_.emplace(first, job);
            added.push_back(std::move(job));
        }
    }
    if (!added.empty()) w.Submit(added);
}

}  // namespace standin
