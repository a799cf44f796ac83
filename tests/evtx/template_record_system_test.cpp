// A record's System values read from its template instance
// (TemplateRecordReader::System) against File::ReadSystem on every record
// of the real sample logs and of a realistic log (the demo's Security
// audits, whose records nearly all take this path): where the instance
// read gives them, they are ReadSystem's to the byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "evtx/file.h"
#include "evtx/template_record.h"
#include "demo_logs.h"
#include "support/chunk_fixture.h"

using namespace evtxtest;

namespace {

// Same type, array flag, number and bytes (a value's data pointer may
// differ only where its bytes are the same).
::testing::AssertionResult SameValue(const evtx::Value& a, const evtx::Value& b) {
    if (a.type != b.type || a.isArray != b.isArray || a.u != b.u || a.size != b.size)
        return ::testing::AssertionFailure() << "type " << int(a.type) << "/" << int(b.type) << " size " << a.size
                                             << "/" << b.size << " u " << a.u << "/" << b.u;
    if (a.size && (!a.data || !b.data || std::memcmp(a.data, b.data, a.size) != 0))
        return ::testing::AssertionFailure() << "bytes differ";
    return ::testing::AssertionSuccess();
}

// Records whose System values the instance read gives, each compared
// with ReadSystem's; a failure names the file and record.
std::size_t CompareAll(const Bytes& bytes, const std::string& name) {
    evtx::OpenOptions options;
    options.templates = evtx::TemplateCache::Make();
    auto f = evtx::File::Open(bytes, nullptr, options);
    if (!f) return 0;
    std::size_t given = 0;
    evtx::TemplateRecordReader reader;
    evtx::SystemValues fromInstance, fromRead;
    for (const evtx::RecordRef& r : f->Records()) {
        if (!reader.Read(*f, r) || !reader.System(fromInstance)) continue;
        ++given;
        EXPECT_TRUE(f->ReadSystem(r, fromRead, nullptr)) << name << " record " << r.recordId;
        for (int p = 0; p < evtx::kSystemPropertyCount; ++p)
            EXPECT_TRUE(SameValue(fromInstance.v[p], fromRead.v[p])) << name << " record " << r.recordId
                                                                      << " property " << p;
        if (::testing::Test::HasFailure()) return given;
    }
    return given;
}

TEST(TemplateRecordSystem, SameValuesAsReadSystem) {
    for (const std::string& path : AllSamples()) CompareAll(LoadFile(path), path);
    const auto path = std::filesystem::temp_directory_path() /
                      ("tarnwick-template-system-" + std::to_string(::getpid()) + ".evtx");
    demo::Options o;
    o.now = 134100000000000000ull;  // 2025-12-14
    std::string why;
    ASSERT_TRUE(demo::WriteChannelLog(o, "Security", 3000, path, &why)) << why;
    const Bytes log = LoadFile(path.string());
    std::filesystem::remove(path);
    EXPECT_GT(CompareAll(log, "demo Security"), 2000u);
}

}  // namespace
