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

TEST(PooledAllocator, SharedObjectsLiveInTheirPool) {
    struct Value {
        int payload[20];
    };
    std::vector<std::shared_ptr<const Value>> values;
    for (int i = 0; i < 2000; ++i) {
        Value v{};
        v.payload[0] = i;
        values.push_back(std::allocate_shared<const Value>(PooledAllocator<Value>(), v));
    }
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(values[i]->payload[0], i);
    std::shared_ptr<const Value> kept = values[7];
    values.clear();
    EXPECT_EQ(kept->payload[0], 7);
    EXPECT_EQ(kept.use_count(), 1);
}

}  // namespace
