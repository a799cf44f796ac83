// The stand-in's handle table and its lock, natively, from many threads
// (run under ThreadSanitizer too, see CMakeLists.txt): parents closed while
// other threads add children to them, look them up and close them.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "standin/objects/handle_table.h"
#include "standin/objects/short_lock.h"

using namespace standin;

namespace {

class Thing : public Object {
public:
    static constexpr Kind kKind = Kind::Event;
    explicit Thing(std::atomic<int>& live, Kind k = kKind) : Object(k), live_(live) { ++live_; }
    ~Thing() override { --live_; }
    void OnClose() override { closed = true; }
    std::atomic<bool> closed{false};

private:
    std::atomic<int>& live_;
};

TEST(ShortLockTest, CountsUnderTheLock) {
    ShortLock lock;
    std::uint64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200000; ++i) {
                ShortLockGuard g(lock);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8u * 200000u);
}

// Threads add batches of children to shared parents while others close the
// parents: a batch goes in whole or not at all, and once a parent's close
// returned, none of its children is open.
TEST(HandleTableTest, ChildrenOfAClosedParentAreNeverOpen) {
    HandleTable table;
    std::atomic<int> live{0};
    constexpr int kParents = 8;
    constexpr int kRounds = 400;
    for (int round = 0; round < kRounds / 40; ++round) {
        std::vector<HANDLE> parents;
        for (int p = 0; p < kParents; ++p) parents.push_back(table.Add(std::make_shared<Thing>(live, Kind::Query)));
        std::atomic<bool> go{false};
        std::vector<std::vector<HANDLE>> added(4);
        std::vector<std::thread> adders;
        for (int a = 0; a < 4; ++a) {
            adders.emplace_back([&, a] {
                std::mt19937 rng{unsigned(a)};
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 200; ++i) {
                    std::vector<std::shared_ptr<Object>> batch;
                    for (int k = 0; k < 1 + int(rng() % 40); ++k) batch.push_back(std::make_shared<Thing>(live));
                    std::vector<HANDLE> out(batch.size());
                    HANDLE parent = parents[rng() % kParents];
                    if (table.AddMany(batch, parent, out.data()))
                        added[std::size_t(a)].insert(added[std::size_t(a)].end(), out.begin(), out.end());
                    // Lookups and closes of children meanwhile.
                    if (!added[std::size_t(a)].empty()) {
                        HANDLE h = added[std::size_t(a)][rng() % added[std::size_t(a)].size()];
                        if (auto o = table.GetAs<Thing>(h)) EXPECT_EQ(o->kind(), Kind::Event);
                        if (rng() % 4 == 0) table.Close(h);
                    }
                }
            });
        }
        go = true;
        std::thread closer([&] {
            for (int p = 0; p < kParents; ++p) {
                std::this_thread::yield();
                EXPECT_TRUE(table.Close(parents[std::size_t(p)]));
            }
        });
        closer.join();
        for (auto& t : adders) t.join();
        // Every parent is closed now, so every child is.
        for (auto& list : added)
            for (HANDLE h : list) EXPECT_FALSE(table.GetAny(h));
        EXPECT_EQ(table.OpenCount(), 0u);
        EXPECT_EQ(live.load(), 0);
    }
}

// A closed handle never opens again, also after the table gave its pages
// back (nothing open) and took new ones.
TEST(HandleTableTest, ClosedHandlesStayClosedAcrossPages) {
    HandleTable table;
    std::atomic<int> live{0};
    std::vector<HANDLE> old;
    for (int i = 0; i < 3 * int(HandleTable::kPageSlots); ++i) old.push_back(table.Add(std::make_shared<Thing>(live)));
    for (HANDLE h : old) EXPECT_TRUE(table.Close(h));
    EXPECT_EQ(table.OpenCount(), 0u);
    std::vector<HANDLE> fresh;
    for (int i = 0; i < 3 * int(HandleTable::kPageSlots); ++i) fresh.push_back(table.Add(std::make_shared<Thing>(live)));
    for (HANDLE h : old) EXPECT_FALSE(table.GetAny(h));
    for (HANDLE h : old) EXPECT_FALSE(table.Close(h));
    for (HANDLE h : fresh) EXPECT_TRUE(table.GetAny(h));
    for (HANDLE h : fresh) EXPECT_TRUE(table.Close(h));
    EXPECT_EQ(live.load(), 0);
}

// A parent's close calls OnClose of the parent and of every child, and a
// handle of another kind is refused.
TEST(HandleTableTest, CloseTellsEveryObjectAndKindsAreChecked) {
    HandleTable table;
    std::atomic<int> live{0};
    auto parent = std::make_shared<Thing>(live, Kind::Query);
    HANDLE p = table.Add(parent);
    std::vector<std::shared_ptr<Object>> kids;
    std::vector<std::shared_ptr<Thing>> seen;
    for (int i = 0; i < 300; ++i) {
        auto t = std::make_shared<Thing>(live);
        seen.push_back(t);
        kids.push_back(t);
    }
    std::vector<HANDLE> out(kids.size());
    ASSERT_TRUE(table.AddMany(kids, p, out.data()));
    EXPECT_FALSE(table.GetAs<Thing>(p));  // a Query handle is not an Event
    EXPECT_TRUE(table.Get(p, Kind::Query));
    EXPECT_TRUE(table.Close(p));
    EXPECT_TRUE(parent->closed);
    for (auto& t : seen) EXPECT_TRUE(t->closed);
    std::vector<std::shared_ptr<Object>> late{std::make_shared<Thing>(live)};
    HANDLE h = nullptr;
    EXPECT_FALSE(table.AddMany(late, p, &h));
}

}  // namespace
