// Runs read ahead of a walk, on worker threads.
//
// Reading a run costs far more than listing its records (a 1 MiB read and
// the EVTX reader indexing and checking every record), and a listing walks
// the runs of a log one after the other.  So when a walk takes a run, the
// next few runs in its direction are read on a few worker threads, each
// with a file handle of its own, while the caller lists the records of the
// run it has.  A run read ahead is only a candidate: the walk checks it
// against the chunk header it read, exactly as a run from the process-wide
// cache, and reads the run itself when it does not fit.
//
// Memory: at most kAhead runs are read ahead or waiting to be taken.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin/log_snapshot.h"

namespace standin {

class RunPrefetch {
public:
    // Runs wanted next are read ahead this far.
    static constexpr std::size_t kAhead = 6;

    // `headerBlock`: the file's header block (kFileHeaderBlockSize bytes),
    // copied into every run read.
    RunPrefetch(std::wstring path, const std::uint8_t* headerBlock, std::shared_ptr<LogTemplates> templates);
    ~RunPrefetch();
    RunPrefetch(const RunPrefetch&) = delete;
    RunPrefetch& operator=(const RunPrefetch&) = delete;

    // The run of `chunks` chunks from file chunk `firstChunk` when it was
    // asked for (waiting while a worker reads it); null when it was not, or
    // could not be read.  The run is handed out once.
    std::shared_ptr<const LogSnapshot> Take(std::uint64_t firstChunk);
    // Asks for these runs (first chunk, chunk count), nearest first; runs
    // asked for before and not among them are dropped.
    void Want(const std::vector<std::pair<std::uint64_t, std::size_t>>& runs);

private:
    struct Job {
        std::size_t chunks = 0;
        bool started = false;
        bool done = false;
        std::shared_ptr<const LogSnapshot> run;
    };
    void Work();

    std::wstring path_;
    std::unique_ptr<std::uint8_t[]> header_;
    std::shared_ptr<LogTemplates> templates_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::uint64_t, Job> jobs_;     // by first chunk
    std::deque<std::uint64_t> queue_;       // first chunks to read, nearest first
    std::vector<std::thread> workers_;
};

}  // namespace standin
