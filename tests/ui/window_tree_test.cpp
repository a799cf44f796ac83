// The channel tree of the real main window, built from channels registered
// in the prefix's registry and enumerated through the stand-in service.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "channels/channel_tree_view.h"
#include "tests/support/test_logs.h"
#include "tests/support/debug_capture.h"
#include "tests/ui/window_fixture.h"

namespace {

// Registers a channel the way the Event Log service keeps it; a null
// publisher leaves the value out.
void RegisterChannel(const std::wstring& name, const wchar_t* publisher, int type) {
    testsupport::ChannelRegistration how;
    if (publisher) how.owningPublisher = publisher;
    how.type = type;
    ASSERT_EQ(testsupport::RegisterChannel(name, how), ERROR_SUCCESS) << "cannot register " << std::string(name.begin(), name.end());
}

// A channel known by its log file alone.
void WriteLogOf(const std::wstring& channel, size_t events) {
    ASSERT_EQ(testsupport::WriteVariedLog(channel, events), "");
}

// Classic logs that the prefix may carry would show up as channels too.
void RemoveClassicLogs() {
    for (const wchar_t* name : {L"Application", L"System", L"Security", L"Setup"})
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\") + name).c_str());
}

std::string Narrow(const std::wstring& s) {
    std::string out;
    for (wchar_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// The tree view's items as "name#image[children...]", depth first in view order.
std::string Items(HWND tree, HTREEITEM item) {
    std::string out;
    for (; item; item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
        wchar_t text[256] = L"";
        TVITEMW tv{};
        tv.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        tv.hItem = item;
        tv.pszText = text;
        tv.cchTextMax = 256;
        SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
        if (!out.empty()) out += ",";
        out += Narrow(text) + "#" + std::to_string(tv.iImage);
        if (tv.iImage != tv.iSelectedImage) out += "/" + std::to_string(tv.iSelectedImage);
        auto child = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
        if (child) out += "[" + Items(tree, child) + "]";
    }
    return out;
}

std::string TreeItems(HWND tree) {
    return Items(tree, reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)));
}

class TreeWindowTest : public windowtest::MainWindowTest {
protected:
    bool WaitForTree() {
        return testsupport::PumpUntil([] { return capture_->Contains("Got BuildChannlesTree completion"); }, 30000);
    }
    void SetUp() override {
        RemoveClassicLogs();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Channels");
        std::error_code ignored;
        for (const auto& file : std::filesystem::directory_iterator(testsupport::LogFolder(), ignored))
            std::filesystem::remove(file.path(), ignored);
        capture_ = std::make_unique<testsupport::DebugCapture>();
    }
    void TearDown() override {
        windowtest::MainWindowTest::TearDown();
        capture_.reset();
    }
    static inline std::unique_ptr<testsupport::DebugCapture> capture_;
};

TEST(ImageIndexForFlags, EightKindsAndNothingElse) {
    EXPECT_EQ(ImageIndexForFlags(0x101), 0);
    EXPECT_EQ(ImageIndexForFlags(0x201), 1);
    EXPECT_EQ(ImageIndexForFlags(0x041), 2);
    EXPECT_EQ(ImageIndexForFlags(0x081), 3);
    EXPECT_EQ(ImageIndexForFlags(0x022), 4);
    EXPECT_EQ(ImageIndexForFlags(0x006), 5);
    EXPECT_EQ(ImageIndexForFlags(0x012), 6);
    EXPECT_EQ(ImageIndexForFlags(0x00A), 7);
    EXPECT_EQ(ImageIndexForFlags(0x00E), -1);
    EXPECT_EQ(ImageIndexForFlags(0x001), -1);
    EXPECT_EQ(ImageIndexForFlags(0), -1);
}

TEST_F(TreeWindowTest, NoChannelsGiveTheRootAndTheTwoFolders) {
    ASSERT_TRUE(Create());
    ASSERT_TRUE(WaitForTree());
    EXPECT_TRUE(capture_->Contains("EventWrapper::BuildChannlesTree completed."));
    const auto count = capture_->Matching("] => 3\n");
    EXPECT_EQ(count.size(), 1u);
    EXPECT_EQ(TreeItems(mainState->treeView),
              "Event Viewer (Local)#0[Applications and Service Logs#3,Windows Logs#2]");
    // Nothing is expanded or selected by the program.
    EXPECT_EQ(SendMessageW(mainState->treeView, TVM_GETNEXTITEM, TVGN_CARET, 0), 0);
    EXPECT_EQ(SendMessageW(mainState->treeView, TVM_GETCOUNT, 0, 0), 3);
}

TEST_F(TreeWindowTest, ChannelsAreFiledUnderFoldersAndSortedByCodeUnit) {
    // Classic logs without publisher: straight under "Windows Logs".
    // (Two of them by their log files only, as on a real machine.)
    WriteLogOf(L"System", 5);
    WriteLogOf(L"Application", 5);
    RegisterChannel(L"Setup", nullptr, 0);
    RegisterChannel(L"Security", nullptr, 0);
    RegisterChannel(L"ForwardedEvents", nullptr, 1);  // the service's name for "Forwarded Events"
    // Other names without publisher: under "Applications and Service Logs".
    RegisterChannel(L"Acme Tools", nullptr, 0);
    // Two publishers sharing their first two parts share those folders.
    RegisterChannel(L"Acme-Tools-Backup-Agent/Operational", L"Acme-Tools-Backup-Agent", 1);
    RegisterChannel(L"Acme-Tools-Sync/Admin", L"Acme-Tools-Sync", 0);
    RegisterChannel(L"Acme-Tools-Sync/Debug", L"Acme-Tools-Sync", 3);
    // A publisher whose first part is a classic log name files under "Windows Logs".
    RegisterChannel(L"Security-Acme/Operational", L"Security-Acme", 1);
    // A channel of a type outside 0..3 is refused; its siblings stay.
    RegisterChannel(L"Order/Broken", L"Order", 7);
    // Sorting is by UTF-16 code unit: upper case first, shorter prefix first.
    RegisterChannel(L"Order/Zeta", L"Order", 2);
    RegisterChannel(L"Order/alpha", L"Order", 1);
    RegisterChannel(L"Order/Log2", L"Order", 1);
    RegisterChannel(L"Order/Log 2", L"Order", 1);
    RegisterChannel(L"Order/Log", L"Order", 0);

    ASSERT_TRUE(Create());
    ASSERT_TRUE(WaitForTree());
    EXPECT_EQ(TreeItems(mainState->treeView),
              "Event Viewer (Local)#0["
              "Applications and Service Logs#3["
              "Acme#1[Tools#1[Backup-Agent#1[Operational#7],Sync#1[Admin#5,Debug#4]]],"
              "Acme Tools#5,"
              "Order#1[Log#5,Log 2#7,Log2#7,Zeta#6,alpha#7]],"
              "Windows Logs#2["
              "Application#5,ForwardedEvents#7,Security#5,Security#1[Acme#1[Operational#7]],Setup#5,System#5]]");

    EXPECT_EQ(capture_->Matching("Validation failed").size(), 1u);
    EXPECT_TRUE(capture_->Contains("Validation failed Broken: Node Flags: missing channel type\n"));
    // Every node is a vertex, the refused channel included: 3 fixed nodes,
    // 7 folders and 16 channels.
    EXPECT_EQ(capture_->Matching("] => 26\n").size(), 1u);
    EXPECT_EQ(apiContext->tree->VertexCount(), 26u);
    EXPECT_EQ(SendMessageW(mainState->treeView, TVM_GETCOUNT, 0, 0), 25);
}

TEST_F(TreeWindowTest, DisplayNamesComeFromThePathAfterThePublisher) {
    RegisterChannel(L"Foo", L"Foo", 0);                // whole path: no "/" or "-" in it
    RegisterChannel(L"Foo-Bar", L"Foo-Bar", 1);        // after the last "-"
    RegisterChannel(L"Other/Admin", L"Foo", 0);        // the path does not begin with the publisher
    RegisterChannel(L"Foo-Bar-Baz", L"Foo", 2);        // after the last "-"
    RegisterChannel(L"Foo/", L"Foo", 3);               // nothing after the "/"
    RegisterChannel(L"A--B/Log", L"A--B", 0);          // an empty middle part is a folder too
    RegisterChannel(L"P-Q-R-S/Log", L"P-Q-R-S", 0);    // the third part keeps further "-"
    ASSERT_TRUE(Create());
    ASSERT_TRUE(WaitForTree());
    EXPECT_EQ(TreeItems(mainState->treeView),
              "Event Viewer (Local)#0[Applications and Service Logs#3["
              "A#1[#1[B#1[Log#5]]],"
              "Foo#1[#4,Bar#1[Bar#7],Baz#6,Foo#5,Other/Admin#5],"
              "P#1[Q#1[R-S#1[Log#5]]]],"
              "Windows Logs#2]");
}

TEST_F(TreeWindowTest, ClassicNamesMatchOnlyInTheirExactCase) {
    // Channel names ignore case in the service (and registry keys do), so
    // these two are the only channels of their names here.
    WriteLogOf(L"application", 1);
    RegisterChannel(L"SYSTEM", nullptr, 0);
    ASSERT_TRUE(Create());
    ASSERT_TRUE(WaitForTree());
    EXPECT_EQ(TreeItems(mainState->treeView),
              "Event Viewer (Local)#0[Applications and Service Logs#3[SYSTEM#5,application#5],Windows Logs#2]");
}

TEST_F(TreeWindowTest, ItemsCarryTheirVertexDescriptor) {
    RegisterChannel(L"Acme-Tools-Sync/Admin", L"Acme-Tools-Sync", 0);
    ASSERT_TRUE(Create());
    ASSERT_TRUE(WaitForTree());
    HWND tree = mainState->treeView;
    // Walk every item and check its parameter names the node it shows.
    std::vector<HTREEITEM> pending{reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0))};
    size_t seen = 0;
    while (!pending.empty()) {
        HTREEITEM item = pending.back();
        pending.pop_back();
        if (!item) continue;
        wchar_t text[256] = L"";
        TVITEMW tv{};
        tv.mask = TVIF_TEXT | TVIF_PARAM;
        tv.hItem = item;
        tv.pszText = text;
        tv.cchTextMax = 256;
        ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv)));
        EXPECT_EQ(apiContext->tree->GetNode(static_cast<VertexDescriptor>(tv.lParam))->displayName, text);
        ++seen;
        pending.push_back(reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item))));
        pending.push_back(reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item))));
    }
    EXPECT_EQ(seen, 7u);  // root, two folders, Acme, Tools, Sync, Admin
}

}  // namespace
