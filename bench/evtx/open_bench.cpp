// evtx_bench_open FILE [REPEATS] [--xml] [--data] [--threads N]
//
// Times the library on one log, the same way in both trees (natively and
// as a MinGW executable under Wine, e.g. cmake/wine-run.sh
// build/win64/evtx/evtx_bench_open.exe Z:\path\log.evtx 5):
//   open     File::Open of the bytes already in memory
//   system   ReadSystem of every record, oldest first
//   xml      RenderXmlUtf8 of every record (with --xml)
//   data-new ReadSystem and ReadEventData (a new vector of items for each
//            record) of every record (with --data)
//   data     ReadSystem and one EventDataReader for every record (with --data)
//   data-one one EventDataReader's ReadDeferred and the text of the items
//            named TargetUserName (what a filter on that item reads; with --data)
// With --threads N, the read passes run on N threads at once, each over the
// whole file (one reader each), and the time is until the last is done.
// Each is run REPEATS times (default 3); min, median and max seconds are
// printed, with the record count and the memory the opened File holds.
// Not a test: figures only mean something in a tree without sanitizers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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

// Runs f() on `threads` threads at once; the time until the last is done.
template <class F>
double TimeOnThreads(int threads, F&& f) {
    return Time([&] {
        std::vector<std::thread> all;
        for (int t = 0; t < threads; ++t) all.emplace_back(f);
        for (auto& t : all) t.join();
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: evtx_bench_open FILE [REPEATS] [--xml] [--data] [--threads N]\n", stderr);
        return 2;
    }
    int repeats = 3;
    bool xml = false, data = false;
    int threads = 1;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--xml") == 0) xml = true;
        else if (std::strcmp(argv[i], "--data") == 0) data = true;
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::max(1, std::atoi(argv[++i]));
        else repeats = std::max(1, std::atoi(argv[i]));
    }
    std::vector<std::uint8_t> bytes;
    if (!ReadWhole(argv[1], bytes)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    Times open, system, render, dataNew, dataReader, dataOne;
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
        std::atomic<std::size_t> unreadable{0};
        system.s.push_back(TimeOnThreads(threads, [&] {
            evtx::SystemValues sys;
            std::size_t bad = 0;
            for (const evtx::RecordRef& r : f->Records())
                if (!f->ReadSystem(r, sys, nullptr)) ++bad;
            unreadable = bad;
        }));
        failed = unreadable;
        if (xml)
            render.s.push_back(TimeOnThreads(threads, [&] {
                std::string out;
                for (const evtx::RecordRef& r : f->Records()) {
                    out.clear();
                    f->RenderXmlUtf8(r, out, nullptr);
                }
            }));
        if (data) {
            dataNew.s.push_back(TimeOnThreads(threads, [&] {
                evtx::SystemValues sys;
                for (const evtx::RecordRef& r : f->Records()) {
                    std::vector<evtx::DataItem> items;
                    f->ReadSystem(r, sys, nullptr);
                    f->ReadEventData(r, items, nullptr);
                }
            }));
            dataReader.s.push_back(TimeOnThreads(threads, [&] {
                evtx::SystemValues sys;
                evtx::EventDataReader reader;
                for (const evtx::RecordRef& r : f->Records()) {
                    f->ReadSystem(r, sys, nullptr);
                    reader.Read(*f, r, nullptr);
                }
            }));
            dataOne.s.push_back(TimeOnThreads(threads, [&] {
                evtx::EventDataReader reader;
                std::size_t length = 0;
                for (const evtx::RecordRef& r : f->Records()) {
                    reader.ReadDeferred(*f, r, nullptr);
                    const auto items = reader.EventDataItems();
                    for (std::size_t i = 0; i < items.size(); ++i)
                        if (items[i].hasName && items[i].name == u"TargetUserName") length += reader.ValueText(i).size();
                }
                if (length == 0) std::printf("no item named TargetUserName\n");
            }));
        }
    }
    std::printf("%s: %.1f MB, %zu records, %zu problems, %zu unreadable\n", argv[1], bytes.size() / 1e6, records,
                problems, failed);
    std::printf("memory held by the File: %zu bytes (%.1f per record)\n", held,
                records ? double(held) / double(records) : 0.0);
    if (threads > 1) std::printf("read passes on %d threads at once\n", threads);
    open.Print("open");
    system.Print("system");
    if (xml) render.Print("xml");
    if (data) {
        dataNew.Print("data-new");
        dataReader.Print("data");
        dataOne.Print("data-one");
    }
    return 0;
}
