// Damaged logs through the DLL: EvtRender(EvtRenderEventXml) always hands
// out well-formed XML whose EventRecordID agrees with the rendered system
// value, and a damaged SID is EvtVarTypeNull, never EvtVarTypeSid.
// Fixtures: shared samples copied with damaged string tables, and a real
// event's SID with its revision changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "evtx/file.h"
#include "tests/standin/fixtures.h"
#include "tests/support/damaged_names.h"
#include "tests/support/test_logs.h"
#include "tests/support/xml_wellformed.h"

using namespace standin_test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that can't be opened gives an empty vector, since an iterator over a failed stream
// already equals the end iterator; the SID test asserts against that.
Bytes Load(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps 0x0A bytes from gaining a carriage return, and truncation leaves no tail of a
// longer previous mutant at the same path. The stream closes on return, so the bytes are written
// out before a query opens the file.
void Save(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Renders in two calls: the first passes no buffer and must fail with ERROR_INSUFFICIENT_BUFFER,
// which leaves the needed size in used. On failure the text is empty and *error holds the code, so
// callers check *error before they judge the text.
std::wstring Xml(EVT_HANDLE ev, DWORD* error) {
    DWORD used = 0, count = 0;
    *error = 0;
    if (EvtRender(nullptr, ev, EvtRenderEventXml, 0, nullptr, &used, &count) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        *error = GetLastError();
        return {};
    }
    // used counts bytes, not characters. The extra element stays zero, so the text is terminated
    // even if the render fills everything it was offered: 10 bytes give 5 + 1 elements.
    std::vector<wchar_t> buf(used / sizeof(wchar_t) + 1);
    if (!EvtRender(nullptr, ev, EvtRenderEventXml, used, buf.data(), &used, &count)) {
        *error = GetLastError();
        return {};
    }
    return buf.data();
}

// The system values of an event; Type of EvtSystemEventRecordId etc.
std::vector<std::uint8_t> SystemValues(EVT_HANDLE ctx, EVT_HANDLE ev) {
    // The context decides the layout: a system context gives an array of EVT_VARIANT indexed by
    // the EvtSystem constants, a value context one entry per path in the order of the paths.
    std::vector<std::uint8_t> buf(8192);
    DWORD used = 0, count = 0;
    // A failed render becomes an empty vector, which callers must rule out before they index into
    // it.
    if (!EvtRender(ctx, ev, EvtRenderEventValues, DWORD(buf.size()), buf.data(), &used, &count)) buf.clear();
    return buf;
}

}  // namespace

// Every shared sample with a damaged string table: each event's XML parses
// and its EventRecordID is the rendered system value (or there is none and
// the XML shows no number).
TEST(XmlWellFormed, DamagedStringTablesRenderXmlThroughTheDll) {
    // The fixed seed gives the same damage on every run, so a reported problem can be reproduced.
    std::mt19937 rng(29);
    std::vector<fs::path> samples;
    for (const auto& e : fs::recursive_directory_iterator(testsupport::SamplesFolder()))
        if (e.path().extension() == ".evtx") samples.push_back(e.path());
    // Directory order is unspecified and each sample draws from the shared generator, so without
    // the sort the same seed would damage other characters.
    std::sort(samples.begin(), samples.end());
    ASSERT_GT(samples.size(), 50u);
    const fs::path mutant = fs::path(testsupport::LogFolder()) / "damaged-names.evtx";
    EvtHandle ctx(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
    std::size_t mutants = 0, events = 0, malformed = 0, failed = 0, disagree = 0;
    std::string firstProblem;
    for (const fs::path& sample : samples) {
        Bytes file = Load(sample);
        // A sample with no string table to damage is left out of the mutants count, as it would
        // test nothing.
        if (!damagednames::DamageNames(file, rng)) continue;
        Save(mutant, file);
        ++mutants;
        EvtHandle q(EvtQuery(nullptr, mutant.wstring().c_str(), L"*", EvtQueryFilePath));
        if (!q) continue;
        for (;;) {
            std::vector<EvtHandle> batch;
            // Any nonzero result ends this mutant, be it the end of the events or an error; the
            // lower bound on events below notices if too many are lost this way.
            if (NextEvents(q.get(), 256, batch) != 0) break;
            for (auto& ev : batch) {
                ++events;
                DWORD error = 0;
                const std::wstring xml = Xml(ev.get(), &error);
                if (error) {
                    // A refused render is counted and printed but not held against the reader: the
                    // rule tested is about XML that is handed out.
                    ++failed;
                    continue;
                }
                std::string why;
                if (!xmlcheck::WellFormed(xml, &why)) {
                    // The post-increment is zero just for the first malformed event, so the
                    // message names that one and later ones don't overwrite it.
                    if (!malformed++) firstProblem = sample.filename().string() + ": " + why;
                    continue;
                }
                const auto sys = SystemValues(ctx.get(), ev.get());
                if (sys.empty()) continue;
                const EVT_VARIANT& id = reinterpret_cast<const EVT_VARIANT*>(sys.data())[EvtSystemEventRecordId];
                const std::size_t at = xml.find(L"<EventRecordID>");
                std::wstring shown;
                // 15 is the length of the start tag, so for <EventRecordID>42</EventRecordID> the
                // text runs from just after the tag to the next '<' and is "42". If damage renamed
                // the element, shown stays empty and doesn't count as a number.
                if (at != std::wstring::npos) shown = xml.substr(at + 15, xml.find(L'<', at + 15) - at - 15);
                // A UInt64's text: digits, no leading zero, at most 2^64 - 1.
                const bool number = !shown.empty() && shown.find_first_not_of(L"0123456789") == std::wstring::npos &&
                                    (shown.size() == 1 || shown[0] != L'0') &&
                                    (shown.size() < 20 || (shown.size() == 20 && shown <= L"18446744073709551615"));
                // A null id must go with text that is no number, and any other id must be a UInt64
                // whose decimal text is identical. So null with "" agrees, null with "42"
                // disagrees, and 42 agrees with "42" alone. The 20-digit limit can be compared as
                // text because strings of equal length sort as their numbers do.
                if (id.Type == EvtVarTypeNull ? number
                                              : (id.Type != EvtVarTypeUInt64 || shown != std::to_wstring(id.UInt64Val)))
                    ++disagree;
            }
        }
    }
    std::printf("%zu mutants, %zu events: %zu malformed, %zu not rendered, %zu EventRecordID disagreements\n",
                mutants, events, malformed, failed, disagree);
    // These two floors keep the zero counts below from passing just because little was damaged or
    // read.
    EXPECT_GT(mutants, 50u);
    EXPECT_GT(events, 10000u);
    EXPECT_EQ(malformed, 0u) << firstProblem;
    EXPECT_EQ(disagree, 0u);
}

// A real event's UserID SID with its revision changed to 2 (IsValidSid
// rejects it): no EvtVarTypeSid anywhere, in the system values, through a
// value path, or in the XML.
TEST(XmlWellFormed, ADamagedSidIsNullThroughTheDll) {
    Bytes file = Load(fs::path(testsupport::SamplesFolder()) / "format" / "system.evtx");
    ASSERT_FALSE(file.empty());
    const Bytes localSystem = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};  // S-1-5-18
    auto f = evtx::File::Open(file, nullptr);
    ASSERT_TRUE(f);
    std::uint64_t id = 0;
    for (const auto& r : f->Records()) {
        evtx::SystemValues sys;
        // Looks for the first record whose parsed UserID is the account the byte pattern stands
        // for; records that can't be read are passed over.
        if (!f->ReadSystem(r, sys, nullptr) || sys[evtx::SystemProperty::UserID].Text() != u"S-1-5-18") continue;
        // The search is confined to this record's bytes, so the change can't land in another
        // record.
        auto begin = file.begin() + std::ptrdiff_t(r.FileOffset()), end = begin + r.size;
        auto it = std::search(begin, end, localSystem.begin(), localSystem.end());
        if (it == end) continue;
        *it = 2;
        // Must follow the byte change: it recomputes the chunk's checksums over the altered bytes,
        // so the event is tested for its SID and not for a checksum mismatch.
        damagednames::SealChunk(file, r.chunk);
        evtx::SystemValues rid;
        id = f->ReadSystem(r, rid, nullptr) ? rid[evtx::SystemProperty::EventRecordId].u : 0;
        break;
    }
    // Zero means that no record matched or that the id could not be read; either way the query
    // below would have no event to select.
    ASSERT_NE(id, 0u);
    const fs::path mutant = fs::path(testsupport::LogFolder()) / "damaged-sid.evtx";
    Save(mutant, file);
    // Narrows the log to the altered event; an id of 7 gives *[System[EventRecordID=7]].
    const std::wstring query = L"*[System[EventRecordID=" + std::to_wstring(id) + L"]]";
    EvtHandle q(EvtQuery(nullptr, mutant.wstring().c_str(), query.c_str(), EvtQueryFilePath));
    ASSERT_TRUE(q);
    std::vector<EvtHandle> events;
    ASSERT_EQ(NextEvents(q.get(), 1, events), DWORD(0));
    ASSERT_EQ(events.size(), 1u);
    EvtHandle sysCtx(EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
    const auto sys = SystemValues(sysCtx.get(), events[0].get());
    ASSERT_FALSE(sys.empty());
    EXPECT_EQ(reinterpret_cast<const EVT_VARIANT*>(sys.data())[EvtSystemUserID].Type, DWORD(EvtVarTypeNull));
    // With a single path the rendered array has one entry, hence index 0 below.
    LPCWSTR paths[] = {L"Event/System/Security/@UserID"};
    EvtHandle pathCtx(EvtCreateRenderContext(1, paths, EvtRenderContextValues));
    const auto byPath = SystemValues(pathCtx.get(), events[0].get());
    ASSERT_FALSE(byPath.empty());
    EXPECT_EQ(reinterpret_cast<const EVT_VARIANT*>(byPath.data())[0].Type, DWORD(EvtVarTypeNull));
    DWORD error = 0;
    const std::wstring xml = Xml(events[0].get(), &error);
    // Checked first because a failed render returns empty text, in which the search for UserID=
    // would find nothing and pass.
    ASSERT_EQ(error, DWORD(0));
    // The attribute has to be absent altogether; an empty UserID="" would fail here.
    EXPECT_EQ(xml.find(L"UserID="), std::wstring::npos);
    EXPECT_TRUE(xmlcheck::WellFormed(xml));
}

// EvtFormatMessage(EvtFormatMessageXml) adds RenderingInfo with the message
// built from the event's data: a control character in an insert is U+FFFD
// there as in the event's own XML, so the XML parses.
TEST(XmlWellFormed, FormattedMessageXmlParsesWhenInsertsHoldControls) {
    RegisterSource(L"Application", L"Test Service", TestMessagesDll(), TestMessagesDll());
    // A hex escape swallows every hex digit after it; here the S and the n end the escapes, so
    // each insert holds exactly one control character.
    auto e = Event(L"Format-Controls", L"Test Service", 1000, Utc(2024, 3, 1), 4,
                   {{L"", std::wstring(L"Print\x01Spooler")}, {L"", L"run\x1bning"}});
    e.qualifiers = 16384;
    WriteLog(L"Format-Controls", {e});
    EvtHandle q(EvtQuery(nullptr, L"Format-Controls", L"*", EvtQueryChannelPath));
    ASSERT_TRUE(q);
    std::vector<EvtHandle> events;
    ASSERT_EQ(NextEvents(q.get(), 1, events), DWORD(0));
    ASSERT_EQ(events.size(), 1u);
    EvtHandle meta(EvtOpenPublisherMetadata(nullptr, L"Test Service", nullptr, 0, 0));
    ASSERT_TRUE(meta);
    // EvtFormatMessage takes its buffer size in characters, unlike EvtRender, which takes bytes,
    // so the element count is passed as it is.
    std::vector<wchar_t> buf(1 << 16);
    DWORD used = 0;
    ASSERT_TRUE(EvtFormatMessage(meta.get(), events[0].get(), 0, 0, nullptr, EvtFormatMessageXml, DWORD(buf.size()),
                                 buf.data(), &used));
    const std::wstring xml(buf.data());
    // Each control character becomes one U+FFFD in place, with the text around it intact. XML 1.0
    // allows U+FFFD but not U+0001 or U+001B, even as character references.
    EXPECT_NE(xml.find(L"<Message>The Print\uFFFDSpooler service entered the run\uFFFDning state."), std::wstring::npos)
        << std::string(xml.begin(), xml.end());
    std::string why;
    EXPECT_TRUE(xmlcheck::WellFormed(xml, &why)) << why;
}
