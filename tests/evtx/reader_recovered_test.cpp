// Records found in a log's unused space (File::OpenRecovered), on logs the
// project's writer made and then edited as logs are found in practice: a
// chunk header that counts fewer records than the chunk holds, a chunk
// past the file header's count whose header is gone, a log cleared and
// written again over the start of its old bytes and then cut.  Each record
// found is compared with the record as it was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "evtx/file.h"
#include "evtx/writer.h"
#include "support/chunk_fixture.h"
#include "writer_check.h"

namespace fs = std::filesystem;
using evtxtest::Bytes;
using evtxtest::ChunkOffset;
using evtxtest::Get32;
using evtxtest::Get64;
using evtxtest::Put32;
using evtxtest::Put64;

namespace {

class RecoveredTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("recovered_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A log of `count` events of one shape written by the writer, their
    // values told apart by `tag` and the event's number.
    Bytes Write(const std::string& name, int count, const std::u16string& tag) {
        const fs::path p = dir_ / name;
        evtx::WriterError why;
        auto w = evtx::LogWriter::Create(p, &why);
        EXPECT_TRUE(w) << why.message;
        std::vector<evtx::EventToWrite> events;
        for (int i = 0; i < count; ++i) {
            evtx::EventToWrite e;
            e.providerName = u"Recovery-Test";
            e.eventId = 4624;
            e.timeCreated = 133500000000000000ull + std::uint64_t(i) * 10000000;
            e.channel = u"Security";
            e.computer = u"HOST";
            std::u16string n;
            for (int k = i; k || n.empty(); k /= 10) n.insert(n.begin(), char16_t(u'0' + k % 10));
            e.data = {{u"TargetUserName", tag + n}, {u"Note", u"line one\r\nline two " + n}};
            events.push_back(e);
        }
        std::uint64_t first = 0;
        EXPECT_TRUE(w->AppendBatch(events, &first, &why)) << why.message;
        w.reset();
        return writertest::ReadAll(p);
    }

    fs::path dir_;
};

std::unique_ptr<evtx::File> Open(const Bytes& b) {
    evtx::Error why;
    auto f = evtx::File::Open(b, &why);
    EXPECT_TRUE(f) << why.ToString();
    return f;
}

// Every record's XML by id.
std::map<std::uint64_t, std::string> XmlById(const evtx::File& f) {
    std::map<std::uint64_t, std::string> out;
    for (const evtx::RecordRef& r : f.Records()) {
        std::string xml;
        evtx::Error why;
        EXPECT_TRUE(f.RenderXmlUtf8(r, xml, &why)) << why.ToString();
        EXPECT_TRUE(out.emplace(r.recordId, xml).second) << "id " << r.recordId << " twice";
    }
    return out;
}

std::vector<std::uint64_t> Ids(const evtx::File& f) {
    std::vector<std::uint64_t> ids;
    for (const evtx::RecordRef& r : f.Records()) ids.push_back(r.recordId);
    return ids;
}

// Chunk i's record offsets (in the chunk), walked by size up to the free
// space offset.
std::vector<std::uint32_t> RecordOffsets(const Bytes& b, std::size_t chunk) {
    std::vector<std::uint32_t> offs;
    const std::size_t c = ChunkOffset(chunk);
    const std::uint32_t free = Get32(b, c + 48);
    for (std::uint32_t off = 512; off + 24 <= free; off += Get32(b, c + off + 4)) offs.push_back(off);
    return offs;
}

// Lowers chunk i's header to its first `keep` records, as a chunk whose
// later records were written but whose header was not: last record id and
// offset, free space offset; checksums sealed again.
void KeepFirstRecords(Bytes& b, std::size_t chunk, std::size_t keep) {
    const std::vector<std::uint32_t> offs = RecordOffsets(b, chunk);
    ASSERT_LT(keep, offs.size());
    const std::size_t c = ChunkOffset(chunk);
    const std::uint32_t last = offs[keep - 1];
    Put64(b, c + 16, Get64(b, c + 8) + keep - 1);   // last record number
    Put64(b, c + 32, Get64(b, c + 24) + keep - 1);  // last record id
    Put32(b, c + 44, last);
    Put32(b, c + 48, last + Get32(b, c + last + 4));
    evtxtest::SealChunk(b, chunk);
}

// Checks that `found` lists exactly the `expected` ids in file order, each
// with the XML the record had when it was listed.
void ExpectRecovered(const evtx::File& found, const std::vector<std::uint64_t>& expected,
                     const std::map<std::uint64_t, std::string>& written) {
    EXPECT_EQ(Ids(found), expected);
    for (const evtx::RecordRef& r : found.Records()) {
        std::string xml;
        evtx::Error why;
        ASSERT_TRUE(found.RenderXmlUtf8(r, xml, &why)) << why.ToString();
        auto it = written.find(r.recordId);
        ASSERT_NE(it, written.end()) << r.recordId;
        EXPECT_EQ(xml, it->second) << "record " << r.recordId;
        evtx::SystemValues sys;
        ASSERT_TRUE(found.ReadSystem(r, sys, &why));
        EXPECT_EQ(sys[evtx::SystemProperty::EventRecordId].u, r.recordId);
        std::vector<evtx::DataItem> data;
        ASSERT_TRUE(found.ReadEventData(r, data, &why));
        ASSERT_EQ(data.size(), 2u);
        EXPECT_EQ(data[0].name, u"TargetUserName");
    }
}

std::vector<std::uint64_t> Range(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> v;
    for (std::uint64_t i = from; i <= to; ++i) v.push_back(i);
    return v;
}

TEST_F(RecoveredTest, RecordsPastAChunksLoweredHeaderAreFoundEachAsWritten) {
    const Bytes original = Write("lowered.evtx", 40, u"user");
    const auto written = XmlById(*Open(original));
    ASSERT_EQ(written.size(), 40u);
    EXPECT_TRUE(evtx::File::OpenRecovered(*Open(original))->Records().empty()) << "an intact log has no unused records";

    Bytes b = original;
    KeepFirstRecords(b, 0, 25);
    auto live = Open(b);
    EXPECT_EQ(Ids(*live), Range(1, 25));
    auto found = evtx::File::OpenRecovered(*live);
    ExpectRecovered(*found, Range(26, 40), written);
    // The found records read as the live ones do, and apart from them.
    for (const evtx::RecordRef& r : found->Records()) EXPECT_EQ(found->Find(r.recordId)->offset, r.offset);
    EXPECT_TRUE(found->Problems().empty());
    EXPECT_EQ(Ids(*live), Range(1, 25)) << "the live listing is left as it was";
}

TEST_F(RecoveredTest, AChunkPastTheHeadersCountWithItsHeaderGone) {
    // Enough events for three chunks; the file header counts two, and the
    // third chunk's header was zeroed (a chunk left from before the log was
    // cut back): its records still name their strings and templates by
    // offsets in the chunk.
    const Bytes original = Write("past.evtx", 700, u"account");
    const auto written = XmlById(*Open(original));
    ASSERT_GE(original.size(), ChunkOffset(3));
    const std::uint64_t firstOfThird = Get64(original, ChunkOffset(2) + 24);
    const std::uint64_t lastOfThird = Get64(original, ChunkOffset(2) + 32);

    // With its header intact, the reader lists the third chunk: nothing of
    // it is found twice.
    Bytes counted = original;
    Put64(counted, 16, 1);
    evtxtest::Put16(counted, 42, 2);
    evtxtest::SealFileHeader(counted);
    auto liveAll = Open(counted);
    EXPECT_EQ(liveAll->Records().size(), 700u);
    EXPECT_TRUE(evtx::File::OpenRecovered(*liveAll)->Records().empty());

    Bytes b = counted;
    std::memset(&b[ChunkOffset(2)], 0, 512);
    auto live = Open(b);
    std::vector<std::uint64_t> rest = Range(1, firstOfThird - 1);
    for (std::uint64_t id = lastOfThird + 1; id <= 700; ++id) rest.push_back(id);
    EXPECT_EQ(Ids(*live), rest);
    ExpectRecovered(*evtx::File::OpenRecovered(*live), Range(firstOfThird, lastOfThird), written);
}

TEST_F(RecoveredTest, ChunksReadApartFromTheLogNameWhereTheirRecordsLieInIt) {
    // Chunk 2 of a three-chunk log lowered; its chunks read as a reader of
    // a large log reads them: a run from chunk 2 on, and chunks 0 and 2 as
    // a set.  The records found there (and the listed ones) name their
    // place in the whole log, as when the log is read whole.
    Bytes b = Write("apart.evtx", 700, u"account");
    ASSERT_GE(b.size(), ChunkOffset(3));
    const std::vector<std::uint32_t> offs = RecordOffsets(b, 2);
    KeepFirstRecords(b, 2, 30);
    const Bytes header(b.begin(), b.begin() + std::ptrdiff_t(ChunkOffset(0)));
    auto chunk = [&](std::size_t i) {
        return Bytes(b.begin() + std::ptrdiff_t(ChunkOffset(i)), b.begin() + std::ptrdiff_t(ChunkOffset(i + 1)));
    };
    std::vector<std::uint64_t> expected;
    for (std::size_t k = 30; k < offs.size(); ++k) expected.push_back(ChunkOffset(2) + offs[k]);

    struct Case {
        const char* what;
        std::vector<std::size_t> chunks;
        evtx::OpenOptions options;
    };
    std::vector<Case> cases(3);
    cases[0] = {"the whole log", {0, 1, 2}, {}};
    cases[1] = {"a run from chunk 2", {2}, {}};
    cases[1].options.firstChunk = 2;
    cases[2] = {"chunks 0 and 2 as a set", {0, 2}, {}};
    cases[2].options.chunkNumbers = {0, 2};
    for (const Case& c : cases) {
        Bytes part = header;
        for (std::size_t i : c.chunks) {
            const Bytes one = chunk(i);
            part.insert(part.end(), one.begin(), one.end());
        }
        evtx::Error why;
        auto live = evtx::File::Open(part, &why, c.options);
        ASSERT_TRUE(live) << why.ToString();
        for (const evtx::RecordRef& r : live->Records()) {
            const std::uint64_t at = live->LogOffset(r);
            ASSERT_LT(at + 16, b.size()) << c.what;
            EXPECT_EQ(Get64(b, at + 8), r.recordId) << c.what << ": listed record " << r.recordId << " at " << at;
        }
        auto found = evtx::File::OpenRecovered(*live);
        std::vector<std::uint64_t> got;
        for (const evtx::RecordRef& r : found->Records()) got.push_back(found->LogOffset(r));
        EXPECT_EQ(got, expected) << c.what;
    }
}

TEST_F(RecoveredTest, ALogClearedWrittenAgainAndCutKeepsItsOlderRecordsBehindTheNewOnes) {
    // The old log: two chunks.  The new one, written after a clear, holds
    // a few records over the start of the old bytes (ids again from 1,
    // other values); the file was then cut inside the old second chunk.
    const Bytes old = Write("old.evtx", 500, u"old");
    const Bytes fresh = Write("new.evtx", 6, u"new");
    const auto oldXml = XmlById(*Open(old));
    const auto freshXml = XmlById(*Open(fresh));
    ASSERT_GE(old.size(), ChunkOffset(2));
    const std::uint32_t freshFree = Get32(fresh, ChunkOffset(0) + 48);
    const std::size_t cut = ChunkOffset(1) + 20000;

    Bytes b(old.begin(), old.begin() + std::ptrdiff_t(cut));
    std::memcpy(b.data(), fresh.data(), evtxtest::kHeaderBlock);
    std::memcpy(&b[ChunkOffset(0)], &fresh[ChunkOffset(0)], freshFree);

    // The old records that lie wholly behind the new ones; the one the new
    // records end inside is gone.
    std::vector<std::uint64_t> expected;
    for (std::uint32_t off : RecordOffsets(old, 0))
        if (off >= freshFree) expected.push_back(Get64(old, ChunkOffset(0) + off + 8));
    ASSERT_GT(expected.size(), 100u);

    auto live = Open(b);
    const std::vector<std::uint64_t> liveIds = Ids(*live);
    for (std::uint64_t id = 1; id <= 6; ++id) EXPECT_EQ(live->Find(id) != nullptr, true) << id;
    for (std::uint64_t id : expected) EXPECT_EQ(live->Find(id), nullptr) << "old record " << id << " listed as live";
    auto found = evtx::File::OpenRecovered(*live);
    ExpectRecovered(*found, expected, oldXml);
    // The new records with the same ids as old ones are not taken for them.
    for (std::uint64_t id = 1; id <= 6; ++id) {
        std::string xml;
        ASSERT_TRUE(live->RenderXmlUtf8(*live->Find(id), xml, nullptr));
        EXPECT_EQ(xml, freshXml.at(id));
    }
}

TEST_F(RecoveredTest, CopiesOfListedRecordsAreNotFoundAgainButChangedOnesAre) {
    // A chunk copied whole behind the log: the reader lists its ids once,
    // and the copy holds nothing new.
    const Bytes original = Write("copies.evtx", 30, u"copy");
    Bytes b(original.begin(), original.begin() + std::ptrdiff_t(ChunkOffset(1)));
    b.insert(b.end(), original.begin() + std::ptrdiff_t(ChunkOffset(0)), original.begin() + std::ptrdiff_t(ChunkOffset(1)));
    auto live = Open(b);
    EXPECT_EQ(Ids(*live), Range(1, 30));
    EXPECT_TRUE(evtx::File::OpenRecovered(*live)->Records().empty());

    // Two copies of records no header counts any more (a lowered header,
    // and the same lowered chunk once more behind it): each found once.
    Bytes lowered = original;
    KeepFirstRecords(lowered, 0, 20);
    Bytes twice(lowered.begin(), lowered.begin() + std::ptrdiff_t(ChunkOffset(1)));
    twice.insert(twice.end(), lowered.begin() + std::ptrdiff_t(ChunkOffset(0)), lowered.begin() + std::ptrdiff_t(ChunkOffset(1)));
    const auto written = XmlById(*Open(original));
    ExpectRecovered(*evtx::File::OpenRecovered(*Open(twice)), Range(21, 30), written);

    // A stale record with a listed record's id but other content is found.
    Bytes changed = lowered;
    const std::vector<std::uint32_t> offs = RecordOffsets(original, 0);
    const std::size_t at = ChunkOffset(0) + offs[25];
    Put64(changed, at + 8, 3);  // record 26 now carries id 3
    auto liveChanged = Open(changed);
    auto found = evtx::File::OpenRecovered(*liveChanged);
    std::vector<std::uint64_t> ids = Ids(*found);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{21, 22, 23, 24, 25, 3, 27, 28, 29, 30}));
}

TEST_F(RecoveredTest, BytesThatOnlyLookLikeRecordsAreNotFound) {
    // Each case spoils one thing a found record must hold up in, in the
    // first record past a lowered header.
    const Bytes original = Write("spoiled.evtx", 30, u"spoil");
    const std::vector<std::uint32_t> offs = RecordOffsets(original, 0);
    const std::size_t at = ChunkOffset(0) + offs[20];
    const std::uint32_t size = Get32(original, at + 4);
    struct Case {
        const char* what;
        void (*spoil)(Bytes&, std::size_t at, std::uint32_t size);
    } cases[] = {
        {"signature", [](Bytes& b, std::size_t a, std::uint32_t) { b[a] = 'X'; }},
        {"size copy", [](Bytes& b, std::size_t a, std::uint32_t s) { Put32(b, a + s - 4, s + 8); }},
        {"size past the chunk", [](Bytes& b, std::size_t a, std::uint32_t) { Put32(b, a + 4, 0x20000); }},
        {"id zero", [](Bytes& b, std::size_t a, std::uint32_t) { Put64(b, a + 8, 0); }},
        {"id far too large", [](Bytes& b, std::size_t a, std::uint32_t) { Put64(b, a + 8, 1ull << 60); }},
        {"time before 1990", [](Bytes& b, std::size_t a, std::uint32_t) { Put64(b, a + 16, 1000); }},
        {"no fragment header", [](Bytes& b, std::size_t a, std::uint32_t) { b[a + 24] = 0x00; }},
        {"template past the record", [](Bytes& b, std::size_t a, std::uint32_t) { Put32(b, a + 24 + 4 + 6, 0xfff0); }},
        // The instance names another template than the one defined where
        // it points (a reused chunk's stale record whose definition was
        // written over by a later record's template).
        {"another template's id", [](Bytes& b, std::size_t a, std::uint32_t) { b[a + 24 + 4 + 2] ^= 0x5a; }},
        // A name the template refers to, overwritten by later bytes: its
        // stored hash no longer matches its characters.
        {"a name overwritten", [](Bytes& b, std::size_t, std::uint32_t) {
             const std::u16string name = u"EventData";
             const auto* chars = reinterpret_cast<const std::uint8_t*>(name.data());
             const auto first = b.begin() + std::ptrdiff_t(ChunkOffset(0));
             auto it = std::search(first, first + std::ptrdiff_t(evtxtest::kChunk), chars, chars + 2 * name.size());
             ASSERT_NE(it, first + std::ptrdiff_t(evtxtest::kChunk));
             *(it + std::ptrdiff_t(2 * name.size() - 2)) = 'f';
         }},
    };
    const auto written = XmlById(*Open(original));
    for (const Case& c : cases) {
        Bytes b = original;
        KeepFirstRecords(b, 0, 20);
        c.spoil(b, at, size);
        auto live = Open(b);
        auto found = evtx::File::OpenRecovered(*live);
        for (const evtx::RecordRef& r : found->Records())
            EXPECT_NE(r.offset, offs[20]) << c.what << ": the spoiled record was found";
        // The records behind it are found whatever it became, unless the
        // spoiled bytes are what they read through too.
        if (std::string(c.what) != "a name overwritten") {
            std::vector<std::uint64_t> ids = Ids(*found);
            EXPECT_EQ(ids, Range(22, 30)) << c.what;
        } else {
            EXPECT_TRUE(found->Records().empty()) << c.what;
        }
    }
}

}  // namespace
