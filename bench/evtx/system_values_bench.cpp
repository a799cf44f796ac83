// Speed of the EVTX reader over every sample log, one thread:
//   SystemValues  - the 18 system properties of each record (records/s),
//                   oldest first and newest first
//   RenderXml     - each record's event XML (records/s)
//   EventData     - each record's Data items (records/s)
//   Open          - opening (validating and indexing) every file (bytes/s)
// Build without sanitizers for figures that mean anything:
//   cmake -S . -B build-x/native -DTARNWICK_SANITIZE=OFF ... ; evtx_bench_system_values
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "evtx/file.h"

namespace {

struct Sample {
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<evtx::File> file;
};

std::vector<Sample>& Samples() {
    static std::vector<Sample> samples = [] {
        std::vector<Sample> out;
        const char* dir = std::getenv("EVTX_SAMPLES");
        std::string root = dir ? dir : EVTX_SAMPLES_DIR;
        std::vector<std::string> paths;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.path().extension() == ".evtx") paths.push_back(e.path().string());
        for (const auto& p : paths) {
            std::ifstream in(p, std::ios::binary);
            Sample s;
            s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            out.push_back(std::move(s));
        }
        for (auto& s : out) s.file = evtx::File::Open(s.bytes, nullptr);
        return out;
    }();
    return samples;
}

void SystemValues(benchmark::State& state) {
    auto& samples = Samples();
    std::int64_t records = 0;
    evtx::SystemValues sys;
    for (auto _ : state) {
        for (const auto& s : samples) {
            if (!s.file) continue;
            for (const auto& r : s.file->Records()) {
                s.file->ReadSystem(r, sys, nullptr);
                benchmark::DoNotOptimize(sys.v[2].u);
                ++records;
            }
        }
    }
    state.SetItemsProcessed(records);
}
BENCHMARK(SystemValues)->Unit(benchmark::kMillisecond);

// The same, newest first, as the event list asks for them.
void SystemValuesNewestFirst(benchmark::State& state) {
    auto& samples = Samples();
    std::int64_t records = 0;
    evtx::SystemValues sys;
    for (auto _ : state) {
        for (const auto& s : samples) {
            if (!s.file) continue;
            const auto& recs = s.file->Records();
            for (auto it = recs.rbegin(); it != recs.rend(); ++it) {
                s.file->ReadSystem(*it, sys, nullptr);
                benchmark::DoNotOptimize(sys.v[2].u);
                ++records;
            }
        }
    }
    state.SetItemsProcessed(records);
}
BENCHMARK(SystemValuesNewestFirst)->Unit(benchmark::kMillisecond);

void RenderXml(benchmark::State& state) {
    auto& samples = Samples();
    std::int64_t records = 0;
    std::u16string xml;
    for (auto _ : state) {
        for (const auto& s : samples) {
            if (!s.file) continue;
            for (const auto& r : s.file->Records()) {
                xml.clear();
                s.file->RenderXml(r, xml, nullptr);
                benchmark::DoNotOptimize(xml.data());
                ++records;
            }
        }
    }
    state.SetItemsProcessed(records);
}
BENCHMARK(RenderXml)->Unit(benchmark::kMillisecond);

void EventData(benchmark::State& state) {
    auto& samples = Samples();
    std::int64_t records = 0;
    std::vector<evtx::DataItem> items;
    for (auto _ : state) {
        for (const auto& s : samples) {
            if (!s.file) continue;
            for (const auto& r : s.file->Records()) {
                s.file->ReadEventData(r, items, nullptr);
                benchmark::DoNotOptimize(items.data());
                ++records;
            }
        }
    }
    state.SetItemsProcessed(records);
}
BENCHMARK(EventData)->Unit(benchmark::kMillisecond);

void Open(benchmark::State& state) {
    auto& samples = Samples();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const auto& s : samples) {
            auto f = evtx::File::Open(s.bytes, nullptr);
            benchmark::DoNotOptimize(f.get());
            bytes += std::int64_t(s.bytes.size());
        }
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(Open)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
