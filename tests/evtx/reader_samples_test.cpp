// The real sample logs: every file opens, every listed record renders, the
// index is ordered and searchable, and the system values read without XML
// (from compiled templates) say exactly what the rendered XML says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "evtx/chunk_header.h"
#include "evtx/file.h"
#include "evtx/render.h"
#include "evtx/utf.h"
#include "support/chunk_fixture.h"

using namespace evtxtest;
using P = evtx::SystemProperty;

namespace {

std::string Unescape(std::string s) {
    const std::pair<const char*, const char*> ents[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&apos;", "'"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (auto [from, to] : ents) {
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
            s.replace(at, std::strlen(from), to);
    }
    return s;
}

// Text of <name ...>text</name> inside `sys`, or nullopt when absent or empty.
std::optional<std::string> ElementText(const std::string& sys, const std::string& name) {
    std::size_t at = 0;
    while ((at = sys.find("<" + name, at)) != std::string::npos) {
        char next = sys[at + 1 + name.size()];
        if (next == '>' || next == ' ' || next == '/') break;
        ++at;
    }
    if (at == std::string::npos) return std::nullopt;
    std::size_t close = sys.find('>', at);
    if (sys[close - 1] == '/') return std::nullopt;
    std::size_t end = sys.find("</" + name + ">", close);
    std::string t = sys.substr(close + 1, end - close - 1);
    if (t.empty()) return std::nullopt;
    return Unescape(t);
}

std::optional<std::string> AttributeText(const std::string& sys, const std::string& element,
                                         const std::string& attr) {
    std::size_t at = sys.find("<" + element + " ");
    if (at == std::string::npos) return std::nullopt;
    std::size_t close = sys.find('>', at);
    std::string tag = sys.substr(at, close - at);
    std::size_t a = tag.find(" " + attr + "='");
    if (a == std::string::npos) return std::nullopt;
    std::size_t v = a + attr.size() + 3;
    std::string t = tag.substr(v, tag.find('\'', v) - v);
    if (t.empty()) return std::nullopt;
    return Unescape(t);
}

std::optional<std::string> XmlSystemText(const std::string& sys, P p) {
    switch (p) {
        case P::ProviderName: return AttributeText(sys, "Provider", "Name");
        case P::ProviderGuid: return AttributeText(sys, "Provider", "Guid");
        case P::EventID: return ElementText(sys, "EventID");
        case P::Qualifiers: return AttributeText(sys, "EventID", "Qualifiers");
        case P::Level: return ElementText(sys, "Level");
        case P::Task: return ElementText(sys, "Task");
        case P::Opcode: return ElementText(sys, "Opcode");
        case P::Keywords: return ElementText(sys, "Keywords");
        case P::TimeCreated: return AttributeText(sys, "TimeCreated", "SystemTime");
        case P::EventRecordId: return ElementText(sys, "EventRecordID");
        case P::ActivityID: return AttributeText(sys, "Correlation", "ActivityID");
        case P::RelatedActivityID: return AttributeText(sys, "Correlation", "RelatedActivityID");
        case P::ProcessID: return AttributeText(sys, "Execution", "ProcessID");
        case P::ThreadID: return AttributeText(sys, "Execution", "ThreadID");
        case P::Channel: return ElementText(sys, "Channel");
        case P::Computer: return ElementText(sys, "Computer");
        case P::UserID: return AttributeText(sys, "Security", "UserID");
        case P::Version: return ElementText(sys, "Version");
    }
    return std::nullopt;
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The same value in the XML's own spelling: times given with nine digits
// (text stored by a forwarding machine) are cut to seven, GUIDs stored as
// text keep their own case.
bool SameText(P p, const std::string& ours, const std::string& xml) {
    if (p == P::TimeCreated && xml.size() == 30) return ours == xml.substr(0, 27) + "Z";
    if (p == P::ProviderGuid || p == P::ActivityID || p == P::RelatedActivityID) return Lower(ours) == Lower(xml);
    return ours == xml;
}

}  // namespace

TEST(ReaderSamples, SystemValuesMatchTheRenderedXmlInEverySample) {
    const auto files = AllSamples();
    ASSERT_FALSE(files.empty()) << "no samples under " << SamplesDir();
    std::size_t records = 0, failed = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        Bytes bytes = LoadFile(path);
        evtx::Error why;
        auto f = evtx::File::Open(bytes, &why);
        ASSERT_TRUE(f) << why.ToString();
        const auto& recs = f->Records();
        ASSERT_TRUE(std::is_sorted(recs.begin(), recs.end(),
                                   [](const auto& a, const auto& b) { return a.recordId < b.recordId; }));
        std::size_t fileFailures = 0;
        for (const evtx::RecordRef& r : recs) {
            ++records;
            const evtx::RecordRef* found = f->Find(r.recordId);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->recordId, r.recordId);
            std::string xml;
            evtx::SystemValues sys;
            const bool rendered = f->RenderXmlUtf8(r, xml, &why);
            const bool listed = f->ReadSystem(r, sys, &why);
            if (!rendered) {
                ++fileFailures;
                EXPECT_FALSE(why.message.empty());
                continue;
            }
            ASSERT_TRUE(listed) << why.ToString();
            EXPECT_EQ(xml.rfind("<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'>", 0), 0u);
            const std::size_t s0 = xml.find("<System>"), s1 = xml.find("</System>");
            ASSERT_NE(s0, std::string::npos);
            const std::string sysXml = xml.substr(s0, s1 - s0);
            for (int i = 0; i < evtx::kSystemPropertyCount; ++i) {
                const P p = P(i);
                const evtx::Value& v = sys[p];
                const auto text = XmlSystemText(sysXml, p);
                if (!text) {
                    // An empty string (a value whose first character is NUL) renders as an empty element.
                    EXPECT_TRUE(v.IsNull() || (v.type == evtx::ValueType::String && v.size == 0))
                        << "record " << r.recordId << " property " << i;
                    continue;
                }
                ASSERT_FALSE(v.IsNull()) << "record " << r.recordId << " property " << i << " xml " << *text;
                EXPECT_EQ(v.type, evtx::SystemPropertyType(p)) << "record " << r.recordId << " property " << i;
                EXPECT_TRUE(SameText(p, evtx::Utf16ToUtf8(v.Text()), *text))
                    << "record " << r.recordId << " property " << i << ": ours " << evtx::Utf16ToUtf8(v.Text())
                    << " xml " << *text;
            }
            std::vector<evtx::DataItem> items;
            EXPECT_TRUE(f->ReadEventData(r, items, &why)) << why.ToString();
        }
        // Only stale records of a snapshot copy fail: their nested
        // templates point at what their chunk held before it was reused.
        if (path.find("RdpCoreTS") == std::string::npos) EXPECT_EQ(fileFailures, 0u);
        failed += fileFailures;
    }
    EXPECT_GT(records, 20000u);
    EXPECT_LT(failed, 30u);
}

TEST(ReaderSamples, IndexOrderAndLookup) {
    Bytes bytes = LoadSample("format/security.evtx");
    auto f = evtx::File::Open(bytes, nullptr);
    ASSERT_TRUE(f);
    const evtx::FileHeader& h = f->Header();
    EXPECT_EQ(h.majorVersion, 3);
    EXPECT_TRUE(h.crcOk());
    EXPECT_TRUE(h.dirty());  // copied from a running system
    EXPECT_FALSE(h.full());
    // The file is preallocated: chunks past the header's count are empty.
    EXPECT_EQ(std::count_if(f->Chunks().begin(), f->Chunks().end(), [](const auto& c) { return c.used; }),
              h.chunkCount);
    EXPECT_TRUE(f->Problems().empty());
    const auto& recs = f->Records();
    ASSERT_EQ(recs.size(), 2261u);
    for (std::size_t i = 0; i < recs.size(); ++i) ASSERT_EQ(recs[i].recordId, i + 1);
    // Newest first is the same index walked backwards.
    EXPECT_EQ(recs.rbegin()->recordId, 2261u);
    EXPECT_EQ(f->LowerBound(0), 0u);
    EXPECT_EQ(f->LowerBound(2000), 1999u);
    EXPECT_EQ(f->LowerBound(99999), recs.size());
    EXPECT_EQ(f->Find(0), nullptr);
    EXPECT_EQ(f->Find(2262), nullptr);
    const evtx::RecordRef* r = f->Find(1500);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->recordId, 1500u);
    EXPECT_EQ(Get64(bytes, r->FileOffset() + 8), 1500u);
    std::size_t inChunks = 0;
    for (const auto& c : f->Chunks()) inChunks += c.recordCount;
    EXPECT_EQ(inChunks, recs.size());
}

TEST(ReaderSamples, ChunkHeadersAloneTellWhatOpenFinds) {
    // Every sample: each chunk's header read on its own agrees with what
    // Open found, and a chunk whose checksums hold holds the records its
    // header declares (so a count needs no index).
    for (const std::string& path : AllSamples()) {
        SCOPED_TRACE(path);
        Bytes bytes = LoadFile(path);
        auto f = evtx::File::Open(bytes, nullptr);
        ASSERT_TRUE(f);
        for (std::size_t i = 0; i < f->Chunks().size(); ++i) {
            const evtx::ChunkInfo& opened = f->Chunks()[i];
            if (ChunkOffset(i) + kChunk > bytes.size()) continue;  // cut short: Open pads it
            const auto chunk = std::span(bytes).subspan(ChunkOffset(i), kChunk);
            evtx::ChunkHeader alone;
            const bool isChunk = evtx::ParseChunkHeader(chunk, alone);
            ASSERT_EQ(isChunk, opened.used) << "chunk " << i;
            if (!isChunk) continue;
            const bool dataCrcOk = evtx::ChunkRecordsCrcHolds(chunk, alone);
            EXPECT_EQ(alone.firstRecordId, opened.firstRecordId);
            EXPECT_EQ(alone.lastRecordId, opened.lastRecordId);
            EXPECT_EQ(alone.freeSpaceOffset, opened.freeSpaceOffset);
            EXPECT_EQ(alone.headerCrcOk, opened.headerCrcOk);
            EXPECT_EQ(dataCrcOk, opened.dataCrcOk);
            if (alone.headerCrcOk && dataCrcOk)
                EXPECT_EQ(alone.lastRecordId - alone.firstRecordId + 1, opened.recordCount) << "chunk " << i;
        }
    }
    evtx::ChunkHeader none;
    EXPECT_FALSE(evtx::ParseChunkHeader(std::span<const std::uint8_t>(), none));
}

TEST(ReaderSamples, EventXmlAsEvtRenderWritesIt) {
    // Checked by hand against the layout Windows writes (Security 4624 of
    // this log): no declaration, no white space between elements, single
    // quotes, absent optional attributes left out, hex without padding,
    // seven time digits, lower-case GUIDs, empty template elements closed
    // as <X/> and empty values as <X></X>.
    Bytes bytes = LoadSample("format/security.evtx");
    auto f = evtx::File::Open(bytes, nullptr);
    std::string xml;
    ASSERT_TRUE(f->RenderXmlUtf8(*f->Find(2), xml, nullptr));
    EXPECT_EQ(xml,
              "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
              "<Provider Name='Microsoft-Windows-Security-Auditing' Guid='{54849625-5478-4994-a5ba-3e3b0328c30d}'/>"
              "<EventID>4624</EventID><Version>0</Version><Level>0</Level><Task>12544</Task><Opcode>0</Opcode>"
              "<Keywords>0x8020000000000000</Keywords><TimeCreated SystemTime='2016-07-08T18:12:51.6816408Z'/>"
              "<EventRecordID>2</EventRecordID><Correlation/><Execution ProcessID='456' ThreadID='460'/>"
              "<Channel>Security</Channel><Computer>37L4247F27-25</Computer><Security/></System><EventData>"
              "<Data Name='SubjectUserSid'>S-1-0-0</Data><Data Name='SubjectUserName'>-</Data>"
              "<Data Name='SubjectDomainName'>-</Data><Data Name='SubjectLogonId'>0x0</Data>"
              "<Data Name='TargetUserSid'>S-1-5-18</Data><Data Name='TargetUserName'>SYSTEM</Data>"
              "<Data Name='TargetDomainName'>NT AUTHORITY</Data><Data Name='TargetLogonId'>0x3e7</Data>"
              "<Data Name='LogonType'>0</Data><Data Name='LogonProcessName'>-</Data>"
              "<Data Name='AuthenticationPackageName'>-</Data><Data Name='WorkstationName'>-</Data>"
              "<Data Name='LogonGuid'>{00000000-0000-0000-0000-000000000000}</Data>"
              "<Data Name='TransmittedServices'>-</Data><Data Name='LmPackageName'>-</Data>"
              "<Data Name='KeyLength'>0</Data><Data Name='ProcessId'>0x4</Data><Data Name='ProcessName'></Data>"
              "<Data Name='IpAddress'>-</Data><Data Name='IpPort'>-</Data></EventData></Event>");
    std::vector<evtx::DataItem> items;
    ASSERT_TRUE(f->ReadEventData(*f->Find(2), items, nullptr));
    ASSERT_EQ(items.size(), 20u);
    EXPECT_TRUE(items[0].hasName);
    EXPECT_EQ(items[0].name, u"SubjectUserSid");
    EXPECT_EQ(items[0].value, u"S-1-0-0");
    EXPECT_EQ(items[17].value, u"");
}

TEST(ReaderSamples, ForwardedEventWithoutTemplate) {
    // Stored as plain binary XML (no template, no dependency ids); both
    // reference readers fail on it.  Windows renders the stored XML.
    Bytes bytes = LoadSample("format/MSExchange_Management_wec.evtx");
    auto f = evtx::File::Open(bytes, nullptr);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->Records().size(), 1u);
    evtx::SystemValues s;
    ASSERT_TRUE(f->ReadSystem(f->Records()[0], s, nullptr));
    EXPECT_EQ(s[P::ProviderName].Text(), u"MSExchange CmdletLogs");
    EXPECT_EQ(s[P::Qualifiers].u, 16384u);
    EXPECT_EQ(s[P::EventRecordId].u, 3229u);
    EXPECT_EQ(s[P::Computer].Text(), u"WEC.ave.local");
    std::vector<evtx::DataItem> items;
    ASSERT_TRUE(f->ReadEventData(f->Records()[0], items, nullptr));
    ASSERT_FALSE(items.empty());
    EXPECT_FALSE(items[0].hasName);
    EXPECT_EQ(items[0].value, u"Set-Mailbox");
}

// The Data items come three ways: compiled per template (EventDataReader),
// by replaying the template's recorded walk (ReadEventData), and by walking
// the record where neither applies; a reader may also leave the texts until
// they are asked for and show the template's names (ReadDeferred).  On every
// sample the ways agree.
TEST(ReaderSamples, DataItemsAgreeWhicheverWayTheyAreRead) {
    std::size_t records = 0;
    evtx::EventDataReader reader, deferred;
    for (const std::string& path : AllSamples()) {
        SCOPED_TRACE(path);
        Bytes bytes = LoadFile(path);
        evtx::Error why;
        auto f = evtx::File::Open(bytes, &why);
        ASSERT_TRUE(f) << why.ToString();
        for (const evtx::RecordRef& r : f->Records()) {
            std::vector<evtx::DataItem> items;
            const bool listed = f->ReadEventData(r, items, &why);
            ASSERT_EQ(reader.Read(*f, r, &why), listed) << "record " << r.recordId;
            std::vector<evtx::DataItem> read(reader.EventDataItems().begin(), reader.EventDataItems().end());
            read.insert(read.end(), reader.UserDataItems().begin(), reader.UserDataItems().end());
            ASSERT_EQ(read.size(), items.size()) << "record " << r.recordId;
            for (std::size_t i = 0; i < items.size(); ++i) {
                EXPECT_EQ(read[i].section, items[i].section) << "record " << r.recordId << " item " << i;
                EXPECT_EQ(read[i].hasName, items[i].hasName) << "record " << r.recordId << " item " << i;
                EXPECT_TRUE(read[i].name == items[i].name && read[i].element == items[i].element &&
                            read[i].value == items[i].value)
                    << "record " << r.recordId << " item " << i << ": " << evtx::Utf16ToUtf8(read[i].name) << "="
                    << evtx::Utf16ToUtf8(read[i].value) << " vs " << evtx::Utf16ToUtf8(items[i].name) << "="
                    << evtx::Utf16ToUtf8(items[i].value);
            }
            // Deferred texts, asked for last item first (each one alone).
            ASSERT_EQ(deferred.ReadDeferred(*f, r, &why), listed) << "record " << r.recordId;
            ASSERT_EQ(deferred.EventDataItems().size() + deferred.UserDataItems().size(), items.size());
            for (std::size_t i = items.size(); i-- > 0;) {
                const std::size_t events = deferred.EventDataItems().size();
                const evtx::DataItem& d =
                    i < events ? deferred.EventDataItems()[i] : deferred.UserDataItems()[i - events];
                // A text still to come is that of the value it comes from.
                if (const evtx::Value* pending = deferred.PendingValue(i))
                    EXPECT_EQ(pending->Text(), items[i].value) << "record " << r.recordId << " item " << i << " (pending)";
                EXPECT_TRUE(d.section == items[i].section && d.hasName == items[i].hasName &&
                            deferred.NameOf(i) == items[i].name && deferred.ElementOf(i) == items[i].element &&
                            deferred.ValueText(i) == items[i].value)
                    << "record " << r.recordId << " item " << i << " (deferred)";
                EXPECT_EQ(deferred.PendingValue(i), nullptr) << "record " << r.recordId << " item " << i;
            }
            ++records;
        }
    }
    EXPECT_GT(records, 20000u);
}

// Opening on several threads (a range of chunks each) gives the same file:
// chunks, records and problems, on clean and damaged samples alike.
TEST(ReaderSamples, OpeningOnSeveralThreadsGivesTheSameFile) {
    for (const std::string& path : AllSamples()) {
        SCOPED_TRACE(path);
        Bytes bytes = LoadFile(path);
        evtx::Error why;
        auto one = evtx::File::Open(bytes, &why);
        auto many = evtx::File::Open(bytes, &why, 3);
        ASSERT_TRUE(one && many);
        ASSERT_EQ(one->Chunks().size(), many->Chunks().size());
        for (std::size_t i = 0; i < one->Chunks().size(); ++i) {
            const auto &a = one->Chunks()[i], &b = many->Chunks()[i];
            EXPECT_TRUE(a.fileOffset == b.fileOffset && a.used == b.used && a.recordCount == b.recordCount &&
                        a.headerCrcOk == b.headerCrcOk && a.dataCrcOk == b.dataCrcOk)
                << "chunk " << i;
        }
        ASSERT_EQ(one->Records().size(), many->Records().size());
        for (std::size_t i = 0; i < one->Records().size(); ++i) {
            const auto &a = one->Records()[i], &b = many->Records()[i];
            ASSERT_TRUE(a.recordId == b.recordId && a.chunk == b.chunk && a.offset == b.offset && a.size == b.size)
                << "record " << i;
        }
        ASSERT_EQ(one->Problems().size(), many->Problems().size());
        for (std::size_t i = 0; i < one->Problems().size(); ++i)
            EXPECT_EQ(one->Problems()[i].ToString(), many->Problems()[i].ToString());
        std::string a, b;
        for (std::size_t i = 0; i < one->Records().size(); i += 7) {
            one->RenderXmlUtf8(one->Records()[i], a, nullptr);
            many->RenderXmlUtf8(many->Records()[i], b, nullptr);
        }
        EXPECT_EQ(a, b);
    }
}
