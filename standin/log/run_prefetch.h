// Runs read ahead of a walk, on worker threads.
//
// Reading a run costs far more than listing its records (a 1 MiB read and
// the EVTX reader indexing and checking every record), and a listing walks
// the runs of a log one after the other.  So when a walk takes a run, the
// next few runs in its direction are read by the process's read-ahead
// workers (a few threads shared by every walk, started on first use and
// kept until the process ends; each read opens the file on its own) while
// the caller lists the records of the run it has.  A run read ahead is only
// a candidate: the walk checks it against the chunk header it read, exactly
// as a run from the process-wide cache, and reads the run itself when it
// does not fit.
//
// Memory: at most kAhead runs per walk are read ahead or waiting to be
// taken.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "standin/log/chunk_run.h"

namespace standin {

struct ReadAheadJob;

class RunPrefetch {
public:
    // Runs wanted next are read ahead this far.
    static constexpr std::size_t kAhead = 6;

    // `headerBlock`: the file's header block (kFileHeaderBlockSize bytes),
    // copied into every run read.
    RunPrefetch(std::wstring path, const std::uint8_t* headerBlock, std::shared_ptr<LogTemplates> templates);
    // Runs not begun yet are not read; one being read is left to finish.
    ~RunPrefetch();
    RunPrefetch(const RunPrefetch&) = delete;
    RunPrefetch& operator=(const RunPrefetch&) = delete;

    // The run from file chunk `firstChunk` when it was asked for and a
    // worker has begun it (waiting until it is read); null otherwise, or
    // when it could not be read.  The run is handed out once.
    std::shared_ptr<const ChunkRun> Take(std::uint64_t firstChunk);
    // Asks for these runs (first chunk, chunk count), nearest first; runs
    // asked for before and not among them are dropped.
    void Want(const std::vector<std::pair<std::uint64_t, std::size_t>>& runs);

private:
    std::wstring path_;
    std::shared_ptr<const std::vector<std::uint8_t>> header_;
    std::shared_ptr<LogTemplates> templates_;
    std::map<std::uint64_t, std::shared_ptr<ReadAheadJob>> jobs_;  // by first chunk
};

}  // namespace standin
