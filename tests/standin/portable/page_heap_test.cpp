// The DLL's heap, natively (and under ThreadSanitizer, see CMakeLists.txt):
// blocks of every size class and the large ones, alignment, blocks freed by
// other threads than the one that took them, and memory going back to the
// system once the blocks are gone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "standin/memory/page_heap.h"

using standin::memory::PageHeap;

namespace {

bool Aligned(const void* p, std::size_t a) { return reinterpret_cast<std::uintptr_t>(p) % a == 0; }

// Fills a block with a pattern made of `tag`, and checks it.
void Stamp(void* p, std::size_t n, std::uint32_t tag) {
    auto* b = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(tag * 131 + i * 7);
}
bool HasStamp(const void* p, std::size_t n, std::uint32_t tag) {
    auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != static_cast<unsigned char>(tag * 131 + i * 7)) return false;
    return true;
}

TEST(PageHeapTest, EverySizeAndAlignmentHoldsItsBytesApart) {
    PageHeap heap;
    struct Case {
        std::size_t bytes, align;
    };
    std::vector<Case> cases;
    for (std::size_t bytes : std::initializer_list<std::size_t>{0, 1, 15, 16, 17, 100, 127, 128, 129, 160, 161, 1000, 4096, 8191, 12000, 16383, 16384,
                              16385, 65536, 100000, 1056768, 3u << 20})
        for (std::size_t align : std::initializer_list<std::size_t>{1, 16, 64, 256, 4096}) cases.push_back({bytes, align});
    struct Block {
        void* p;
        std::size_t n;
    };
    std::vector<Block> blocks;
    // Several of each, all alive at once, so that neighbours would show an overlap.
    for (int round = 0; round < 3; ++round)
        for (const Case& c : cases) {
            void* p = heap.Allocate(c.bytes, c.align);
            ASSERT_NE(p, nullptr) << c.bytes << " bytes aligned to " << c.align;
            EXPECT_TRUE(Aligned(p, c.align < 16 ? 16 : c.align)) << c.bytes << "/" << c.align;
            EXPECT_GE(PageHeap::SizeOf(p), c.bytes);
            Stamp(p, c.bytes, std::uint32_t(blocks.size()));
            blocks.push_back({p, c.bytes});
        }
    for (std::size_t i = 0; i < blocks.size(); ++i)
        EXPECT_TRUE(HasStamp(blocks[i].p, blocks[i].n, std::uint32_t(i))) << "block " << i << " of " << blocks[i].n;
    for (auto& b : blocks) heap.Free(b.p);
    heap.Free(nullptr);
    heap.ReleaseIdle();
    EXPECT_EQ(heap.Measure().mappedBytes, 0u);
}

TEST(PageHeapTest, RefusesAlignmentsItCannotGive) {
    PageHeap heap;
    EXPECT_EQ(heap.Allocate(64, 3), nullptr);
    EXPECT_EQ(heap.Allocate(64, PageHeap::kMaxAlign * 2), nullptr);
    EXPECT_EQ(heap.Allocate(std::size_t(-1) / 2), nullptr);
}

TEST(PageHeapTest, EmptySpansGoBackAndALiveBlockHoldsOnlyItsOwn) {
    PageHeap heap;
    std::vector<void*> blocks;
    for (int i = 0; i < 100000; ++i) blocks.push_back(heap.Allocate(48));
    for (std::size_t size : std::initializer_list<std::size_t>{200, 3000, 40000, 1u << 20})
        for (int i = 0; i < 50; ++i) blocks.push_back(heap.Allocate(size));
    EXPECT_GT(heap.Measure().mappedBytes, 100000u * 48);
    void* kept = blocks[77777];
    for (void* p : blocks)
        if (p != kept) heap.Free(p);
    // Freed spans and large blocks beyond what is kept for reuse are gone already.
    PageHeap::Figures f = heap.Measure();
    EXPECT_LE(f.mappedBytes - f.keptBytes, PageHeap::kSpanBytes);
    heap.ReleaseIdle();
    EXPECT_EQ(heap.Measure().mappedBytes, PageHeap::kSpanBytes);
    heap.Free(kept);
    heap.ReleaseIdle();
    EXPECT_EQ(heap.Measure().mappedBytes, 0u);
}

TEST(PageHeapTest, ThreadsFreeEachOthersBlocks) {
    // Threads take blocks, pass some to the others through shared slots and
    // free what they find there; every block keeps its bytes until freed.
    PageHeap heap;
    constexpr int kThreads = 8;
    constexpr std::size_t kSlots = 1024;
    struct Slot {
        std::mutex m;  // the handover's own lock, not the heap's
        void* p = nullptr;
        std::uint32_t tag = 0;
        std::size_t n = 0;
    };
    std::vector<Slot> slots(kSlots);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(unsigned(t) * 7919u + 1);
            std::vector<std::pair<void*, std::pair<std::uint32_t, std::size_t>>> mine;
            for (std::uint32_t i = 0; i < 60000; ++i) {
                const unsigned r = rng() % 100;
                if (r < 45) {
                    std::size_t n = (rng() % 8 == 0) ? 16384 + rng() % 70000 : rng() % 600;
                    void* p = heap.Allocate(n);
                    if (!p) {
                        ++bad;
                        continue;
                    }
                    std::uint32_t tag = std::uint32_t(t) << 24 | i;
                    Stamp(p, n, tag);
                    mine.push_back({p, {tag, n}});
                } else if (r < 70 && !mine.empty()) {
                    // Hand one over (a slot's previous block, if any, is freed here).
                    auto [p, tn] = mine.back();
                    mine.pop_back();
                    Slot& s = slots[rng() % kSlots];
                    void* old;
                    std::uint32_t oldTag;
                    std::size_t oldN;
                    {
                        std::lock_guard<std::mutex> g(s.m);
                        old = s.p;
                        oldTag = s.tag;
                        oldN = s.n;
                        s.p = p;
                        s.tag = tn.first;
                        s.n = tn.second;
                    }
                    if (old) {
                        if (!HasStamp(old, oldN, oldTag)) ++bad;
                        heap.Free(old);
                    }
                } else if (!mine.empty()) {
                    auto [p, tn] = mine.back();
                    mine.pop_back();
                    if (!HasStamp(p, tn.second, tn.first)) ++bad;
                    heap.Free(p);
                }
            }
            for (auto& [p, tn] : mine) {
                if (!HasStamp(p, tn.second, tn.first)) ++bad;
                heap.Free(p);
            }
        });
    for (auto& th : threads) th.join();
    for (Slot& s : slots)
        if (s.p) {
            if (!HasStamp(s.p, s.n, s.tag)) ++bad;
            heap.Free(s.p);
        }
    EXPECT_EQ(bad.load(), 0);
    heap.ReleaseIdle();
    EXPECT_EQ(heap.Measure().mappedBytes, 0u);
}

}  // namespace
