// How evtx-dump reads a log: in runs of chunks, each read into memory,
// indexed and rendered by itself, so memory stays bounded whatever the
// log's size.  The runs are planned from the chunk headers (512 bytes each)
// and checksums so that their records, written run after run, come out as
// File::Open of the whole log lists them: in id order, each id once.  Chunks
// whose id ranges meet (a chunk written twice, stale copies) are read
// together as a set, so memory stays bounded for them too; a set of more
// chunks than that is read in windows of ids, each window with the chunks
// whose ranges reach into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "evtx/chunk_header.h"
#include "evtx/file.h"

namespace evtxdump {

// A log file read by position; closed once.
class LogFile {
public:
    explicit LogFile(const std::string& path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Why it cannot be read ("cannot open: No such file or directory").
    const std::string& error() const { return error_; }
    std::uint64_t size() const { return size_; }
    // Reads exactly `n` bytes at `offset`; false when fewer can be read.
    bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string error_;
};

// Chunks [firstChunk, firstChunk + chunks) of a log, and when the run ends
// the file, the `tailBytes` of a chunk the file ends inside.
struct Run {
    std::uint64_t firstChunk = 0;
    std::uint64_t chunks = 0;
    std::uint64_t tailBytes = 0;
    // The record ids this run may hold and stay in order with the runs
    // before and after it (its chunks' ids lie inside).
    std::uint64_t minId = 0, maxId = ~std::uint64_t(0);
    // When not empty: these chunks (ascending; firstChunk is the first),
    // not one after another in the file, read together because their id
    // ranges meet (`chunks` is 0; a chunk the file ends inside, when among
    // them, is the last, with `tailBytes`).
    std::vector<std::uint64_t> set;
    // A set of chunks whose ranges meet that is read window by window
    // (too many chunks to read at once): only the records of ids
    // [windowLo, windowHi] are written from it, and of each chunk's
    // problems, those of a record of this window, or (for the first window
    // reading the chunk) those of no record of the windows that read it
    // (cover[k]: the ids of the windows reading set[k]; firstOf[k]).
    bool window = false;
    std::uint64_t windowLo = 0, windowHi = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cover;
    std::vector<bool> firstOf;
};

struct Plan {
    // The runs in the order their records are written.
    std::vector<Run> runs;
    // More chunks than a set holds claim one id (chunks whose records span
    // the ids of many others): the log is read whole.
    bool whole = false;
    // Each whole chunk's records checksum as the planning found it
    // (empty when the log is one run), handed to File::Open with the run
    // so that each chunk's checksum is worked out once.
    std::vector<evtx::ChunkChecked> checked;
};

// Reads the chunks of `run` (of `file`, whose first 4 KiB are `headerBlock`)
// into `bytes` after a copy of the header block, as File::Open reads them
// with RunOpenOptions(run); false when the file is shorter.
bool ReadRunBytes(const LogFile& file, const std::uint8_t* headerBlock, const Run& run, std::vector<std::uint8_t>& bytes);
// Where the chunks ReadRunBytes read lie in the log (OpenOptions' firstChunk
// and chunkNumbers).
evtx::OpenOptions RunOpenOptions(const Run& run);

// Whether a file of `size` bytes is read as one run: at most 2 * runChunks
// chunks (counting one the file ends inside).
bool ReadAsOneRun(std::uint64_t size, std::uint64_t runChunks);

// Plans the runs of `file` (whose first 4 KiB, `headerBlock`, are read),
// at most `runChunks` chunks each, checking the chunks on `threads`
// threads.  A chunk whose checksums hold lists only ids of its header's
// range; a chunk whose checksums fail, and the chunk the file ends inside,
// is indexed by itself to learn the ids it holds.  A log of at most
// 2 * runChunks chunks is one run.
Plan PlanRuns(const LogFile& file, const std::uint8_t* headerBlock, std::uint64_t runChunks, unsigned threads);

}  // namespace evtxdump
