// evtx-dump [OPTION]... FILE...
//
// Prints every record of each file, oldest first: --xml (the default) each
// event's XML as EvtRenderEventXml writes it followed by a line feed;
// --jsonl one JSON object per record.  A record that cannot be rendered is
// reported in place ({"recordId": N, "error": "..."} / an XML comment) and
// the dump goes on.  Damage found while reading a file goes to stderr.
//
// A log is read in runs of a few chunks (see log_plan.h): each run is read
// into memory, indexed and rendered on one of --threads workers, and the
// runs are written out in order, with a bounded number of them in flight,
// so memory does not grow with the log.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "evtx/file.h"
#include "json_line.h"
#include "log_plan.h"
#include "mapped_log.h"
#include "options.h"
#include "ordered_work.h"
#include "xml_line.h"
#include "recovered.h"

namespace {

using evtxdump::LogFile;
using evtxdump::Run;
using evtxdump::RecoveredOfRuns;

// A template cache grows as long as it is used: a new one is started for a
// log's later runs once it holds this much.
constexpr std::size_t kMaxTemplateCacheBytes = 16u << 20;
// Records of a log read whole, rendered per piece of work.
constexpr std::size_t kBlockRecords = 256;
// Pieces of work begun and not yet written, at most, whatever the number of
// threads asked for (each holds its output, up to a few MB): so memory
// stays bounded at any thread count.  More workers than this would wait.
constexpr std::size_t kMaxInFlight = 32;
// Chunks of the command line's files per worker thread, at least: a thread
// costs a short-lived process more to start (its stack, its heap, the
// pages each faults in) than it saves on fewer chunks than this.
constexpr std::uint64_t kChunksPerThread = 64;

// The chunks of all `files` together, or 0 if one of them is not a
// regular file (its size is not known ahead).
std::uint64_t ChunksOfFiles(const std::vector<std::string>& files) {
    std::uint64_t chunks = 0;
    for (const std::string& path : files) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
        const std::uint64_t size = std::uint64_t(st.st_size);
        if (size > evtx::kFileHeaderBlockSize)
            chunks += (size - evtx::kFileHeaderBlockSize + evtx::kChunkSize - 1) / evtx::kChunkSize;
    }
    return chunks;
}

// One file of the command line, shared by the pieces of work that read it.
struct Source {
    std::string path;
    std::string pathJson;  // the path as a JSON string literal
    std::unique_ptr<LogFile> file;
    std::vector<std::uint8_t> header;  // its header block
    std::mutex cacheLock;
    std::shared_ptr<evtx::TemplateCache> cache;
    // A log read whole (its chunks' id ranges do not fall into runs),
    // mapped for as long as it is dumped.
    std::unique_ptr<evtxdump::MappedLog> map;
    bool cutTold = false;  // the writer told that the file was cut
    std::unique_ptr<evtx::File> whole;
    // Each chunk's records checksum, as the planning found it.
    std::vector<evtx::ChunkChecked> checked;
    // --recovered, for a log read in runs: the runs' recovered records.
    RecoveredOfRuns recovered;

    std::shared_ptr<evtx::TemplateCache> Templates() {
        std::lock_guard<std::mutex> g(cacheLock);
        if (!cache || cache->MemoryUsed() > kMaxTemplateCacheBytes) cache = evtx::TemplateCache::Make();
        return cache;
    }
};

struct Job {
    // RecoveredTail: after a log's runs or blocks, its recovered records.
    enum Kind { Message, SmallFile, ReadRun, WholeBlock, RecoveredTail } kind = Message;
    std::shared_ptr<Source> source;
    // The run's chunks' checksums as the planning found them (for a set of
    // chunks, gathered into `setChecked`).
    std::span<const evtx::ChunkChecked> checked;
    std::vector<evtx::ChunkChecked> setChecked;
    bool first = false;  // the file's first piece: it tells the file's own problems
    Run run;
    std::size_t firstRecord = 0, lastRecord = 0;  // of a log read whole
    std::string message;
    int status = 0;
};

struct Out {
    std::string text;
    std::string err;
    int status = 0;
    evtxdump::RecoveredPart recovered;  // of a run
    bool counted = false;  // --count-recovered: `text` holds all of a file's recovered records
};

// What a worker thread keeps from one piece to the next, on cache lines
// of its own.
struct alignas(64) Worker {
    std::vector<std::uint8_t> bytes;
    evtxdump::JsonLineWriter json;
};

void Tell(const Source& s, const std::string& what, std::string& err) {
    err += "evtx-dump: ";
    err += s.path;
    err += ": ";
    err += what;
    err += '\n';
}

void RenderRecord(const evtx::File& f, const evtx::RecordRef& r, bool json, const Source& s, Worker& w,
                  std::string& text) {
    if (json) {
        w.json.Append(f, r, s.pathJson, text);
    } else {
        const std::size_t mark = text.size();
        evtx::Error why;
        // The values' line breaks come as references already, and nearly
        // every event is known to be one line; the rewrite finds the rest
        // of the others, if any.
        bool oneLine = false;
        if (!f.RenderXmlUtf8(r, text, &why, /*lineBreaksAsReferences=*/true, &oneLine)) {
            text.resize(mark);
            text += "<!-- record " + std::to_string(r.recordId) + ": " + why.ToString() + " -->";
        }
        if (!oneLine) evtxdump::WriteLineBreaksAsReferences(text, mark);
    }
    text.push_back('\n');
}

// RenderRecord as the recovered records' writers call it.
evtxdump::RenderLive LiveRenderer(bool json, const Source& s, Worker& w) {
    return [json, &s, &w](const evtx::File& f, const evtx::RecordRef& r, std::string& text) {
        RenderRecord(f, r, json, s, w, text);
    };
}

// --recovered: the records found in the unused space of `live`, the whole
// file or a run of it (`window`: a window of a set, which writes only the
// recovered records WindowWrites gives it).
void RenderRecovered(const evtx::File& live, bool json, const Source& s, Worker& w, std::string& text,
                     evtxdump::RecoveredPart* part = nullptr, const Run* window = nullptr) {
    const auto found = evtx::File::OpenRecovered(live);
    for (const evtx::RecordRef& r : found->Records()) {
        if (window && !evtxdump::WindowWrites(*window, r.chunk, r.recordId)) continue;
        evtxdump::AppendRecovered(*found, r, json, LiveRenderer(json, s, w), text);
        if (part) {
            part->ids.push_back(r.recordId);
            part->offsets.push_back(found->LogOffset(r));
            part->ends.push_back(text.size());
        }
    }
}

void TellProblems(const evtx::File& f, const Job& job, std::string& err) {
    for (const evtx::Error& e : f.Problems())
        if (e.chunk >= 0 || job.first) Tell(*job.source, e.ToString(), err);
}

void DoRun(const Job& job, const evtxdump::Options& o, Worker& w, Out& out) {
    const bool json = o.json;
    Source& s = *job.source;
    const Run& run = job.run;
    const std::uint64_t lastChunk = run.set.empty() ? run.firstChunk + run.chunks : run.set.back();
    if (!evtxdump::ReadRunBytes(*s.file, s.header.data(), run, w.bytes)) {
        Tell(s, "cannot read chunks " + std::to_string(run.firstChunk) + ".." + std::to_string(lastChunk) +
                    " (the file was cut while being read)",
             out.err);
        out.status = 1;
        return;
    }
    evtx::OpenOptions options = evtxdump::RunOpenOptions(run);
    options.templates = s.Templates();
    options.checked = job.checked;
    evtx::Error why;
    auto f = evtx::File::Open(w.bytes, &why, options);
    if (!f) {
        Tell(s, why.ToString(), out.err);
        out.status = 2;
        return;
    }
    const auto& records = f->Records();
    if (run.window) {
        // A window of a large set: its records, and the problems it tells.
        for (const evtx::Error& e : f->Problems()) {
            if (e.chunk < 0) {
                if (job.first) Tell(s, e.ToString(), out.err);
                continue;
            }
            const auto at = std::lower_bound(run.set.begin(), run.set.end(), std::uint64_t(e.chunk));
            if (at == run.set.end() || *at != std::uint64_t(e.chunk)) continue;
            const std::size_t k = std::size_t(at - run.set.begin());
            const bool ofAWindow = e.recordId >= run.cover[k].first && e.recordId <= run.cover[k].second;
            if (ofAWindow ? e.recordId >= run.windowLo && e.recordId <= run.windowHi : bool(run.firstOf[k]))
                Tell(s, e.ToString(), out.err);
        }
        auto from = std::lower_bound(records.begin(), records.end(), run.windowLo,
                                     [](const evtx::RecordRef& r, std::uint64_t id) { return r.recordId < id; });
        auto to = from;
        while (to != records.end() && to->recordId <= run.windowHi) ++to;
        if (!o.countRecovered)
            for (auto it = from; it != to; ++it) RenderRecord(*f, *it, json, s, w, out.text);
        if (o.recovered) {
            if (from != to) {
                out.recovered.hasLive = true;
                out.recovered.liveLo = from->recordId;
                out.recovered.liveHi = std::prev(to)->recordId;
            }
            RenderRecovered(*f, json, s, w, out.recovered.text, &out.recovered, &run);
        }
        return;
    }
    TellProblems(*f, job, out.err);
    if (!records.empty() && (records.front().recordId < run.minId || records.back().recordId > run.maxId))
        Tell(s, "chunks " + std::to_string(run.firstChunk) + ".." + std::to_string(run.set.empty() ? lastChunk - 1 : lastChunk) +
                    " hold records outside the id ranges their headers declare; they are written in the order "
                    "of the file",
             out.err);
    if (!o.countRecovered)
        for (const evtx::RecordRef& r : records) RenderRecord(*f, r, json, s, w, out.text);
    if (o.recovered) {
        if (!records.empty()) {
            out.recovered.hasLive = true;
            out.recovered.liveLo = records.front().recordId;
            out.recovered.liveHi = records.back().recordId;
        }
        RenderRecovered(*f, json, s, w, out.recovered.text, &out.recovered);
    }
}

// A file read as one run: opened, read and checked here, on a worker, so
// that many small files are set up in parallel.
void DoSmallFile(const Job& job, const evtxdump::Options& o, Worker& w, Out& out) {
    const bool json = o.json;
    Source& s = *job.source;
    s.file = std::make_unique<LogFile>(s.path);
    if (!s.file->ok()) {
        Tell(s, s.file->error(), out.err);
        out.status = 1;
        return;
    }
    const std::size_t size = std::size_t(s.file->size());
    w.bytes.resize(size);
    if (!s.file->ReadAt(0, w.bytes.data(), size)) {
        Tell(s, "cannot read the file", out.err);
        out.status = 1;
        return;
    }
    evtxdump::AppendJsonPath(s.path, s.pathJson);
    evtx::Error why;
    auto f = evtx::File::Open(w.bytes, &why);
    if (!f) {
        Tell(s, why.ToString(), out.err);
        out.status = 2;
        return;
    }
    TellProblems(*f, job, out.err);
    if (!o.countRecovered)
        for (const evtx::RecordRef& r : f->Records()) RenderRecord(*f, r, json, s, w, out.text);
    if (o.recovered) RenderRecovered(*f, json, s, w, out.text);
    out.counted = true;
}

void DoWholeBlock(const Job& job, const evtxdump::Options& o, Worker& w, Out& out) {
    const evtx::File& f = *job.source->whole;
    if (job.first) TellProblems(f, job, out.err);
    if (o.countRecovered) return;
    const bool json = o.json;
    for (std::size_t i = job.firstRecord; i < job.lastRecord; ++i)
        RenderRecord(f, f.Records()[i], json, *job.source, w, out.text);
}

// A log read whole: its recovered records.  A log read in runs: nothing
// here, its runs' recovered records are written in order (in main).
void DoRecoveredTail(const Job& job, bool json, Worker& w, Out& out) {
    if (job.source->whole) RenderRecovered(*job.source->whole, json, *job.source, w, out.text);
}

// Hands out the pieces of work of the files in order: a file's runs, or
// blocks of records when it is read whole, or a message why it is not read.
class Jobs {
public:
    // `planned`: the threads the files are cut into pieces for; `threads`:
    // those that run (the planning's checks and Open's included).
    Jobs(const evtxdump::Options& o, unsigned planned, unsigned threads)
        : o_(o), planned_(planned), threads_(threads) {}

    bool Next(Job& job) {
        while (!source_ || (!whole_ && run_ == plan_.runs.size()) ||
               (whole_ && block_ * kBlockRecords >= std::max<std::size_t>(1, source_->whole->Records().size()))) {
            if (source_ && o_.recovered && !tailGiven_) {
                tailGiven_ = true;
                job = Job{};
                job.source = source_;
                job.kind = Job::RecoveredTail;
                return true;
            }
            if (file_ == o_.files.size()) return false;
            if (StartFile(o_.files[file_++], job)) return true;
        }
        job = Job{};
        job.source = source_;
        job.first = whole_ ? block_ == 0 : run_ == 0;
        if (whole_) {
            job.kind = Job::WholeBlock;
            const std::size_t n = source_->whole->Records().size();
            job.firstRecord = std::min(n, block_ * kBlockRecords);
            job.lastRecord = std::min(n, job.firstRecord + kBlockRecords);
            ++block_;
        } else {
            job.kind = Job::ReadRun;
            job.run = plan_.runs[run_++];
            // The plan's table lives in the file's Source, with the job;
            // a set of chunks read together (not one after another in the
            // file) gets its chunks' entries (a chunk the file ends inside,
            // last, has none).
            const auto& checked = source_->checked;
            if (!job.run.set.empty()) {
                for (std::uint64_t c : job.run.set)
                    if (c < checked.size()) job.setChecked.push_back(checked[c]);
                job.checked = job.setChecked;
            } else if (job.run.firstChunk < checked.size()) {
                job.checked = std::span<const evtx::ChunkChecked>(checked).subspan(
                    job.run.firstChunk, std::min<std::uint64_t>(job.run.chunks, checked.size() - job.run.firstChunk));
            }
        }
        return true;
    }

private:
    // Plans the reading of `path`; true when it becomes one piece of work
    // (a small file, or a message why it is not read).
    bool StartFile(const std::string& path, Job& job) {
        source_.reset();
        auto s = std::make_shared<Source>();
        s->path = path;
        job = Job{};
        job.source = s;
        job.first = true;
        // A small file is all read by its one piece of work.
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            evtxdump::ReadAsOneRun(std::uint64_t(st.st_size), RunChunksFor(std::uint64_t(st.st_size)))) {
            job.kind = Job::SmallFile;
            return true;
        }
        s->file = std::make_unique<LogFile>(path);
        if (!s->file->ok()) {
            job.message = s->file->error();
            job.status = 1;
            return true;
        }
        s->header.assign(evtx::kFileHeaderBlockSize, 0);
        const std::size_t head = std::size_t(std::min<std::uint64_t>(s->file->size(), evtx::kFileHeaderBlockSize));
        evtx::Error why;
        if (!s->file->ReadAt(0, s->header.data(), head)) {
            job.message = "cannot read the file";
            job.status = 1;
            return true;
        }
        if (!evtx::File::Open(std::span<const std::uint8_t>(s->header.data(), head), &why)) {
            job.message = why.ToString();
            job.status = 2;
            return true;
        }
        evtxdump::AppendJsonPath(path, s->pathJson);
        // The chunks are checked on every thread: nothing else runs until
        // the plan is made (8 threads of 15 left the plan ~8% of the wall
        // time longer on a large log).
        plan_ = evtxdump::PlanRuns(*s->file, s->header.data(), RunChunksFor(s->file->size()), threads_);
        run_ = block_ = 0;
        tailGiven_ = false;
        whole_ = plan_.whole;
        s->checked = std::move(plan_.checked);
        if (whole_) {
            s->map = std::make_unique<evtxdump::MappedLog>(*s->file);
            if (!s->map->ok()) {
                job.message = "cannot map the file";
                job.status = 1;
                return true;
            }
            evtx::OpenOptions options;
            options.threads = threads_;
            options.checked = s->checked;
            s->whole = evtx::File::Open(s->map->bytes(), &why, options);
            if (!s->whole) {
                job.message = why.ToString();
                job.status = 2;
                return true;
            }
        }
        source_ = std::move(s);
        return false;
    }

    // Chunks per run for a file of `size` bytes: --run-chunks, or fewer for
    // a log of fewer than threads x that many chunks, so that it spreads
    // over the threads.
    std::uint64_t RunChunksFor(std::uint64_t size) const {
        const std::uint64_t chunks = size > evtx::kFileHeaderBlockSize ? (size - evtx::kFileHeaderBlockSize) / evtx::kChunkSize : 0;
        return std::max<std::uint64_t>(1, std::min<std::uint64_t>(o_.runChunks, chunks / planned_));
    }

    const evtxdump::Options& o_;
    unsigned planned_, threads_;
    std::size_t file_ = 0;
    std::shared_ptr<Source> source_;
    evtxdump::Plan plan_;
    bool whole_ = false;
    std::size_t run_ = 0, block_ = 0;
    bool tailGiven_ = false;
};

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Each worker's heap grows in large steps: growing it page range by page
    // range took the process's mapping lock (a system call each time) while
    // the other workers faulted their first pages in, which made up much of
    // what a short-lived process on a small log paid.  Pages not touched
    // cost no memory.
    mallopt(M_TOP_PAD, 32 << 20);
#endif
    evtxdump::Options o;
    std::string error;
    switch (evtxdump::ParseCommandLine(argc - 1, argv + 1, o, error)) {
        case evtxdump::Command::Help:
            std::fputs(evtxdump::UsageText(), stdout);
            return 0;
        case evtxdump::Command::Version:
            std::fputs(evtxdump::VersionText(), stdout);
            return 0;
        case evtxdump::Command::Error:
            std::fprintf(stderr, "evtx-dump: %s\n%s", error.c_str(), evtxdump::UsageText());
            return 2;
        case evtxdump::Command::Dump:
            break;
    }
    const unsigned asked = o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency());
    const unsigned planned = static_cast<unsigned>(std::min<std::size_t>(asked, kMaxInFlight));
    // The files are cut into pieces for `planned` threads whatever the
    // number that runs them (the pieces decide the output's order).
    unsigned threads = planned;
    if (const std::uint64_t chunks = ChunksOfFiles(o.files))
        threads = unsigned(std::min<std::uint64_t>(threads, (chunks + kChunksPerThread - 1) / kChunksPerThread));
#if defined(__GLIBC__)
    // On one thread, buffers of a few MB (a run's bytes, its output) come
    // from the heap too, not from mappings of their own: freed, they are
    // reused by the next run instead of being unmapped and faulted in
    // afresh (a fifth of a small file's page faults).
    if (threads == 1) {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
    }
#endif
    Jobs jobs(o, planned, threads);
    std::vector<Worker> workers(threads);
    Worker writerWorker;  // the writing thread's, for the recovered records it compares
    int status = 0;
    evtxdump::RunInOrder<Job, Out>(
        threads, std::min(2 * std::size_t(threads) + 2, kMaxInFlight), [&](Job& job) { return jobs.Next(job); },
        [&](unsigned w, Job& job, Out& out) {
            out.text.clear();
            out.err.clear();
            out.status = job.status;
            out.recovered.Clear();
            out.counted = false;
            switch (job.kind) {
                case Job::Message: Tell(*job.source, job.message, out.err); break;
                case Job::SmallFile: DoSmallFile(job, o, workers[w], out); break;
                case Job::ReadRun: DoRun(job, o, workers[w], out); break;
                case Job::WholeBlock: DoWholeBlock(job, o, workers[w], out); break;
                case Job::RecoveredTail: DoRecoveredTail(job, o.json, workers[w], out); break;
            }
        },
        [&](Job& job, Out& out) {
            if ((job.kind == Job::WholeBlock || job.kind == Job::RecoveredTail) && job.source->map &&
                job.source->map->Cut()) {
                // Records read from the log read whole since it was cut
                // (or while Open read it) may have been read as zeros:
                // none of them is written, and that is told once.
                out.text.clear();
                out.err.clear();
                out.counted = false;
                out.status = 1;
                if (!job.source->cutTold)
                    Tell(*job.source, "cannot read the records after those written (the file was cut while being read)",
                         out.err);
                job.source->cutTold = true;
            }
            if (!out.err.empty()) {
                std::fflush(stdout);
                std::fwrite(out.err.data(), 1, out.err.size(), stderr);
            }
            std::uint64_t recovered = 0;
            if (o.countRecovered) recovered = std::uint64_t(std::count(out.text.begin(), out.text.end(), '\n'));
            else std::fwrite(out.text.data(), 1, out.text.size(), stdout);
            if (o.recovered && job.kind == Job::ReadRun) job.source->recovered.Add(job.run, out.recovered);
            if (job.kind == Job::RecoveredTail) {
                out.counted = true;
                Source& s = *job.source;
                std::string why;
                if (!s.whole && s.file &&
                    !s.recovered.WriteAll(*s.file, s.header, o.json, LiveRenderer(o.json, s, writerWorker),
                                          o.countRecovered ? nullptr : stdout, recovered, why)) {
                    std::fflush(stdout);
                    std::fprintf(stderr, "evtx-dump: %s: %s\n", s.path.c_str(), why.c_str());
                    if (status == 0) status = 1;
                    out.counted = false;
                }
            }
            if (o.countRecovered && out.counted)
                std::fprintf(stdout, "%llu\t%s\n", static_cast<unsigned long long>(recovered), job.source->path.c_str());
            if (out.status == 2 || status == 0) status = out.status;
            // A large buffer is given back, so idle slots hold little.
            if (out.text.capacity() > (4u << 20)) std::string().swap(out.text);
        });
    std::fflush(stdout);
    return status;
}
