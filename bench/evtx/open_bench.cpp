// evtx_bench_open FILE [REPEATS] [--xml]
//
// Times the library on one log, the same way in both trees (natively and
// as a MinGW executable under Wine, e.g. cmake/wine-run.sh
// build/win64/evtx/evtx_bench_open.exe Z:\path\log.evtx 5):
//   open     File::Open of the bytes already in memory
//   system   ReadSystem of every record, oldest first
//   xml      RenderXmlUtf8 of every record (with --xml)
// Each is run REPEATS times (default 3); min, median and max seconds are
// printed, with the record count and the memory the opened File holds.
// Not a test: figures only mean something in a tree without sanitizers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "evtx/file.h"

namespace {

using Clock = std::chrono::steady_clock;

bool ReadWhole(const char* path, std::vector<std::uint8_t>& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
#ifdef _WIN32
    _fseeki64(f, 0, SEEK_END);
    const long long size = _ftelli64(f);
    _fseeki64(f, 0, SEEK_SET);
#else
    fseeko(f, 0, SEEK_END);
    const long long size = ftello(f);
    fseeko(f, 0, SEEK_SET);
#endif
    out.resize(size > 0 ? std::size_t(size) : 0);
    // Read in pieces: a log may be larger than one read call handles.
    constexpr std::size_t kPiece = 16u << 20;
    std::size_t got = 0;
    while (got < out.size()) {
        const std::size_t n = std::fread(out.data() + got, 1, std::min(kPiece, out.size() - got), f);
        if (n == 0) break;
        got += n;
    }
    const bool ok = got == out.size();
    std::fclose(f);
    return ok;
}

struct Times {
    std::vector<double> s;
    void Print(const char* what) {
        std::sort(s.begin(), s.end());
        std::printf("%-7s min %8.3f  median %8.3f  max %8.3f s\n", what, s.front(), s[s.size() / 2], s.back());
    }
};

template <class F>
double Time(F&& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: evtx_bench_open FILE [REPEATS] [--xml]\n", stderr);
        return 2;
    }
    int repeats = 3;
    bool xml = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--xml") == 0) xml = true;
        else repeats = std::max(1, std::atoi(argv[i]));
    }
    std::vector<std::uint8_t> bytes;
    if (!ReadWhole(argv[1], bytes)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    Times open, system, render;
    std::size_t records = 0, held = 0, problems = 0, failed = 0;
    for (int i = 0; i < repeats; ++i) {
        std::unique_ptr<evtx::File> f;
        evtx::Error why;
        open.s.push_back(Time([&] { f = evtx::File::Open(bytes, &why); }));
        if (!f) {
            std::fprintf(stderr, "not an EVTX file: %s\n", why.ToString().c_str());
            return 1;
        }
        records = f->Records().size();
        held = f->MemoryUsed();
        problems = f->Problems().size();
        failed = 0;
        system.s.push_back(Time([&] {
            evtx::SystemValues sys;
            for (const evtx::RecordRef& r : f->Records())
                if (!f->ReadSystem(r, sys, nullptr)) ++failed;
        }));
        if (xml)
            render.s.push_back(Time([&] {
                std::string out;
                for (const evtx::RecordRef& r : f->Records()) {
                    out.clear();
                    f->RenderXmlUtf8(r, out, nullptr);
                }
            }));
    }
    std::printf("%s: %.1f MB, %zu records, %zu problems, %zu unreadable\n", argv[1], bytes.size() / 1e6, records,
                problems, failed);
    std::printf("memory held by the File: %zu bytes (%.1f per record)\n", held,
                records ? double(held) / double(records) : 0.0);
    open.Print("open");
    system.Print("system");
    if (xml) render.Print("xml");
    return 0;
}
