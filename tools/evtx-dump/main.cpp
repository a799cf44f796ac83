// evtx-dump FILE... [--xml|--jsonl]
//
// Prints every record of each file, oldest first: --xml (the default) each
// event's XML as EvtRenderEventXml writes it followed by a line feed;
// --jsonl one JSON object per record.  A record that cannot be rendered is
// reported in place ({"recordId": N, "error": "..."} / an XML comment) and
// the dump goes on.  Damage found while opening a file goes to stderr.
// Exit status: 0 when every file opened, 2 when a file is not an EVTX file
// at all, 1 when a file cannot be read.  Records are rendered on
// --threads=N threads (default: one per core); the output order is fixed.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "evtx/file.h"
#include "json_line.h"

namespace {

// The file mapped read-only for as long as it is dumped.
class Mapping {
public:
    explicit Mapping(const char* path) {
        int fd = ::open(path, O_RDONLY);
        if (fd < 0) return;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            size_ = static_cast<std::size_t>(st.st_size);
            ok_ = true;
            if (size_) {
                void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
                if (p == MAP_FAILED) ok_ = false;
                else data_ = static_cast<const std::uint8_t*>(p);
            }
        }
        ::close(fd);
    }
    ~Mapping() {
        if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    bool ok() const { return ok_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};


// Runs fn(i) for i in [0, n) on up to `threads` threads.
template <class F>
void ParallelFor(std::size_t n, unsigned threads, F&& fn) {
    if (threads <= 1 || n <= 1) {
        for (std::size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    const unsigned count = static_cast<unsigned>(std::min<std::size_t>(threads, n));
    for (unsigned t = 0; t < count; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
        });
    for (auto& t : pool) t.join();
}

struct Input {
    const char* path = nullptr;
    std::string pathJson;  // the path as a JSON string literal
    std::unique_ptr<Mapping> map;
    std::unique_ptr<evtx::File> file;
    std::string error;  // why it could not be dumped
    int status = 0;
};

struct Block {
    const Input* input;
    std::size_t first, last;  // record indices
};

void RenderBlock(const Block& b, bool json, std::string& text) {
    const evtx::File& f = *b.input->file;
    evtx::Error why;
    evtxdump::JsonLineWriter writer(json ? b.input->pathJson : std::string());
    for (std::size_t i = b.first; i < b.last; ++i) {
        const evtx::RecordRef& r = f.Records()[i];
        if (json) {
            writer.Append(f, r, text);
        } else {
            const std::size_t mark = text.size();
            if (!f.RenderXmlUtf8(r, text, &why)) {
                text.resize(mark);
                text += "<!-- record " + std::to_string(r.recordId) + ": " + why.ToString() + " -->";
            }
        }
        text.push_back('\n');
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--xml") == 0) json = false;
        else if (std::strcmp(argv[i], "--jsonl") == 0) json = true;
        else if (std::strncmp(argv[i], "--threads=", 10) == 0) threads = std::max(1, std::atoi(argv[i] + 10));
        else files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: evtx-dump FILE... [--xml|--jsonl] [--threads=N]\n");
        return 2;
    }
    // Files are opened a batch at a time and their records rendered in
    // blocks on all threads; output keeps file and record order.  Only a
    // window of blocks is held in memory at once.
    constexpr std::size_t kBlockRecords = 256;
    const std::size_t window = std::size_t(threads) * 8;
    int status = 0;
    // One output buffer per block of a window, two windows.
    std::vector<std::string> texts[2] = {std::vector<std::string>(window), std::vector<std::string>(window)};
    for (std::size_t batchStart = 0; batchStart < files.size(); batchStart += window) {
        std::vector<Input> inputs(std::min(window, files.size() - batchStart));
        ParallelFor(inputs.size(), threads, [&](std::size_t i) {
            Input& in = inputs[i];
            in.path = files[batchStart + i];
            in.map = std::make_unique<Mapping>(in.path);
            if (!in.map->ok()) {
                in.error = "cannot read the file";
                in.status = 1;
                return;
            }
            evtxdump::AppendJsonPath(in.path, in.pathJson);
            // A file alone in its batch is opened on every thread, a range
            // of chunks each; several files share the threads.
            const unsigned openThreads =
                static_cast<unsigned>(std::max<std::size_t>(1, threads / inputs.size()));
            evtx::Error why;
            in.file = evtx::File::Open(in.map->bytes(), &why, openThreads);
            if (!in.file) {
                in.error = why.ToString();
                in.status = 2;
            }
        });
        std::vector<Block> blocks;
        for (const Input& in : inputs) {
            if (!in.file) continue;
            const std::size_t n = in.file->Records().size();
            for (std::size_t first = 0; first < n; first += kBlockRecords)
                blocks.push_back(Block{&in, first, std::min(n, first + kBlockRecords)});
        }
        // Messages of each file go out just before its first record.
        std::size_t told = 0;
        auto tellUpTo = [&](std::size_t upTo) {
            for (; told < upTo; ++told) {
                const Input& in = inputs[told];
                if (!in.file) {
                    std::fprintf(stderr, "evtx-dump: %s: %s\n", in.path, in.error.c_str());
                    if (in.status == 2 || status == 0) status = in.status;
                    continue;
                }
                for (const evtx::Error& e : in.file->Problems())
                    std::fprintf(stderr, "evtx-dump: %s: %s\n", in.path, e.ToString().c_str());
            }
        };
        // Windows of blocks: while one is written out, the next is rendered
        // (two sets of buffers, used in turn).
        auto render = [&](std::size_t w, std::vector<std::string>& into) {
            const std::size_t wEnd = std::min(blocks.size(), w + window);
            ParallelFor(wEnd - w, threads, [&](std::size_t i) { RenderBlock(blocks[w + i], json, into[i]); });
        };
        if (!blocks.empty()) render(0, texts[0]);
        for (std::size_t w = 0, turn = 0; w < blocks.size(); w += window, turn ^= 1) {
            const std::size_t wEnd = std::min(blocks.size(), w + window);
            std::thread next;
            if (wEnd < blocks.size()) next = std::thread(render, wEnd, std::ref(texts[turn ^ 1]));
            for (std::size_t i = w; i < wEnd; ++i) {
                tellUpTo(std::size_t(blocks[i].input - inputs.data()) + 1);
                std::string& text = texts[turn][i - w];
                std::fwrite(text.data(), 1, text.size(), stdout);
                text.clear();  // its memory serves a later window
            }
            if (next.joinable()) next.join();
        }
        tellUpTo(inputs.size());
    }
    std::fflush(stdout);
    return status;
}
