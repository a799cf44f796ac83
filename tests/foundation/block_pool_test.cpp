// The pool of fixed-size blocks: distinct aligned blocks, freed blocks used
// again, slabs returned to the system once all their blocks are free, and
// blocks freed on another thread than the one that took them.
#include "foundation/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace {

TEST(BlockPool, BlocksAreDistinctAlignedAndWholeAcrossSlabs) {
    BlockPool pool(88);
    const size_t perSlab = BlockPool::kSlabBytes / 88;
    std::vector<void*> blocks;
    for (size_t i = 0; i < perSlab * 3; ++i) {
        void* block = pool.Allocate();
        ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        std::memset(block, static_cast<int>(i), 88);  // every byte is the block's own
        blocks.push_back(block);
    }
    EXPECT_GE(pool.SlabCount(), 3u);
    std::sort(blocks.begin(), blocks.end());
    for (size_t i = 1; i < blocks.size(); ++i)
        ASSERT_GE(static_cast<char*>(blocks[i]) - static_cast<char*>(blocks[i - 1]), 88) << i;
    for (void* block : blocks) pool.Free(block);
}

TEST(BlockPool, FreedBlocksAreUsedAgainAndEmptySlabsGoBack) {
    BlockPool pool(96);
    std::vector<void*> blocks;
    for (int i = 0; i < 5000; ++i) blocks.push_back(pool.Allocate());
    const size_t slabs = pool.SlabCount();
    EXPECT_GE(slabs, 5000u * 96 / BlockPool::kSlabBytes);
    // Free every other block: no slab is empty, and new blocks fill the gaps.
    for (size_t i = 0; i < blocks.size(); i += 2) pool.Free(blocks[i]);
    EXPECT_EQ(pool.SlabCount(), slabs);
    std::set<void*> freed;
    for (size_t i = 0; i < blocks.size(); i += 2) freed.insert(blocks[i]);
    for (size_t i = 0; i < blocks.size(); i += 2) {
        void* again = pool.Allocate();
        EXPECT_EQ(freed.count(again), 1u);
        blocks[i] = again;
    }
    EXPECT_EQ(pool.SlabCount(), slabs);
    for (void* block : blocks) pool.Free(block);
    // At most one empty slab is kept.
    EXPECT_LE(pool.SlabCount(), 1u);
}

TEST(BlockPool, BlocksTakenOnOneThreadAreFreedOnAnother) {
    BlockPool pool(80);
    std::vector<void*> blocks;
    std::thread maker([&] {
        for (int i = 0; i < 20000; ++i) blocks.push_back(pool.Allocate());
    });
    maker.join();
    std::vector<std::thread> freers;
    for (int t = 0; t < 4; ++t) {
        freers.emplace_back([&, t] {
            for (size_t i = t; i < blocks.size(); i += 4) pool.Free(blocks[i]);
        });
    }
    // Meanwhile this thread takes and frees blocks of its own.
    for (int i = 0; i < 20000; ++i) pool.Free(pool.Allocate());
    for (auto& freer : freers) freer.join();
    EXPECT_LE(pool.SlabCount(), 1u);
}

// The 64 KB allocation of the system that holds `p`, when `p` lies in one
// allocation of exactly that size (a slab); null otherwise (the heap's
// regions are larger).
const void* SlabOf(const void* p) {
    MEMORY_BASIC_INFORMATION at = {};
    if (!VirtualQuery(p, &at, sizeof at) || at.State != MEM_COMMIT) return nullptr;
    const auto* base = static_cast<const std::uint8_t*>(at.AllocationBase);
    MEMORY_BASIC_INFORMATION whole = {}, after = {};
    if (!VirtualQuery(base, &whole, sizeof whole) || whole.RegionSize != BlockPool::kSlabBytes) return nullptr;
    if (VirtualQuery(base + BlockPool::kSlabBytes, &after, sizeof after) && after.AllocationBase == base) return nullptr;
    return base;
}

// Objects made by std::allocate_shared with the pooled allocator (as records
// are) live with their counts in the slabs of a pool, not on the heap, and
// the slabs go back to the system when the objects are released.
TEST(PooledAllocator, SharedObjectsLiveInTheirPool) {
    struct Value {
        int payload[20];
    };
    std::vector<std::shared_ptr<const Value>> values;
    std::set<const void*> slabs;
    for (int i = 0; i < 2000; ++i) {
        Value v{};
        v.payload[0] = i;
        values.push_back(std::allocate_shared<const Value>(PooledAllocator<Value>(), v));
        const void* slab = SlabOf(values.back().get());
        ASSERT_NE(slab, nullptr) << i << ": not in a slab";
        slabs.insert(slab);
    }
    // 2000 objects of more than 80 bytes fill at least three slabs.
    EXPECT_GE(slabs.size(), 3u);
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(values[i]->payload[0], i);
    std::shared_ptr<const Value> kept = values[7];
    values.clear();
    EXPECT_EQ(kept->payload[0], 7);
    EXPECT_EQ(kept.use_count(), 1);
    // What stays is the kept object's slab and at most one spare.
    size_t held = 0;
    for (const void* slab : slabs) held += SlabOf(slab) == slab;
    EXPECT_LE(held, 2u);
    EXPECT_EQ(slabs.count(SlabOf(kept.get())), 1u);
}

// Past the first few slabs, slabs come ready-made from a thread of their own;
// two pools filling at once on two threads each get whole 64 KB regions of
// their own, every block writable, and every slab goes back when emptied.
TEST(BlockPool, SlabsMadeAheadAreWholeRegionsOfTheirOwn) {
    BlockPool small(96), large(208);
    std::vector<void*> smallBlocks, largeBlocks;
    const auto fill = [](BlockPool& pool, size_t blockSize, std::vector<void*>& blocks) {
        const size_t perSlab = (BlockPool::kSlabBytes - 64) / blockSize;
        for (size_t i = 0; i < perSlab * 80; ++i) {
            void* block = pool.Allocate();
            std::memset(block, static_cast<int>(blockSize), blockSize);
            blocks.push_back(block);
        }
    };
    std::thread other([&] { fill(small, 96, smallBlocks); });
    fill(large, 208, largeBlocks);
    other.join();
    for (auto [pool, blockSize, blocks] : {std::tuple{&small, size_t{96}, &smallBlocks},
                                           std::tuple{&large, size_t{208}, &largeBlocks}}) {
        std::set<const void*> slabs;
        for (void* block : *blocks) {
            const void* slab = SlabOf(block);
            ASSERT_NE(slab, nullptr) << block << ": not in a slab of its own";
            slabs.insert(slab);
            const auto* bytes = static_cast<const unsigned char*>(block);
            ASSERT_TRUE(std::all_of(bytes, bytes + blockSize, [&](unsigned char c) { return c == blockSize; }))
                << block << ": written by another block's owner";
        }
        EXPECT_GE(slabs.size(), 80u);
        EXPECT_EQ(pool->SlabCount(), slabs.size());
    }
    // No slab is shared by the two pools.
    std::set<const void*> smallSlabs, largeSlabs;
    for (void* block : smallBlocks) smallSlabs.insert(SlabOf(block));
    for (void* block : largeBlocks) EXPECT_EQ(smallSlabs.count(SlabOf(block)), 0u);
    for (void* block : smallBlocks) small.Free(block);
    for (void* block : largeBlocks) large.Free(block);
    EXPECT_LE(small.SlabCount(), 1u);
    EXPECT_LE(large.SlabCount(), 1u);
}

}  // namespace
