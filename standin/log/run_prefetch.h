// Runs read ahead of a walk, on worker threads.
//
// Reading a run costs far more than listing its records (a 1 MiB read and
// the EVTX reader indexing and checking every record), and a listing walks
// the runs of a log one after the other.  So when a walk takes a run, the
// next few runs in its direction are read by the process's read-ahead
// workers (a few threads shared by every walk; they read through file
// handles of their own, kept with the walk for its next runs) while the
// caller lists the records of the run it has.  A run
// read ahead is only a candidate: the walk checks it against the chunk
// header it read, exactly as a run from the process-wide cache, and reads
// the run itself when it does not fit.
//
// Threads: started when a walk first asks for runs, ended once no walk is
// left (the last result set closed).  Each holds a reference to the DLL
// and ends with FreeLibraryAndExitThread, so FreeLibrary after the last
// EvtClose unloads the DLL only once the last worker is out of its code,
// and DLL_PROCESS_DETACH never waits for a thread (nor does anything wait
// for one under the loader lock).  The workers wait and signal with an SRW
// lock and condition variables (in-process under Wine).
//
// Failures: an exception while a worker reads a run (an allocation that
// fails) is caught there and handed to the walk, whose caller gets it as
// the error of its EvtNext (ERROR_NOT_ENOUGH_MEMORY); the walk goes on
// from the same place on the next call.
//
// Memory: at most kAhead runs per walk are read ahead or waiting to be
// taken while the walk is listed, and 24 for all walks together.  A walk not called for kIdleMs holds at
// most one run read ahead: the others are given back and runs not begun
// are not read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "standin/log/chunk_run.h"

namespace standin {

struct ReadAheadWalk;

class RunPrefetch {
public:
    // Runs wanted next are read ahead this far.
    static constexpr std::size_t kAhead = 6;
    // A walk untouched this long is idle.
    static constexpr unsigned kIdleMs = 500;

    // `headerBlock`: the file's header block (kFileHeaderBlockSize bytes),
    // copied into every run read.
    RunPrefetch(std::wstring path, const std::uint8_t* headerBlock, std::shared_ptr<LogTemplates> templates);
    // Runs not begun yet are not read; one being read is dropped when done.
    ~RunPrefetch();
    RunPrefetch(const RunPrefetch&) = delete;
    RunPrefetch& operator=(const RunPrefetch&) = delete;

    // The run from file chunk `firstChunk` when it was asked for and a
    // worker has begun it (waiting until it is read); null otherwise, or
    // when it could not be read.  The run is handed out once.  When the
    // wait is cut short by the calling thread's CallLimit, or the worker
    // failed (passed to the CallLimit), null with *stopped set; the run
    // stays asked for.
    std::shared_ptr<const ChunkRun> Take(std::uint64_t firstChunk, bool* stopped);
    // Asks for these runs (first chunk, chunk count), nearest first; runs
    // asked for before and not among them are dropped.
    void Want(const std::vector<std::pair<std::uint64_t, std::size_t>>& runs);

    // Wakes every caller waiting for a run, to look at its CallLimit again.
    static void WakeWaiters();
    // Called by the last worker as it ends, once it has dropped what it held
    // (the exports give back then what the DLL keeps, when no handle is open).
    static void OnWorkersEnded(void (*whenEnded)());

private:
    std::shared_ptr<ReadAheadWalk> walk_;
};

}  // namespace standin
