// evtx-dump FILE... [--xml|--jsonl]
//
// Prints every record of each file, oldest first: --xml (the default) each
// event's XML as EvtRenderEventXml writes it followed by a line feed;
// --jsonl one JSON object per record.  A record that cannot be rendered is
// reported in place ({"recordId": N, "error": "..."} / an XML comment) and
// the dump goes on.  Damage found while opening a file goes to stderr.
// Exit status: 0 when every file opened, 2 when a file is not an EVTX file
// at all, 1 when a file cannot be read.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

void Flush(std::string& buf, bool force) {
    if (buf.size() >= (1u << 20) || (force && !buf.empty())) {
        std::fwrite(buf.data(), 1, buf.size(), stdout);
        buf.clear();
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--xml") == 0) json = false;
        else if (std::strcmp(argv[i], "--jsonl") == 0) json = true;
        else files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: evtx-dump FILE... [--xml|--jsonl]\n");
        return 2;
    }
    int status = 0;
    std::string out;
    for (const char* path : files) {
        Mapping map(path);
        if (!map.ok()) {
            std::fprintf(stderr, "evtx-dump: %s: cannot read the file\n", path);
            if (status == 0) status = 1;
            continue;
        }
        evtx::Error why;
        auto file = evtx::File::Open(map.bytes(), &why);
        if (!file) {
            std::fprintf(stderr, "evtx-dump: %s: %s\n", path, why.ToString().c_str());
            status = 2;
            continue;
        }
        for (const evtx::Error& e : file->Problems())
            std::fprintf(stderr, "evtx-dump: %s: %s\n", path, e.ToString().c_str());
        for (const evtx::RecordRef& r : file->Records()) {
            if (json) {
                evtxdump::AppendRecordJson(*file, r, out);
                out.push_back('\n');
            } else {
                std::size_t mark = out.size();
                if (!file->RenderXmlUtf8(r, out, &why)) {
                    out.resize(mark);
                    out += "<!-- record " + std::to_string(r.recordId) + ": " + why.ToString() + " -->";
                }
                out.push_back('\n');
            }
            Flush(out, false);
        }
        Flush(out, true);
    }
    Flush(out, true);
    return status;
}
