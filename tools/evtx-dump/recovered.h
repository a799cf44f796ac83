// evtx-dump --recovered: the records found in a file's unused space
// (evtx::File::OpenRecovered), written after the file's own records, each
// marked: {"recovered": true, ...} as a JSON line, and in XML the event's
// line inside <Recovered FileOffset='0x...'>...</Recovered>, one
// well-formed document per line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "evtx/file.h"
#include "log_plan.h"

namespace evtxdump {

// Appends a record's line as evtx-dump writes a live one, line feed included.
using RenderLive = std::function<void(const evtx::File&, const evtx::RecordRef&, std::string&)>;

// Appends record `r` of `f` marked as recovered (its line as `live` writes
// it, marked, with where it lies in the whole log), and a line feed.
void AppendRecovered(const evtx::File& f, const evtx::RecordRef& r, bool json, const RenderLive& live,
                     std::string& out);

// Whether window `run` of a set writes the record of id `id` recovered from
// its chunk set[chunk]: every window reading the chunk finds it, and one
// writes it: the window of that id, or, for an id of no window reading the
// chunk, the first window reading it (as with the chunk's problems).
bool WindowWrites(const Run& run, std::uint32_t chunk, std::uint64_t id);

// A line AppendRecovered wrote, without the mark: what the live renderer writes
// for the same event.
std::string WithoutMark(std::string_view line, bool json);

// A run's recovered records, made by the worker that read the run.
struct RecoveredPart {
    std::string text;                 // the lines, one after another
    std::vector<std::uint64_t> ids;   // each line's record id
    std::vector<std::uint64_t> offsets;  // each line's record's offset in the log
    std::vector<std::size_t> ends;    // each line's end in `text`
    bool hasLive = false;             // the run's own records: their ids
    std::uint64_t liveLo = 0, liveHi = 0;
    void Clear() {
        text.clear();
        ids.clear();
        offsets.clear();
        ends.clear();
        hasLive = false;
    }
};

// The recovered records of a log read in runs, kept until its last run is
// written, as a record of a later run may be what a run's unused space
// holds a copy of.  The lines go to a temporary file once they are more than
// a few MB, so memory stays bounded whatever the log.
class RecoveredOfRuns {
public:
    RecoveredOfRuns() = default;
    ~RecoveredOfRuns();
    RecoveredOfRuns(const RecoveredOfRuns&) = delete;
    RecoveredOfRuns& operator=(const RecoveredOfRuns&) = delete;

    // Called for the runs in the order they are written.
    void Add(const Run& run, RecoveredPart& part);
    // Writes the lines kept to `out` (null: only counts them, in
    // `written`) in the order of the file, as a read of the whole log
    // lists them: leaving out each that copies a record another run lists
    // (read again from `file`, whose first 4 KiB are `header`), and each
    // that another run's line before it in the file already gives.  False
    // when the temporary file fails (said in `error`).
    bool WriteAll(const LogFile& file, const std::vector<std::uint8_t>& header, bool json, const RenderLive& live,
                  std::FILE* out, std::uint64_t& written, std::string& error);

private:
    struct Line {
        std::uint64_t id;
        std::uint64_t offset;  // the record's, in the log
        std::size_t run;    // index into runs_
        std::uint64_t at;   // where the line starts: in the spill file, then in buffer_
        std::uint32_t size;
    };
    struct Live {
        std::uint64_t lo, hi;
        std::size_t run;
    };
    bool Spill();
    bool LineText(const Line& l, std::string& out) const;

    std::vector<Run> runs_;
    std::vector<Live> live_;
    std::vector<Line> lines_;
    std::string buffer_;
    std::FILE* spill_ = nullptr;
    std::uint64_t spilled_ = 0;
    bool failed_ = false;
};

}  // namespace evtxdump
