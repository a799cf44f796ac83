// evtx-dump FILE... [--xml|--jsonl]
//
// Prints every record of each file, oldest first: --xml (the default) each
// event's XML as EvtRenderEventXml writes it followed by a line feed;
// --jsonl one JSON object per record.  A record that cannot be rendered is
// reported in place ({"recordId": N, "error": "..."} / an XML comment) and
// the dump goes on.  Damage found while opening a file goes to stderr.
// Exit status: 0 when every file opened, 2 when a file is not an EVTX file
// at all, 1 when a file cannot be read.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "evtx/file.h"
#include "json_line.h"

namespace {

bool ReadWhole(const char* path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) return false;
    in.seekg(0);
    out.resize(static_cast<std::size_t>(size));
    return size == 0 || static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), size));
}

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
        std::vector<std::uint8_t> bytes;
        if (!ReadWhole(path, bytes)) {
            std::fprintf(stderr, "evtx-dump: %s: cannot read the file\n", path);
            if (status == 0) status = 1;
            continue;
        }
        evtx::Error why;
        auto file = evtx::File::Open(bytes, &why);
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
