#include "standin/log/run_prefetch.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <new>

#include "standin/log/call_limit.h"
#include "standin/objects/srw_lock.h"

namespace standin {

struct ReadAheadJob;

// A walk as the workers see it; every field is guarded by the workers'
// lock.
struct ReadAheadWalk {
    std::wstring path;
    std::shared_ptr<const std::vector<std::uint8_t>> header;
    std::shared_ptr<LogTemplates> templates;
    ULONGLONG lastUse = 0;                            // GetTickCount64 of its last Take or Want
    std::vector<std::shared_ptr<ReadAheadJob>> jobs;  // asked for, not taken; nearest first
    // Handles of the file that workers opened for this walk and gave back:
    // the next read takes one instead of opening the file again (an open and
    // a close are wineserver requests under Wine).  A log that changed gets a
    // new walk (ChunkedLog reopens), and so fresh handles.
    std::vector<std::unique_ptr<LogFileHandle>> idleFiles;
    // A job of this walk is done (or the walk's caller is to look at its
    // CallLimit again): only this walk's caller waits on it, so a job done
    // wakes no other walk.
    Condition ready;
};

struct ReadAheadJob {
    std::shared_ptr<ReadAheadWalk> walk;
    std::uint64_t first = 0;
    std::size_t chunks = 0;
    // Guarded by the workers' lock.
    bool started = false;
    bool cancelled = false;
    bool done = false;
    DWORD error = 0;  // why it could not be read (a worker's exception)
    std::shared_ptr<const ChunkRun> run;
};

namespace {

// Runs read ahead or being read for all walks together (each 1 MiB and its
// index): many walks at once share this, rather than each holding kAhead.
constexpr std::size_t kMaxHeldRuns = 24;

// TARNWICK_STANDIN_FAULT=read-ahead: every run a worker reads fails as an
// allocation does on a machine out of memory (for the tests of that path).
bool FaultAsked() {
    wchar_t value[16];
    DWORD n = GetEnvironmentVariableW(L"TARNWICK_STANDIN_FAULT", value, 16);
    return n > 0 && n < 16 && lstrcmpiW(value, L"read-ahead") == 0;
}

DWORD WINAPI WorkerMain(void* module);

std::atomic<void (*)()> workersEnded{nullptr};  // RunPrefetch::OnWorkersEnded

// The read-ahead workers of the process: a share of the machine, never all
// of it, whatever the number of walks.
class Workers {
public:
    static Workers& Instance() {
        static Workers* w = new Workers();  // lives until the process ends
        return *w;
    }

    SrwLock lock;
    Condition work;  // a job queued, or the last walk gone

    // Wakes every walk's caller waiting for a run.
    void WakeAllWalksLocked() {
        for (auto* w : walks_) w->ready.WakeAll();
    }

    void AddWalkLocked(ReadAheadWalk* w) { walks_.push_back(w); }

    void RemoveWalkLocked(ReadAheadWalk* w) {
        walks_.erase(std::remove(walks_.begin(), walks_.end(), w), walks_.end());
        if (walks_.empty()) work.WakeAll();  // the workers end
    }

    // Queues `jobs` (nearest first) ahead of those queued before, and makes
    // sure there are threads for them (started with the lock dropped).
    void Submit(std::vector<std::shared_ptr<ReadAheadJob>>& jobs) {
        std::size_t start = 0;
        // One worker woken per job: a walk adds about one job per run it
        // enters, and waking every worker for it made the others look at
        // the queue and sleep again (futex calls on both sides, a thread
        // switch each) for nothing.  A worker busy meanwhile looks at the
        // queue before it waits again, so no job waits for a wake.
        const std::size_t wakes = std::min(jobs.size(), Count());
        {
            std::lock_guard<SrwLock> g(lock);
            // Nearest first: these go before the runs other walks asked for
            // earlier and wait for less urgently.
            for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) queue_.push_front(std::move(*it));
            if (running_ < Count()) {
                start = Count() - running_;
                running_ += start;
            }
        }
        for (std::size_t i = 0; i < wakes; ++i) work.WakeOne();
        for (; start > 0; --start) {
            HMODULE self = nullptr;
            // A reference to this DLL for the thread, given back by the
            // thread's FreeLibraryAndExitThread.
            HANDLE t = nullptr;
            if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&WorkerMain),
                                   &self))
                t = CreateThread(nullptr, 0, WorkerMain, self, 0, nullptr);
            if (t) {
                CloseHandle(t);
                continue;
            }
            if (self) FreeLibrary(self);
            std::lock_guard<SrwLock> g(lock);
            --running_;
        }
    }

    // One worker's life: until no walk is left and nothing is queued.
    void Run() {
        std::vector<std::shared_ptr<const ChunkRun>> dropped;
        lock.lock();
        for (;;) {
            TrimIdleLocked(dropped);
            if (!dropped.empty()) {
                lock.unlock();
                dropped.clear();  // released outside the lock
                lock.lock();
                continue;
            }
            if (queue_.empty()) {
                if (walks_.empty()) break;
                work.Wait(lock, HoldsExtraLocked() ? RunPrefetch::kIdleMs / 2 : INFINITE);
                continue;
            }
            std::shared_ptr<ReadAheadJob> job = std::move(queue_.front());
            queue_.pop_front();
            if (job->started || job->cancelled) continue;
            if ((IdleLocked(*job->walk) && HeldLocked(*job->walk) > 0) || TotalHeldLocked() >= kMaxHeldRuns) {
                // An idle walk keeps one run read ahead, no more; and all
                // walks together no more than kMaxHeldRuns (the walk reads
                // the run itself when it gets there).
                job->cancelled = true;
                continue;
            }
            job->started = true;
            std::shared_ptr<const ChunkRun> run;
            DWORD error = 0;
            std::unique_ptr<LogFileHandle> file;
            if (!job->walk->idleFiles.empty()) {
                file = std::move(job->walk->idleFiles.back());
                job->walk->idleFiles.pop_back();
            }
            lock.unlock();
            try {
                if (FaultAsked()) throw std::bad_alloc();
                if (!file) file = std::make_unique<LogFileHandle>(job->walk->path);
                if (file->ok())
                    run = ChunkRun::ReadRun(*file, job->walk->header->data(), job->first, job->chunks,
                                            job->walk->templates->Current());
            } catch (const std::bad_alloc&) {
                error = ERROR_NOT_ENOUGH_MEMORY;
            } catch (...) {
                error = ERROR_INTERNAL_ERROR;
            }
            lock.lock();
            if (file && file->ok() && job->walk->idleFiles.size() < job->walk->idleFiles.capacity()) job->walk->idleFiles.push_back(std::move(file));
            job->done = true;
            job->error = error;
            // An idle walk that holds a run read ahead already has no use for this one.
            if (!job->cancelled && !(IdleLocked(*job->walk) && HeldLocked(*job->walk) > 0)) job->run = std::move(run);
            job->walk->ready.WakeAll();
            lock.unlock();
            run.reset();  // a cancelled run is dropped outside the lock
            file.reset();
            job.reset();
            lock.lock();
        }
        const bool last = --running_ == 0;
        lock.unlock();
        // The runs and files dropped here after the last handle was closed
        // go back too.
        if (last)
            if (auto whenEnded = workersEnded.load(std::memory_order_acquire)) whenEnded();
    }

private:
    // Asked of the system once (a walk submits about one job per run).
    static std::size_t Count() {
        static const std::size_t count = [] {
            SYSTEM_INFO si;
            GetSystemInfo(&si);
            const std::size_t cpus = si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1;
            return std::clamp<std::size_t>(cpus / 2, 1, 4);
        }();
        return count;
    }

    static bool IdleLocked(const ReadAheadWalk& w) { return GetTickCount64() - w.lastUse >= RunPrefetch::kIdleMs; }

    // Runs of a walk read ahead or being read.
    static std::size_t HeldLocked(const ReadAheadWalk& w) {
        std::size_t n = 0;
        for (auto& j : w.jobs) n += (j->started && !j->done) || j->run ? 1 : 0;
        return n;
    }

    std::size_t TotalHeldLocked() const {
        std::size_t n = 0;
        for (auto* w : walks_) n += HeldLocked(*w);
        return n;
    }

    bool HoldsExtraLocked() const {
        for (auto* w : walks_) {
            std::size_t ready = 0;
            for (auto& j : w->jobs) ready += j->run ? 1 : 0;
            if (ready > 1) return true;
        }
        return false;
    }

    // Idle walks give back every run read ahead but their nearest one.
    void TrimIdleLocked(std::vector<std::shared_ptr<const ChunkRun>>& dropped) {
        for (auto* w : walks_) {
            if (!IdleLocked(*w)) continue;
            bool kept = false;
            for (auto& j : w->jobs) {
                if (!j->run) continue;
                if (!kept) {
                    kept = true;
                    continue;
                }
                dropped.push_back(std::move(j->run));
            }
        }
    }

    std::deque<std::shared_ptr<ReadAheadJob>> queue_;
    std::vector<ReadAheadWalk*> walks_;
    std::size_t running_ = 0;
};

DWORD WINAPI WorkerMain(void* module) {
    Workers::Instance().Run();
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
    return 0;
}

}  // namespace

RunPrefetch::RunPrefetch(std::wstring path, const std::uint8_t* headerBlock, std::shared_ptr<LogTemplates> templates)
    : walk_(std::make_shared<ReadAheadWalk>()) {
    walk_->path = std::move(path);
    walk_->header = std::make_shared<const std::vector<std::uint8_t>>(headerBlock, headerBlock + evtx::kFileHeaderBlockSize);
    walk_->templates = std::move(templates);
    walk_->lastUse = GetTickCount64();
    walk_->jobs.reserve(kAhead);
    walk_->idleFiles.reserve(4);
    Workers& w = Workers::Instance();
    std::lock_guard<SrwLock> g(w.lock);
    w.AddWalkLocked(walk_.get());
}

RunPrefetch::~RunPrefetch() {
    Workers& w = Workers::Instance();
    std::vector<std::shared_ptr<ReadAheadJob>> jobs;  // released outside the lock
    {
        std::lock_guard<SrwLock> g(w.lock);
        for (auto& job : walk_->jobs) job->cancelled = true;
        jobs.swap(walk_->jobs);
        w.RemoveWalkLocked(walk_.get());
    }
}

void RunPrefetch::OnWorkersEnded(void (*whenEnded)()) { workersEnded.store(whenEnded, std::memory_order_release); }

void RunPrefetch::WakeWaiters() {
    Workers& w = Workers::Instance();
    std::lock_guard<SrwLock> g(w.lock);
    w.WakeAllWalksLocked();
}

std::shared_ptr<const ChunkRun> RunPrefetch::Take(std::uint64_t firstChunk, bool* stopped) {
    *stopped = false;
    Workers& w = Workers::Instance();
    CallLimit* limit = CallLimit::Current();
    std::shared_ptr<ReadAheadJob> job;
    std::lock_guard<SrwLock> g(w.lock);
    walk_->lastUse = GetTickCount64();
    auto& jobs = walk_->jobs;
    auto it = std::find_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j->first == firstChunk; });
    if (it == jobs.end()) return nullptr;
    if (!(*it)->started) {
        // Not begun yet: the caller reads it itself, sooner than waiting.
        (*it)->cancelled = true;
        jobs.erase(it);
        return nullptr;
    }
    job = *it;
    while (!job->done) {
        if (DWORD why = limit ? limit->Check() : 0) {
            (void)why;
            *stopped = true;  // left asked for: the next call takes it
            return nullptr;
        }
        walk_->ready.Wait(w.lock, limit ? limit->Remaining() : INFINITE);
    }
    jobs.erase(std::find(jobs.begin(), jobs.end(), job));
    if (job->error) {
        if (limit) limit->Fail(job->error);
        *stopped = limit != nullptr;
        return nullptr;
    }
    return std::move(job->run);
}

void RunPrefetch::Want(const std::vector<std::pair<std::uint64_t, std::size_t>>& runs) {
    Workers& w = Workers::Instance();
    // Made before the lock is taken; those not needed are dropped after.
    std::vector<std::shared_ptr<ReadAheadJob>> made;
    for (std::size_t i = 0; i < runs.size() && i < kAhead; ++i) {
        auto job = std::make_shared<ReadAheadJob>();
        job->walk = walk_;
        job->first = runs[i].first;
        job->chunks = runs[i].second;
        made.push_back(std::move(job));
    }
    std::vector<std::shared_ptr<ReadAheadJob>> added, dropped;
    added.reserve(made.size());
    dropped.reserve(kAhead + made.size());
    {
        std::lock_guard<SrwLock> g(w.lock);
        walk_->lastUse = GetTickCount64();
        auto& jobs = walk_->jobs;
        // Runs no longer wanted go; one being read is dropped when done.
        for (auto it = jobs.begin(); it != jobs.end();) {
            bool wanted = std::any_of(made.begin(), made.end(), [&](const auto& m) { return m->first == (*it)->first; });
            if (wanted) {
                ++it;
                continue;
            }
            (*it)->cancelled = true;
            dropped.push_back(std::move(*it));
            it = jobs.erase(it);
        }
        for (auto& m : made) {
            bool have = std::any_of(jobs.begin(), jobs.end(), [&](const auto& j) { return j->first == m->first; });
            if (have) {
                dropped.push_back(std::move(m));
                continue;
            }
            if (jobs.size() < kAhead) {
                jobs.push_back(m);
                added.push_back(std::move(m));
            } else {
                dropped.push_back(std::move(m));
            }
        }
        // Nearest first, as asked.
        std::stable_sort(jobs.begin(), jobs.end(), [&](const auto& a, const auto& b) {
            auto rank = [&](const std::shared_ptr<ReadAheadJob>& j) {
                for (std::size_t i = 0; i < runs.size(); ++i)
                    if (runs[i].first == j->first) return i;
                return runs.size();
            };
            return rank(a) < rank(b);
        });
    }
    if (!added.empty()) w.Submit(added);
}

}  // namespace standin
