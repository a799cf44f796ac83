#include "channels/channel_enumeration.h"

#include <gtest/gtest.h>

#include "channels/event_node.h"
#include "foundation/handles.h"
#include "tests/support/test_logs.h"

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

// Channels registered the way the Event Log service keeps them, read back
// through the stand-in's configuration calls.
void Register(const std::wstring& name, const std::wstring* publisher, int type) {
    testsupport::ChannelRegistration how;
    if (publisher) how.owningPublisher = *publisher;
    how.type = type;
    ASSERT_EQ(testsupport::RegisterChannel(name, how), ERROR_SUCCESS);
}

TEST(ReadChannelConfig, ReadsPublisherAndTypeGrowingTheBufferWhenNeeded) {
    const std::wstring shortName = L"Acme-Tools";
    // Longer than the first 256-byte buffer holds: the size protocol must retry.
    const std::wstring longName = L"Acme-" + std::wstring(300, L'x');
    Register(L"Acme-Tools/Operational", &shortName, 1);
    Register(L"Long/Debug", &longName, 3);
    Register(L"Plain", nullptr, 0);
    const struct {
        const wchar_t* channel;
        std::wstring publisher;
        uint32_t type;
    } cases[] = {
        {L"Acme-Tools/Operational", shortName, 1},
        {L"Long/Debug", longName, 3},
        {L"Plain", L"", 0},
    };
    for (const auto& c : cases) {
        EvtHandle config(EvtOpenChannelConfig(nullptr, c.channel, 0));
        ASSERT_TRUE(config) << GetLastError();
        std::wstring publisher = L"";
        uint32_t type = 0xDEAD;
        EXPECT_EQ(ReadChannelConfig(config.get(), publisher, type), 0u);
        EXPECT_EQ(publisher, c.publisher);
        EXPECT_EQ(type, c.type);
    }
}

TEST(ReadChannelConfig, InvalidHandleFailsWithoutTouchingTheOutputs) {
    std::wstring publisher = L"keep";
    uint32_t type = 77;
    EXPECT_NE(ReadChannelConfig(nullptr, publisher, type), 0u);
    EXPECT_EQ(publisher, L"keep");
    EXPECT_EQ(type, 77u);
}

}  // namespace
