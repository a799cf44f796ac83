#include "channels/channel_enumeration.h"

#include <gtest/gtest.h>

#include "channels/event_node.h"

namespace {

TEST(SplitPublisherName, CutsAtTheFirstTwoDashesOnly) {
    const struct {
        const wchar_t* publisher;
        std::vector<std::wstring> parts;
    } cases[] = {
        {L"Foo", {L"Foo"}},
        {L"Foo-Bar", {L"Foo", L"Bar"}},
        {L"A-B-C-D", {L"A", L"B", L"C-D"}},
        {L"Microsoft-Windows-Kernel-General", {L"Microsoft", L"Windows", L"Kernel-General"}},
        {L"A--B", {L"A", L"", L"B"}},
        {L"A-B-", {L"A", L"B"}},
        {L"-A", {L"", L"A"}},
        {L"--", {L"", L""}},
        {L"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> parts{L"stale"};
        EXPECT_EQ(SplitPublisherName(c.publisher, parts), c.parts.size()) << c.publisher;
        EXPECT_EQ(parts, c.parts) << c.publisher;
    }
}

TEST(ChannelFlagsForType, FourTypesAndARefusedRest) {
    EXPECT_EQ(ChannelFlagsForType(0), 0x006u);
    EXPECT_EQ(ChannelFlagsForType(1), 0x00Au);
    EXPECT_EQ(ChannelFlagsForType(2), 0x012u);
    EXPECT_EQ(ChannelFlagsForType(3), 0x022u);
    EXPECT_EQ(ChannelFlagsForType(4), 0x002u);
    EXPECT_EQ(ChannelFlagsForType(0xFFFFFFFF), 0x002u);
}

}  // namespace
