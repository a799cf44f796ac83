// The EVTX writer: a log is valid after every append (also in the moments
// between the writer's writes), chunks roll over, ids continue after reopen
// and start again after clear, bad events are refused without harm, and the
// library's reader reads back what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "evtx/file.h"
#include "evtx/writer.h"
#include "writer_check.h"

namespace fs = std::filesystem;
using writertest::CheckLog;
using writertest::ReadAll;

namespace {

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("writer_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

evtx::EventToWrite MakeEvent(int i) {
    evtx::EventToWrite e;
    e.providerName = i % 2 ? u"Microsoft-Windows-Security-Auditing" : u"Service Control Manager";
    if (i % 2) e.providerGuid = evtx::ParseGuid("{54849625-5478-4994-a5ba-3e3b0328c30d}");
    else e.eventSourceName = u"Service Control Manager";
    e.eventId = std::uint16_t(4624 + i % 7);
    if (i % 3 == 0) e.qualifiers = 16384;
    e.version = std::uint8_t(i % 3);
    e.level = std::uint8_t(i % 6);
    e.task = std::uint16_t(12544 + i % 2);
    e.opcode = std::uint8_t(i % 2);
    e.keywords = i % 2 ? 0x8020000000000000ull : 0x8080000000000000ull;
    e.timeCreated = 133500000000000000ull + std::uint64_t(i) * 12345678;
    e.processId = std::uint32_t(700 + i);
    e.threadId = std::uint32_t(900 + i);
    e.channel = u"Security";
    e.computer = u"DC01.corp.example";
    if (i % 4 == 1) e.userSid = "S-1-5-21-1004336348-1177238915-682003330-512";
    if (i % 5 == 2) e.activityId = evtx::ParseGuid("{b864d168-0b7b-0000-89d1-64b87b0bd201}");
    e.data = {{u"SubjectUserName", u"alice"}, {u"TargetDomainName", u"CORP"}, {u"IpAddress", u"10.0.0." + std::u16string(1, char16_t(u'0' + i % 10))}};
    if (i % 6 == 5) e.data.push_back({u"", u"unnamed & <escaped>"});
    if (i % 9 == 4) {
        e.rendering.present = true;
        e.rendering.message = u"An account was successfully logged on.\r\n";
        e.rendering.level = u"Information";
        e.rendering.keywords = {u"Audit Success"};
    }
    return e;
}

std::vector<evtx::EventToWrite> MakeEvents(int from, int count) {
    std::vector<evtx::EventToWrite> v;
    for (int i = from; i < from + count; ++i) v.push_back(MakeEvent(i));
    return v;
}

// The bytes a reader could find between the writer's steps: the new record
// bytes in place but the old chunk headers, then the new chunk headers but
// the old file header.
struct Intermediate {
    std::vector<std::uint8_t> bodiesOnly, chunkHeadersToo;
};

Intermediate Between(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
    Intermediate m;
    m.bodiesOnly = after;
    // File header and chunk headers as before; a chunk that did not exist
    // before has no header yet (zeros, as a freshly extended file reads).
    std::memcpy(m.bodiesOnly.data(), before.data(), 4096);
    for (std::size_t c = 0; 4096 + c * 65536 < after.size(); ++c) {
        std::size_t at = 4096 + c * 65536;
        if (at < before.size()) std::memcpy(&m.bodiesOnly[at], &before[at], 512);
        else std::memset(&m.bodiesOnly[at], 0, 512);
    }
    m.chunkHeadersToo = after;
    std::memcpy(m.chunkHeadersToo.data(), before.data(), 4096);
    return m;
}

// A chunk whose header is still zero is not a chunk yet; drop it so the
// check sees what a scanning reader sees (it skips chunks with a bad magic).
std::vector<std::uint8_t> WithoutHeaderlessChunks(std::vector<std::uint8_t> f) {
    while (f.size() > 4096 && f[f.size() - 65536] == 0) f.resize(f.size() - 65536);
    return f;
}

TEST_F(WriterTest, EveryAppendLeavesAValidLogAndNoReaderSeesAHalfState) {
    fs::path p = dir_ / "Security.evtx";
    evtx::WriterError why;
    auto w = evtx::LogWriter::Create(p, &why);
    ASSERT_TRUE(w) << why.message;
    std::vector<std::uint8_t> before = ReadAll(p);
    ASSERT_TRUE(CheckLog(before).ok()) << CheckLog(before).problem;
    std::size_t crossed = 0;
    // Single appends and small batches, across several chunk boundaries.
    for (int step = 0, next = 0; step < 420; ++step) {
        int n = step % 10 == 9 ? 17 : 1;
        std::uint64_t first = 0;
        auto batch = MakeEvents(next, n);
        ASSERT_TRUE(w->AppendBatch(batch, &first, &why)) << why.message;
        ASSERT_EQ(first, std::uint64_t(next) + 1);
        next += n;
        std::vector<std::uint8_t> after = ReadAll(p);
        auto now = CheckLog(after);
        ASSERT_TRUE(now.ok()) << "after step " << step << ": " << now.problem;
        ASSERT_EQ(now.ids.size(), std::size_t(next));
        ASSERT_EQ(now.ids.back(), std::uint64_t(next));
        auto old = CheckLog(before);

        Intermediate mid = Between(before, after);
        auto a = CheckLog(WithoutHeaderlessChunks(mid.bodiesOnly), false);
        ASSERT_TRUE(a.ok()) << "records written, headers old, step " << step << ": " << a.problem;
        EXPECT_EQ(a.scannedIds, old.ids) << "new records stay invisible until their chunk header, step " << step;
        auto b = CheckLog(mid.chunkHeadersToo, false);
        ASSERT_TRUE(b.ok()) << "chunk headers written, file header old, step " << step << ": " << b.problem;
        EXPECT_EQ(b.scannedIds, now.ids) << "the chunks already hold the new state, step " << step;
        ASSERT_GE(b.ids.size(), old.ids.size()) << "the chunks the old header counts keep their records";
        EXPECT_TRUE(std::equal(old.ids.begin(), old.ids.end(), b.ids.begin()));
        if (now.headerChunks != old.headerChunks) ++crossed;
        before = std::move(after);
    }
    EXPECT_GE(crossed, 3u) << "the test should cross several chunk boundaries";
}

TEST_F(WriterTest, FullChunksRollOverAndTheHeaderCountsThem) {
    fs::path p = dir_ / "Big.evtx";
    evtx::WriterError why;
    auto w = evtx::LogWriter::Create(p, &why);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->AppendBatch(MakeEvents(0, 3000), nullptr, &why)) << why.message;
    auto s = CheckLog(ReadAll(p));
    ASSERT_TRUE(s.ok()) << s.problem;
    EXPECT_EQ(s.ids.size(), 3000u);
    EXPECT_EQ(s.nextRecordId, 3001u);
    EXPECT_EQ(s.headerChunks, w->ChunkCount());
    EXPECT_GT(s.headerChunks, 10u);
    EXPECT_EQ(fs::file_size(p), 4096 + s.headerChunks * 65536);
}

TEST_F(WriterTest, ReopenedLogContinuesIdsAndItsLastChunk) {
    fs::path p = dir_ / "Application.evtx";
    evtx::WriterError why;
    {
        auto w = evtx::LogWriter::Create(p, &why);
        ASSERT_TRUE(w);
        // Records 1 and 2 have one shape: 1 defines its template, 2 refers to it.
        auto first = MakeEvents(0, 10);
        first[1] = first[0];
        ASSERT_TRUE(w->AppendBatch(first, nullptr, &why));
    }
    auto sizeBefore = fs::file_size(p);
    for (int round = 0; round < 3; ++round) {
        auto w = evtx::LogWriter::Open(p, &why);
        ASSERT_TRUE(w) << why.message;
        EXPECT_EQ(w->NextRecordId(), 11u + round);
        std::uint64_t id = 0;
        ASSERT_TRUE(w->Append(MakeEvent(0), &id, &why)) << why.message;
        EXPECT_EQ(id, 11u + round);
        EXPECT_EQ(w->ChunkCount(), 1u) << "the last chunk had room and is continued";
    }
    EXPECT_EQ(fs::file_size(p), sizeBefore);
    std::vector<std::uint8_t> f = ReadAll(p);
    auto s = CheckLog(f);
    ASSERT_TRUE(s.ok()) << s.problem;
    ASSERT_EQ(s.ids.size(), 13u);
    EXPECT_EQ(s.ids.back(), 13u);

    // A reopened writer recognises the templates already in the chunk and
    // refers to them instead of defining them again.
    auto recordSize = [&](int index) {
        std::uint32_t off = 512;
        for (int i = 0; i < index; ++i) off += writertest::U32(&f[4096 + off + 4]);
        return writertest::U32(&f[4096 + off + 4]);
    };
    ASSERT_LT(recordSize(1), recordSize(0));
    for (int i = 10; i < 13; ++i) EXPECT_EQ(recordSize(i), recordSize(1)) << "record " << i + 1;
}

TEST_F(WriterTest, ClearEmptiesTheLogAndIdsStartAgain) {
    fs::path p = dir_ / "System.evtx";
    evtx::WriterError why;
    auto w = evtx::LogWriter::Create(p, &why);
    ASSERT_TRUE(w->AppendBatch(MakeEvents(0, 500), nullptr, &why));
    ASSERT_TRUE(w->Clear(&why)) << why.message;
    EXPECT_EQ(fs::file_size(p), 4096u);
    auto s = CheckLog(ReadAll(p));
    ASSERT_TRUE(s.ok()) << s.problem;
    EXPECT_EQ(s.headerChunks, 0u);
    EXPECT_EQ(s.nextRecordId, 1u);
    std::uint64_t id = 0;
    ASSERT_TRUE(w->Append(MakeEvent(1), &id, &why)) << why.message;
    EXPECT_EQ(id, 1u);
    s = CheckLog(ReadAll(p));
    ASSERT_TRUE(s.ok()) << s.problem;
    EXPECT_EQ(s.ids, std::vector<std::uint64_t>{1});

    // The one-shot helper does the same from a fresh writer.
    ASSERT_TRUE(evtx::ClearLog(p, &why)) << why.message;
    s = CheckLog(ReadAll(p));
    EXPECT_TRUE(s.ok() && s.ids.empty() && s.nextRecordId == 1);
    EXPECT_FALSE(fs::exists(dir_ / "System.evtx.clearing"));
}

TEST_F(WriterTest, ClearRewritesInPlaceWhenTheFileCannotBeReplaced) {
    fs::path p = dir_ / "System.evtx";
    evtx::WriterError why;
    auto w = evtx::LogWriter::Create(p, &why);
    ASSERT_TRUE(w->AppendBatch(MakeEvents(0, 400), nullptr, &why));
    // The replacement file cannot be made: a directory holds its name.
    fs::create_directory(dir_ / "System.evtx.clearing");
    ASSERT_TRUE(w->Clear(&why)) << why.message;
    auto s = CheckLog(ReadAll(p));
    ASSERT_TRUE(s.ok()) << s.problem;
    EXPECT_TRUE(s.ids.empty());
    EXPECT_EQ(fs::file_size(p), 4096u);
    std::uint64_t id = 0;
    ASSERT_TRUE(w->Append(MakeEvent(3), &id, &why)) << why.message;
    EXPECT_EQ(id, 1u);
    EXPECT_TRUE(CheckLog(ReadAll(p)).ok());
}

TEST_F(WriterTest, WriterFollowsChangesMadeByOthers) {
    fs::path p = dir_ / "Application.evtx";
    evtx::WriterError why;
    auto mine = evtx::LogWriter::Create(p, &why);
    ASSERT_TRUE(mine->AppendBatch(MakeEvents(0, 5), nullptr, &why));
    {
        // Another writer appends in between: ids continue after its records.
        auto other = evtx::LogWriter::Open(p, &why);
        ASSERT_TRUE(other->AppendBatch(MakeEvents(5, 3), nullptr, &why));
    }
    std::uint64_t id = 0;
    ASSERT_TRUE(mine->Append(MakeEvent(8), &id, &why)) << why.message;
    EXPECT_EQ(id, 9u);
    auto s = CheckLog(ReadAll(p));
    ASSERT_TRUE(s.ok()) << s.problem;
    EXPECT_EQ(s.ids.size(), 9u);

    // Someone clears the log (the file is replaced): appends start at 1 in the new file.
    ASSERT_TRUE(evtx::ClearLog(p, &why)) << why.message;
    ASSERT_TRUE(mine->Append(MakeEvent(9), &id, &why)) << why.message;
    EXPECT_EQ(id, 1u);
    s = CheckLog(ReadAll(p));
    ASSERT_TRUE(s.ok()) << s.problem;
    EXPECT_EQ(s.ids, std::vector<std::uint64_t>{1});

    // Someone creates the log afresh in place.
    ASSERT_TRUE(evtx::CreateLog(p, &why));
    ASSERT_TRUE(mine->AppendBatch(MakeEvents(0, 2), &id, &why)) << why.message;
    EXPECT_EQ(id, 1u);
    s = CheckLog(ReadAll(p));
    ASSERT_TRUE(s.ok()) << s.problem;
    EXPECT_EQ(s.ids.size(), 2u);
}

TEST_F(WriterTest, RefusedEventsLeaveTheLogValidAndKeepWhatCameBefore) {
    fs::path p = dir_ / "Application.evtx";
    evtx::WriterError why;
    auto w = evtx::LogWriter::Create(p, &why);
    struct Case {
        const char* name;
        void (*spoil)(evtx::EventToWrite&);
    } cases[] = {
        {"value longer than a substitution can hold", [](evtx::EventToWrite& e) { e.data.push_back({u"Big", std::u16string(40000, u'x')}); }},
        {"record larger than a chunk", [](evtx::EventToWrite& e) {
             for (int k = 0; k < 4; ++k) e.data.push_back({u"Part", std::u16string(9000, u'y')});
         }},
        {"malformed SID", [](evtx::EventToWrite& e) { e.userSid = "S-1-x-18"; }},
    };
    std::uint64_t written = 0;
    for (const Case& c : cases) {
        auto batch = MakeEvents(int(written), 3);
        c.spoil(batch[1]);
        why = {};
        EXPECT_FALSE(w->AppendBatch(batch, nullptr, &why)) << c.name;
        EXPECT_FALSE(why.message.empty()) << c.name;
        written += 1;  // the event before the bad one stays written
        auto s = CheckLog(ReadAll(p));
        ASSERT_TRUE(s.ok()) << c.name << ": " << s.problem;
        EXPECT_EQ(s.ids.size(), written) << c.name;
        EXPECT_EQ(w->NextRecordId(), written + 1) << c.name;
    }
    // A large event that fits is fine.
    auto e = MakeEvent(0);
    e.data.push_back({u"Script", std::u16string(30000, u'z')});
    EXPECT_TRUE(w->Append(e, nullptr, &why)) << why.message;
}

TEST_F(WriterTest, OpenRefusesFilesThatAreNotLogs) {
    evtx::WriterError why;
    EXPECT_FALSE(evtx::LogWriter::Open(dir_ / "missing.evtx", &why));
    fs::path junk = dir_ / "junk.evtx";
    std::ofstream(junk) << std::string(8192, 'j');
    EXPECT_FALSE(evtx::LogWriter::Open(junk, &why));
    EXPECT_NE(why.message.find("not an EVTX file"), std::string::npos) << why.message;
    EXPECT_EQ(fs::file_size(junk), 8192u) << "a refused file is not touched";
}

TEST_F(WriterTest, AppendingToAWindowsLogKeepsItsRecords) {
    fs::path sample = fs::path(EVTX_SAMPLES_DIR) / "attack/Defense_Evasion_DE_1102_security_log_cleared.evtx";
    if (!fs::exists(sample)) GTEST_SKIP() << "sample not found";
    fs::path p = dir_ / "Security.evtx";
    fs::copy_file(sample, p);
    auto original = ReadAll(sample);
    evtx::Error err;
    auto before = evtx::File::Open(original, &err);
    ASSERT_TRUE(before) << err.ToString();
    ASSERT_FALSE(before->Records().empty());
    std::uint64_t lastOld = before->Records().back().recordId;

    evtx::WriterError why;
    auto w = evtx::LogWriter::Open(p, &why);
    ASSERT_TRUE(w) << why.message;
    std::uint64_t first = 0;
    ASSERT_TRUE(w->AppendBatch(MakeEvents(0, 5), &first, &why)) << why.message;
    EXPECT_EQ(first, lastOld + 1);
    w.reset();

    auto bytes = ReadAll(p);
    auto after = evtx::File::Open(bytes, &err);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->Records().size(), before->Records().size() + 5);
    for (std::size_t i = 0; i < before->Records().size(); ++i) {
        std::u16string a, b;
        ASSERT_TRUE(before->RenderXml(before->Records()[i], a, &err));
        ASSERT_TRUE(after->RenderXml(after->Records()[i], b, &err));
        EXPECT_EQ(a, b) << "record " << before->Records()[i].recordId;
    }
    EXPECT_EQ(after->Records().back().recordId, lastOld + 5);
}

// Logs from real machines, damaged ones included: appending keeps every
// record the reader found before and adds the new ones after the highest id.
TEST_F(WriterTest, AppendingToEverySampleLogKeepsItsRecords) {
    fs::path samples = EVTX_SAMPLES_DIR;
    if (!fs::exists(samples)) GTEST_SKIP() << "samples not found";
    int appended = 0;
    for (const auto& entry : fs::recursive_directory_iterator(samples)) {
        if (entry.path().extension() != ".evtx") continue;
        SCOPED_TRACE(entry.path().filename().string());
        fs::path p = dir_ / "copy.evtx";
        fs::copy_file(entry.path(), p, fs::copy_options::overwrite_existing);
        auto original = ReadAll(p);
        evtx::Error err;
        auto before = evtx::File::Open(original, &err);
        evtx::WriterError why;
        auto w = evtx::LogWriter::Open(p, &why);
        if (!w) {
            EXPECT_EQ(ReadAll(p), original) << "a log the writer refuses is left untouched";
            continue;
        }
        std::uint64_t first = 0;
        ASSERT_TRUE(w->AppendBatch(MakeEvents(0, 3), &first, &why)) << why.message;
        w.reset();
        ++appended;
        auto bytes = ReadAll(p);
        auto after = evtx::File::Open(bytes, &err);
        ASSERT_TRUE(after) << err.ToString();
        std::uint64_t highest = 0;
        if (before) {
            for (const auto& r : before->Records()) {
                highest = std::max(highest, r.recordId);
                EXPECT_TRUE(after->Find(r.recordId)) << "record " << r.recordId << " lost";
            }
        }
        EXPECT_GT(first, highest);
        for (std::uint64_t id = first; id < first + 3; ++id) {
            const evtx::RecordRef* r = after->Find(id);
            ASSERT_TRUE(r) << "appended record " << id;
            evtx::SystemValues sv;
            ASSERT_TRUE(after->ReadSystem(*r, sv, &err)) << err.ToString();
            EXPECT_EQ(sv[evtx::SystemProperty::EventRecordId].u, id);
        }
    }
    EXPECT_GT(appended, 100);
}

TEST_F(WriterTest, ReaderReadsBackEveryWrittenValue) {
    fs::path p = dir_ / "Security.evtx";
    evtx::WriterError why;
    auto w = evtx::LogWriter::Create(p, &why);
    auto events = MakeEvents(0, 40);
    events[7].legacySystemLayout = true;
    events[8].data.clear();
    events[9].data = {{u"Empty", u""}, {u"", u"caf\u00e9 \U0001F600"}};
    ASSERT_TRUE(w->AppendBatch(events, nullptr, &why));
    w.reset();
    auto bytes = ReadAll(p);
    evtx::Error err;
    auto f = evtx::File::Open(bytes, &err);
    ASSERT_TRUE(f) << err.ToString();
    ASSERT_EQ(f->Records().size(), events.size());
    EXPECT_TRUE(f->Problems().empty());
    using SP = evtx::SystemProperty;
    evtx::EventDataReader deferred;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        const auto& r = f->Records()[i];
        SCOPED_TRACE("event " + std::to_string(i));
        evtx::SystemValues sv;
        ASSERT_TRUE(f->ReadSystem(r, sv, &err)) << err.ToString();
        EXPECT_EQ(sv[SP::ProviderName].Text(), e.providerName);
        EXPECT_EQ(sv[SP::EventID].u, e.eventId);
        EXPECT_EQ(sv[SP::Qualifiers].IsNull(), !e.qualifiers);
        if (e.qualifiers) EXPECT_EQ(sv[SP::Qualifiers].u, *e.qualifiers);
        EXPECT_EQ(sv[SP::Level].u, e.level);
        EXPECT_EQ(sv[SP::Task].u, e.task);
        EXPECT_EQ(sv[SP::Keywords].u, e.keywords);
        EXPECT_EQ(sv[SP::TimeCreated].u, e.timeCreated);
        EXPECT_EQ(sv[SP::EventRecordId].u, i + 1);
        EXPECT_EQ(sv[SP::Channel].Text(), e.channel);
        EXPECT_EQ(sv[SP::Computer].Text(), e.computer);
        EXPECT_EQ(sv[SP::ProviderGuid].IsNull(), !e.providerGuid);
        EXPECT_EQ(sv[SP::UserID].IsNull(), !e.userSid);
        if (e.userSid) EXPECT_EQ(sv[SP::UserID].Text(), std::u16string(e.userSid->begin(), e.userSid->end()));
        if (e.legacySystemLayout) {
            EXPECT_TRUE(sv[SP::Version].IsNull());
            EXPECT_TRUE(sv[SP::ProcessID].IsNull());
        } else {
            EXPECT_EQ(sv[SP::Version].u, e.version);
            EXPECT_EQ(sv[SP::Opcode].u, e.opcode);
            EXPECT_EQ(sv[SP::ProcessID].u, e.processId);
            EXPECT_EQ(sv[SP::ThreadID].u, e.threadId);
            EXPECT_EQ(sv[SP::ActivityID].IsNull(), !e.activityId);
        }
        std::vector<evtx::DataItem> data;
        ASSERT_TRUE(f->ReadEventData(r, data, &err)) << err.ToString();
        ASSERT_EQ(data.size(), e.data.size());
        for (std::size_t k = 0; k < data.size(); ++k) {
            EXPECT_EQ(data[k].hasName, !e.data[k].name.empty());
            EXPECT_EQ(data[k].name, e.data[k].name);
            EXPECT_EQ(data[k].value, e.data[k].value);
        }
        // The same items with their texts worked out when asked for and the
        // names the template keeps (its compiled fields), the last first,
        // with one reader for every record.
        ASSERT_TRUE(deferred.ReadDeferred(*f, r, &err)) << err.ToString();
        ASSERT_EQ(deferred.EventDataItems().size(), e.data.size());
        for (std::size_t k = e.data.size(); k-- > 0;) {
            EXPECT_EQ(deferred.NameOf(k), e.data[k].name);
            EXPECT_EQ(deferred.ElementOf(k), u"Data");
            EXPECT_EQ(deferred.ValueText(k), e.data[k].value);
        }
        evtx::RenderingInfo ri;
        ASSERT_TRUE(f->ReadRenderingInfo(r, ri, &err));
        EXPECT_EQ(ri.present, e.rendering.present);
        if (e.rendering.present) {
            EXPECT_EQ(ri.message, e.rendering.message);
            EXPECT_EQ(ri.level, e.rendering.level);
            EXPECT_EQ(ri.keywords, e.rendering.keywords);
            EXPECT_EQ(ri.culture, u"en-US");
        }
    }
}

}  // namespace
