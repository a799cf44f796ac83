// Damaged and hostile files: each fixture edits one field of a good file
// (the first two chunks of a real Security log) or builds one hostile
// record.  The reader must report the fault where it is, skip only what is
// broken and read everything else; hostile binary XML must end in an
// error, never a crash, a hang or unbounded memory.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "evtx/file.h"
#include "evtx/utf.h"
#include "support/chunk_fixture.h"

using namespace evtxtest;

namespace {

// A multiset, so a record listed twice shows.
std::multiset<std::uint64_t> Ids(const evtx::File& f) {
    std::multiset<std::uint64_t> s;
    for (const auto& r : f.Records()) s.insert(r.recordId);
    return s;
}

const Bytes& TwoChunks() {
    static const Bytes b = FirstChunks(LoadSample("format/security.evtx"), 2);
    return b;
}

struct DamageCase {
    const char* name;
    std::function<void(Bytes&)> edit;
    const char* field;                  // the problem that must be reported
    std::int64_t chunk;                 // where
    std::function<std::set<std::uint64_t>(const Bytes&)> missing;  // ids that must be gone
};

std::uint64_t IdAt(const Bytes& b, std::size_t recordOffset) { return Get64(b, recordOffset + 8); }

// File offset of the first UTF-16 `text` at or after `from`.
std::size_t FindUtf16(const Bytes& b, std::size_t from, std::u16string_view text) {
    for (std::size_t at = from; at + 2 * text.size() <= b.size(); ++at) {
        std::size_t k = 0;
        while (k < text.size() && b[at + 2 * k] == (text[k] & 0xff) && b[at + 2 * k + 1] == (text[k] >> 8)) ++k;
        if (k == text.size()) return at;
    }
    ADD_FAILURE() << "text not found";
    return from;
}


std::set<std::uint64_t> ChunkIds(const Bytes& b, std::size_t chunk) {
    std::set<std::uint64_t> s;
    for (std::uint64_t id = Get64(b, ChunkOffset(chunk) + 24); id <= Get64(b, ChunkOffset(chunk) + 32); ++id)
        s.insert(id);
    return s;
}

}  // namespace

TEST(ReaderDamage, OneBadFieldSkipsOnlyWhatItBreaks) {
    const std::size_t rec3 = RecordOffset(TwoChunks(), 0, 3);
    const std::vector<DamageCase> cases = {
        {"bad_chunk_magic", [](Bytes& b) { b[ChunkOffset(1)] = 'X'; }, "chunk.magic", 1,
         [](const Bytes& b) { return ChunkIds(b, 1); }},
        {"bad_chunk_header_crc", [](Bytes& b) { b[ChunkOffset(0) + 124] ^= 1; }, "chunk.headerCrc", 0,
         [](const Bytes&) { return std::set<std::uint64_t>{}; }},
        {"bad_records_crc", [](Bytes& b) { b[ChunkOffset(0) + 52] ^= 1; }, "chunk.recordsCrc", 0,
         [](const Bytes&) { return std::set<std::uint64_t>{}; }},
        {"bad_file_header_crc", [](Bytes& b) { b[124] ^= 1; }, "file.headerCrc", -1,
         [](const Bytes&) { return std::set<std::uint64_t>{}; }},
        {"bad_record_magic",
         [&](Bytes& b) { b[rec3] = 0; SealChunk(b, 0); }, "record.magic", 0,
         [&](const Bytes& b) { return std::set<std::uint64_t>{IdAt(b, rec3)}; }},
        {"record_size_past_chunk",
         [&](Bytes& b) { Put32(b, rec3 + 4, 0x00fffff0); SealChunk(b, 0); }, "record.size", 0,
         [&](const Bytes& b) { return std::set<std::uint64_t>{IdAt(b, rec3)}; }},
        {"record_size_zero",
         [&](Bytes& b) { Put32(b, rec3 + 4, 0); SealChunk(b, 0); }, "record.size", 0,
         [&](const Bytes& b) { return std::set<std::uint64_t>{IdAt(b, rec3)}; }},
        // A wrong trailing size copy alone loses nothing: the body reads
        // whole and names the record's id, so the record is read and the
        // fault reported.
        {"record_size_copy_differs",
         [&](Bytes& b) { Put32(b, rec3 + Get32(b, rec3 + 4) - 4, 8); SealChunk(b, 0); }, "record.sizeCopy", 0,
         [&](const Bytes&) { return std::set<std::uint64_t>{}; }},
        {"record_size_copy_differs_and_body_names_another_id",
         [&](Bytes& b) {
             Put32(b, rec3 + Get32(b, rec3 + 4) - 4, 8);
             Put64(b, rec3 + 8, IdAt(b, rec3) + 1000);  // the header's id no longer matches the event's
             SealChunk(b, 0);
         },
         "record.sizeCopy", 0, [&](const Bytes&) { return std::set<std::uint64_t>{IdAt(TwoChunks(), rec3)}; }},
        // Spoiled binary XML in a chunk whose checksums were resealed: the
        // element names Event or System damaged leave no event to read.
        {"event_element_name_spoiled",
         [](Bytes& b) {
             const std::size_t r0 = RecordOffset(b, 0, 0);
             const std::size_t at = FindUtf16(b, r0, u"System");
             b[at] ^= 0x20;  // "system"
             SealChunk(b, 0);
         },
         "record.binxml", 0,
         // The name is stored once in the chunk and shared by all its
         // templates: every record of the chunk loses its System element.
         [](const Bytes& b) { return ChunkIds(b, 0); }},
        {"record_id_outside_chunk_range",
         [&](Bytes& b) { Put64(b, rec3 + 8, 999999); SealChunk(b, 0); }, "record.id", 0,
         [&](const Bytes&) { return std::set<std::uint64_t>{IdAt(TwoChunks(), rec3)}; }},
        {"duplicate_id_in_a_chunk_being_rewritten",
         [](Bytes& b) {
             // A record of chunk 1 takes an id chunk 0 declares, and chunk 1's
             // checksums fail (it was being rewritten): the copy in chunk 0 wins.
             Put64(b, RecordOffset(b, 1, 2) + 8, IdAt(b, RecordOffset(b, 0, 5)));
             SealChunk(b, 1);
             b[ChunkOffset(1) + 52] ^= 1;
         },
         "record.id", 1,
         [](const Bytes&) { return std::set<std::uint64_t>{IdAt(TwoChunks(), RecordOffset(TwoChunks(), 1, 2))}; }},
        {"template_offset_past_chunk",
         [&](Bytes& b) { Put32(b, rec3 + 24 + 4 + 6, 0x7ffffff0); SealChunk(b, 0); }, "record.template", 0,
         [&](const Bytes& b) { return std::set<std::uint64_t>{IdAt(b, rec3)}; }},
        {"free_space_offset_past_chunk",
         [](Bytes& b) { Put32(b, ChunkOffset(0) + 48, 0x20000); }, "chunk.freeSpaceOffset", 0,
         [](const Bytes&) { return std::set<std::uint64_t>{}; }},
        {"string_table_chain_loops",
         [](Bytes& b) {
             // Point the first entry of the first used bucket back at itself.
             const std::size_t c = ChunkOffset(0);
             for (int i = 0; i < 64; ++i) {
                 std::uint32_t head = Get32(b, c + 128 + 4 * i);
                 if (head) {
                     Put32(b, c + head, head);
                     break;
                 }
             }
             SealChunk(b, 0);
         },
         "chunk.stringTable", 0, [](const Bytes&) { return std::set<std::uint64_t>{}; }},
        {"template_table_offset_past_chunk",
         [](Bytes& b) { Put32(b, ChunkOffset(0) + 384, 0xfff0); SealChunk(b, 0); }, "chunk.templateTable", 0,
         [](const Bytes&) { return std::set<std::uint64_t>{}; }},
        // The records that lie whole before the cut are read.
        {"file_cut_inside_a_chunk", [](Bytes& b) { b.resize(ChunkOffset(1) + 5000); }, "chunk.size", 1,
         [](const Bytes& b) {
             std::set<std::uint64_t> cut;
             for (std::size_t k = 0;; ++k) {
                 const std::size_t off = RecordOffset(TwoChunks(), 1, k);
                 if (off >= ChunkOffset(1) + Get32(TwoChunks(), ChunkOffset(1) + 48)) break;
                 if (off + Get32(TwoChunks(), off + 4) > b.size()) cut.insert(IdAt(TwoChunks(), off));
             }
             EXPECT_LT(cut.size(), ChunkIds(TwoChunks(), 1).size());
             return cut;
         }},
    };
    auto good = evtx::File::Open(TwoChunks(), nullptr);
    ASSERT_TRUE(good);
    const std::multiset<std::uint64_t> all = Ids(*good);
    ASSERT_TRUE(good->Problems().empty());
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = TwoChunks();
        c.edit(b);
        evtx::Error why;
        auto f = evtx::File::Open(b, &why);
        ASSERT_TRUE(f) << why.ToString();
        bool reported = false;
        for (const evtx::Error& e : f->Problems())
            if (e.field == c.field && e.chunk == c.chunk) reported = true;
        EXPECT_TRUE(reported) << "no " << c.field << " problem in chunk " << c.chunk;
        std::multiset<std::uint64_t> expected = all;
        for (std::uint64_t id : c.missing(b)) expected.erase(id);
        EXPECT_EQ(Ids(*f), expected);
        // Whatever was kept reads and renders: the index and the readers agree.
        for (const auto& r : f->Records()) {
            std::u16string xml;
            evtx::SystemValues sys;
            std::vector<evtx::DataItem> items;
            ASSERT_TRUE(f->RenderXml(r, xml, &why)) << why.ToString();
            ASSERT_TRUE(f->ReadSystem(r, sys, &why)) << why.ToString();
            ASSERT_TRUE(f->ReadEventData(r, items, &why)) << why.ToString();
            EXPECT_EQ(sys[evtx::SystemProperty::EventRecordId].u, r.recordId);
        }
    }
}

TEST(ReaderDamage, RecordsOfADuplicatedChunkAreListedOnce) {
    // Chunk 0 copied behind the two chunks: both copies declare the same
    // ids.  Each record is listed once, from the copy whose checksums hold
    // (the first one when both do); the other copy is reported.
    struct Case {
        const char* name;
        bool spoilFirst;                 // the first copy's records checksum fails
        std::uint32_t expectedChunk;     // where the kept records come from
        std::int64_t reportedChunk;      // where the skipped copies are
    };
    const Case cases[] = {{"both_sound", false, 0, 2}, {"first_copy_damaged", true, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = TwoChunks();
        const Bytes first(b.begin() + ChunkOffset(0), b.begin() + ChunkOffset(1));
        b.insert(b.end(), first.begin(), first.end());
        if (c.spoilFirst) b[ChunkOffset(0) + 52] ^= 1;
        auto f = evtx::File::Open(b, nullptr);
        ASSERT_TRUE(f);
        auto good = evtx::File::Open(TwoChunks(), nullptr);
        EXPECT_EQ(Ids(*f), Ids(*good));
        std::size_t skipped = 0;
        for (const evtx::Error& e : f->Problems()) skipped += e.field == "record.id" && e.chunk == c.reportedChunk;
        EXPECT_EQ(skipped, ChunkIds(b, 0).size());
        for (const evtx::RecordRef& r : f->Records())
            if (ChunkIds(b, 0).count(r.recordId)) EXPECT_EQ(r.chunk, c.expectedChunk) << r.recordId;
        EXPECT_EQ(f->Chunks()[c.reportedChunk].recordCount, 0u);
    }
}

TEST(ReaderDamage, WrongSizeCopyOfARecordThatReadsWholeInARealLog) {
    // Two records of this log end in a zeroed size copy, yet their binary
    // XML reads whole (an independent reader renders them completely).
    // They are read, and the fault is reported; a record zeroed inside
    // (46741: its event names id 0) stays out.
    Bytes b = LoadSample("format/sample_with_a_bad_chunk_magic.evtx");
    auto f = evtx::File::Open(b, nullptr);
    ASSERT_TRUE(f);
    for (std::uint64_t id : {47640u, 45933u}) {
        SCOPED_TRACE(id);
        const evtx::RecordRef* r = f->Find(id);
        ASSERT_TRUE(r);
        evtx::SystemValues sys;
        std::string xml;
        evtx::Error why;
        ASSERT_TRUE(f->ReadSystem(*r, sys, &why)) << why.ToString();
        EXPECT_EQ(sys[evtx::SystemProperty::EventRecordId].u, id);
        EXPECT_EQ(evtx::Utf16ToUtf8(sys[evtx::SystemProperty::ProviderName].Text()), "Microsoft-Windows-AppXDeployment");
        ASSERT_TRUE(f->RenderXmlUtf8(*r, xml, &why)) << why.ToString();
        EXPECT_NE(xml.find("<EventData><Data Name='PackageFamilyName'>"), std::string::npos) << xml;
        bool reported = false;
        for (const evtx::Error& e : f->Problems()) reported |= e.recordId == id && e.field == "record.sizeCopy";
        EXPECT_TRUE(reported);
    }
    EXPECT_EQ(f->Find(46741), nullptr);
}

TEST(ReaderDamage, ProblemsNameOffsetChunkRecordAndField) {
    Bytes b = TwoChunks();
    const std::size_t rec = RecordOffset(b, 1, 2);
    const std::uint64_t id = IdAt(b, rec);
    Put32(b, rec + Get32(b, rec + 4) - 4, 8);
    SealChunk(b, 1);
    auto f = evtx::File::Open(b, nullptr);
    ASSERT_EQ(f->Problems().size(), 1u);
    const evtx::Error& e = f->Problems()[0];
    EXPECT_EQ(e.fileOffset, rec);
    EXPECT_EQ(e.chunk, 1);
    EXPECT_EQ(e.recordId, id);
    EXPECT_EQ(e.field, "record.sizeCopy");
    EXPECT_NE(e.ToString().find("chunk 1, record " + std::to_string(id)), std::string::npos);
}

TEST(ReaderDamage, NotAnEvtxFile) {
    for (Bytes b : {Bytes{}, Bytes(100, 'x'), Bytes{'E', 'l', 'f', 'F', 'i', 'l', 'e'}}) {
        evtx::Error why;
        EXPECT_FALSE(evtx::File::Open(b, &why));
        EXPECT_EQ(why.field, "file.magic");
    }
    // A header with no chunks is an empty log, not an error.
    Bytes header(TwoChunks().begin(), TwoChunks().begin() + kHeaderBlock);
    auto f = evtx::File::Open(header, nullptr);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->Records().empty());
}

namespace {

// Opens a one-record fixture and renders it every way; returns whether
// rendering succeeded and the error otherwise.  A record that does not
// read is left out of Records() and named in Problems(); the readers,
// handed it all the same, must refuse it.
bool ReadAllWays(const Bytes& file, evtx::Error& err, std::size_t* xmlSize = nullptr) {
    auto f = evtx::File::Open(file, &err);
    if (!f) {
        ADD_FAILURE() << "fixture not opened";
        return false;
    }
    const evtx::RecordRef r = RecordRefAt(file, 0, 0);
    if (!f->Find(r.recordId)) {
        bool named = false;
        for (const evtx::Error& e : f->Problems()) named |= e.recordId == r.recordId && e.field == "record.binxml";
        EXPECT_TRUE(named) << "record left out without a problem";
    }
    evtx::SystemValues s;
    std::vector<evtx::DataItem> items;
    evtx::RenderingInfo ri;
    std::vector<evtx::Value> subs;
    std::u16string xml;
    bool a = f->ReadSystem(r, s, &err);
    bool b = f->ReadEventData(r, items, &err);
    bool c = f->ReadRenderingInfo(r, ri, &err);
    f->ReadSubstitutions(r, subs, &err);
    bool d = f->RenderXml(r, xml, &err);
    if (xmlSize) *xmlSize = xml.size();
    return a && b && c && d;
}

}  // namespace

TEST(ReaderDamage, HostileBinaryXmlEndsInAnError) {
    struct Hostile {
        const char* name;
        std::function<void(ChunkBuilder&)> build;
    };
    const std::vector<Hostile> cases = {
        {"name_offset_past_chunk",
         [](ChunkBuilder& cb) {
             cb.InlineTemplate([](BinXml& x) { x.Fragment().OpenByOffset(0xfffc).CloseEmpty().Eof(); }, {});
         }},
        {"template_instantiates_itself",
         [](ChunkBuilder& cb) {
             std::uint32_t self = 0;
             cb.InlineTemplate(
                 [&](BinXml& x) {
                     // The definition starts 24 bytes before the body.
                     self = x.pos() - 24;
                     x.Fragment().Open(u"E").CloseStart();
                     x.bytes.insert(x.bytes.end(), {0x0c, 0x01, 0, 0, 0, 0});
                     for (int i = 0; i < 4; ++i) x.bytes.push_back(std::uint8_t(self >> (8 * i)));
                     x.bytes.insert(x.bytes.end(), {0, 0, 0, 0});  // no values
                     x.End().Eof();
                 },
                 {});
         }},
        {"elements_nested_without_end",
         [](ChunkBuilder& cb) {
             cb.InlineTemplate(
                 [](BinXml& x) {
                     x.Fragment();
                     for (int i = 0; i < 300; ++i) x.Open(u"A").CloseStart();
                     x.Eof();
                 },
                 {});
         }},
        {"name_offset_into_chunk_header",
         [](ChunkBuilder& cb) {
             cb.InlineTemplate([](BinXml& x) { x.Fragment().OpenByOffset(0x80).CloseEmpty().Eof(); }, {});
         }},
        {"element_not_ended",
         [](ChunkBuilder& cb) {
             cb.InlineTemplate([](BinXml& x) { x.Fragment().Open(u"A").CloseStart().Text(u"t"); }, {});
         }},
        {"unknown_token",
         [](ChunkBuilder& cb) {
             cb.InlineTemplate([](BinXml& x) { x.Fragment().Open(u"A").CloseStart().Raw({0x1f}).End().Eof(); }, {});
         }},
    };
    for (const Hostile& h : cases) {
        SCOPED_TRACE(h.name);
        ChunkBuilder cb;
        cb.Begin(1);
        h.build(cb);
        cb.End();
        evtx::Error err;
        EXPECT_FALSE(ReadAllWays(cb.File(), err));
        EXPECT_EQ(err.field, "binxml");
        EXPECT_EQ(err.recordId, 1u);
        EXPECT_EQ(err.chunk, 0);
        EXPECT_FALSE(err.message.empty());
    }
}

TEST(ReaderDamage, SubstitutionsThatMultiplyAreBounded) {
    // Template T: <E> followed by 200 copies of substitution 0 </E>.  The
    // record's value 0 is binary XML holding an instance of T whose value 0
    // is again such binary XML ... Each level multiplies the work by 200;
    // the walk must stop at its limits instead of running for ever.
    ChunkBuilder cb;
    BinXml& rec = cb.Begin(1);
    std::uint32_t def = 0;
    std::vector<SubValue> none;
    // First, a record that only defines T (it instantiates it with a string).
    def = cb.InlineTemplate(
        [](BinXml& x) {
            x.Fragment().Open(u"E").CloseStart();
            for (int i = 0; i < 200; ++i) x.Sub(0, 0x21);
            x.End().Eof();
        },
        {Str(u"x")});
    (void)rec;
    cb.End();
    // Then a record whose value is an instance of T, nested 6 levels deep:
    // each level's value data holds the next instance.
    BinXml& r2 = cb.Begin(2);
    std::function<Bytes(int)> level = [&](int depth) -> Bytes {
        Bytes b;
        b.insert(b.end(), {0x0c, 0x01, 0, 0, 0, 0});
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(def >> (8 * i)));
        Bytes inner = depth > 0 ? level(depth - 1) : Bytes{};
        b.insert(b.end(), {1, 0, 0, 0});
        b.push_back(std::uint8_t(inner.size()));
        b.push_back(std::uint8_t(inner.size() >> 8));
        b.push_back(depth > 0 ? 0x21 : 0x01);
        b.push_back(0);
        b.insert(b.end(), inner.begin(), inner.end());
        return b;
    };
    r2.Raw(level(6));
    cb.End();
    Bytes file = cb.File();
    auto f = evtx::File::Open(file, nullptr);
    ASSERT_TRUE(f);
    // Not an event and too costly to walk: not listed, and refused when read.
    EXPECT_EQ(f->Find(2), nullptr);
    std::u16string xml;
    evtx::Error err;
    EXPECT_FALSE(f->RenderXml(RecordRefAt(file, 0, 1), xml, &err));
    EXPECT_EQ(err.field, "binxml");
    EXPECT_TRUE(xml.empty());
    std::vector<evtx::DataItem> items;
    EXPECT_FALSE(f->ReadEventData(RecordRefAt(file, 0, 1), items, &err));
}

TEST(ReaderDamage, AnEventWhoseNestedInstancesMultiplyIsNotListed) {
    // An event (Event/System compile into a listing map) whose value 0 is
    // an instance of template N, substituted 200 times; N substitutes its
    // own value 0, again an instance of N, 200 times.  Every value reads,
    // but walking the event would take millions of tokens: it must not be
    // listed as readable, and every record that is listed must render.
    ChunkBuilder cb;
    cb.Begin(1);
    const std::uint32_t def = cb.InlineTemplate(
        [](BinXml& x) {
            x.Fragment().Open(u"E").CloseStart();
            for (int i = 0; i < 200; ++i) x.Sub(0, 0x21);
            x.End().Eof();
        },
        {Str(u"x")});
    cb.End();
    std::function<Bytes(int)> level = [&](int depth) -> Bytes {
        Bytes b;
        b.insert(b.end(), {0x0f, 0x01, 0x01, 0x00, 0x0c, 0x01, 0, 0, 0, 0});
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(def >> (8 * i)));
        const Bytes inner = depth > 0 ? level(depth - 1) : Bytes{'x', 0};
        b.insert(b.end(), {1, 0, 0, 0});
        b.push_back(std::uint8_t(inner.size()));
        b.push_back(std::uint8_t(inner.size() >> 8));
        b.push_back(depth > 0 ? 0x21 : 0x01);
        b.push_back(0);
        b.insert(b.end(), inner.begin(), inner.end());
        b.push_back(0x00);
        return b;
    };
    cb.Begin(2);
    cb.InlineTemplate(
        [](BinXml& x) {
            x.Fragment().Open(u"Event").CloseStart();
            x.Open(u"System").CloseStart().Open(u"EventID").CloseStart().Sub(1, 0x06).End().End();
            for (int i = 0; i < 200; ++i) x.Sub(0, 0x21);
            x.End().Eof();
        },
        {Typed(0x21, level(1)), U16(4624)});
    cb.End();
    Bytes file = cb.File();
    auto f = evtx::File::Open(file, nullptr);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Find(2), nullptr);
    for (const evtx::RecordRef& r : f->Records()) {
        std::u16string xml;
        evtx::Error err;
        EXPECT_TRUE(f->RenderXml(r, xml, &err)) << r.recordId << ": " << err.ToString();
    }
    evtx::Error err;
    std::u16string xml;
    EXPECT_FALSE(f->RenderXml(RecordRefAt(file, 0, 1), xml, &err));
}

TEST(ReaderDamage, ManyCopiesOfOneNestedValueShareOneWorkLimit) {
    // 2000 substitutions of one nested value that itself walks 5000 tokens
    // and writes nothing: ten million tokens in all, which must be cut off
    // by the per-record work limit, not walked.
    ChunkBuilder cb;
    cb.Begin(1);
    auto body = [](BinXml& x) {
        x.Fragment().Open(u"E").CloseStart();
        for (int i = 0; i < 2000; ++i) x.Sub(0, 0x21);
        x.End().Eof();
    };
    BinXml bodyProbe(0);
    body(bodyProbe);
    const std::uint32_t valueAt = 512 + 24 + 4 + 10 + 24 + std::uint32_t(bodyProbe.bytes.size()) + 4 + 4;
    BinXml nested(valueAt);
    nested.Fragment().Open(u"A", false, false).CloseStart();
    for (int i = 0; i < 5000; ++i) nested.Sub(0, 0x01, true);
    nested.End().Eof();
    cb.InlineTemplate(body, {Typed(0x21, nested.bytes)});
    cb.End();
    Bytes file = cb.File();
    auto f = evtx::File::Open(file, nullptr);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Find(1), nullptr);
    evtx::Error err;
    std::u16string xml;
    EXPECT_FALSE(f->RenderXml(RecordRefAt(file, 0, 0), xml, &err));
    EXPECT_NE(err.message.find("work limit"), std::string::npos) << err.message;
    std::string xml8;
    EXPECT_FALSE(f->RenderXmlUtf8(RecordRefAt(file, 0, 0), xml8, &err));
    std::vector<evtx::DataItem> items;
    EXPECT_FALSE(f->ReadEventData(RecordRefAt(file, 0, 0), items, &err));
}

TEST(ReaderDamage, SubstitutionIndexBeyondValuesRendersEmpty) {
    ChunkBuilder cb;
    cb.Begin(1);
    cb.InlineTemplate([](BinXml& x) { x.Fragment().Open(u"A").CloseStart().Sub(9, 0x01).End().Eof(); },
                      {Str(u"only")});
    cb.End();
    Bytes file = cb.File();
    auto f = evtx::File::Open(file, nullptr);
    std::string xml;
    ASSERT_TRUE(f->RenderXmlUtf8(RecordRefAt(file, 0, 0), xml, nullptr));
    EXPECT_EQ(xml, "<A></A>");
}

TEST(ReaderDamage, ValueTableLargerThanTheRecordIsRejected) {
    ChunkBuilder cb;
    cb.Begin(1);
    cb.InlineTemplate([](BinXml& x) { StandardEvent(x); }, StandardValues(1, Str(u"d")));
    cb.End();
    Bytes file = cb.File();
    // The value count follows the template body; make it huge.
    auto f0 = evtx::File::Open(file, nullptr);
    std::vector<evtx::Value> subs;
    ASSERT_TRUE(f0->ReadSubstitutions(f0->Records()[0], subs, nullptr));
    ASSERT_EQ(subs.size(), 8u);
    // Find the count (8) just before the 8 descriptors.
    const std::size_t countAt = std::size_t(subs[0].data - file.data()) - 8 * 4 - 4;
    ASSERT_EQ(Get32(file, countAt), 8u);
    Put32(file, countAt, 0x40000000);
    SealChunk(file, 0);
    evtx::Error err;
    EXPECT_FALSE(ReadAllWays(file, err));
    EXPECT_EQ(err.field, "binxml");
}

TEST(ReaderDamage, FailedSystemReadLeavesNoValuesBehind) {
    // The provider name comes as ANSI text (so it is converted into storage
    // of its own), then the next value claims more bytes than the record
    // has.  The read fails; no value may point at released storage.
    ChunkBuilder cb;
    cb.Begin(1);
    std::vector<SubValue> values = StandardValues(1, Str(u"d"));
    values[0] = Typed(0x02, {'P', 'r', 'o', 'v'});
    cb.InlineTemplate([](BinXml& x) { StandardEvent(x); }, values);
    cb.End();
    Bytes file = cb.File();
    auto f0 = evtx::File::Open(file, nullptr);
    std::vector<evtx::Value> subs;
    ASSERT_TRUE(f0->ReadSubstitutions(f0->Records()[0], subs, nullptr));
    const std::size_t descAt = std::size_t(subs[0].data - file.data()) - values.size() * 4;
    Put16(file, descAt + 4, 0xffff);  // the second value's size
    SealChunk(file, 0);
    auto f = evtx::File::Open(file, nullptr);
    EXPECT_EQ(f->Find(1), nullptr);
    evtx::SystemValues sys;
    evtx::Error err;
    EXPECT_FALSE(f->ReadSystem(RecordRefAt(file, 0, 0), sys, &err));
    EXPECT_EQ(err.field, "binxml");
    for (const evtx::Value& v : sys.v) EXPECT_TRUE(v.IsNull());
}
