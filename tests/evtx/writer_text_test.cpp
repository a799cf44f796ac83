// Text forms the writer accepts: GUIDs, ISO times, channel file names, and
// the UTF-8 event form.
#include <gtest/gtest.h>

#include <cstring>

#include "evtx/writer.h"

namespace {

TEST(WriterText, GuidsParseToFileByteOrder) {
    auto g = evtx::ParseGuid("{54849625-5478-4994-A5BA-3e3b0328c30d}");
    ASSERT_TRUE(g);
    const std::uint8_t want[16] = {0x25, 0x96, 0x84, 0x54, 0x78, 0x54, 0x94, 0x49,
                                   0xa5, 0xba, 0x3e, 0x3b, 0x03, 0x28, 0xc3, 0x0d};
    EXPECT_EQ(0, std::memcmp(g->data(), want, 16));
    EXPECT_EQ(evtx::ParseGuid(u"54849625-5478-4994-a5ba-3e3b0328c30d"), g);
    for (const char* bad : {"", "{}", "54849625-5478-4994-a5ba-3e3b0328c30", "{54849625-5478-4994-a5ba-3e3b0328c30dd}",
                            "54849625x5478-4994-a5ba-3e3b0328c30d", "{54849625-5478-4994-a5ba-3e3b0328c3g0}"})
        EXPECT_FALSE(evtx::ParseGuid(bad)) << bad;
}

TEST(WriterText, IsoTimesBecomeFileTimes) {
    struct { const char* text; std::uint64_t ft; } cases[] = {
        {"1601-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00Z", 116444736000000000ull},
        {"2016-07-08T18:12:51.6816410Z", 131124751716816410ull},
        {"2016-07-08T18:12:51.68Z", 131124751716800000ull},
        {"2016-07-08T18:12:51.681641099Z", 131124751716816410ull},  // digits past 100 ns are dropped
        {"2024-02-29T23:59:59Z", 133537247990000000ull},
    };
    for (const auto& c : cases) {
        auto t = evtx::ParseIsoTime(c.text);
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(*t, c.ft) << c.text;
    }
    for (const char* bad : {"", "2016-07-08", "2016-07-08T18:12:51", "2023-02-29T00:00:00Z", "2016-13-01T00:00:00Z",
                            "2016-07-08T24:00:00Z", "2016-07-08T18:12:51.Z", "1600-12-31T23:59:59Z"})
        EXPECT_FALSE(evtx::ParseIsoTime(bad)) << bad;
}

TEST(WriterText, ChannelFileNamesUsePercentFour) {
    EXPECT_EQ(evtx::ChannelFileName(std::string("Microsoft-Windows-Sysmon/Operational")),
              "Microsoft-Windows-Sysmon%4Operational.evtx");
    EXPECT_EQ(evtx::ChannelFileName(std::u16string(u"Windows PowerShell")), u"Windows PowerShell.evtx");
    EXPECT_EQ(evtx::ChannelFileName(std::string("A/B/C")), "A%4B%4C.evtx");
}

TEST(WriterText, Utf8EventsConvertAndRejectBadIds) {
    evtx::EventToWriteUtf8 in;
    in.providerName = "Caf\xc3\xa9";
    in.providerGuid = "{54849625-5478-4994-a5ba-3e3b0328c30d}";
    in.userSid = "S-1-5-18";
    in.data = {{"Name", "v\xc3\xa9"}, {"", "x"}};
    evtx::EventToWrite out;
    std::string why;
    ASSERT_TRUE(evtx::ToEvent(in, out, &why)) << why;
    EXPECT_EQ(out.providerName, u"Caf\u00e9");
    EXPECT_TRUE(out.providerGuid);
    ASSERT_EQ(out.data.size(), 2u);
    EXPECT_EQ(out.data[0].value, u"v\u00e9");
    EXPECT_TRUE(out.data[1].name.empty());
    in.userSid = "S-1-5";   // no sub-authority is still a SID (S-1-5 is NT Authority)
    EXPECT_TRUE(evtx::ToEvent(in, out, &why)) << why;
    for (const char* sid : {"S-1", "X-1-5-18", "S-2-5-18", "S-1-5-18-", "S-1-5-99999999999"}) {
        in.userSid = sid;
        EXPECT_FALSE(evtx::ToEvent(in, out, &why)) << sid;
    }
    in.userSid.clear();
    in.providerGuid = "not-a-guid";
    EXPECT_FALSE(evtx::ToEvent(in, out, &why));
}

}  // namespace
