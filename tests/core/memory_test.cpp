#include <cstring>

#include "core/recovery.h"
#include "core_fixture.h"

namespace ksx::test {
namespace {

using memory_test = core_test;

TEST_F(memory_test, FiveHundredFirstTemporaryBlockIsRefused) {
    for (int i = 0; i < temp_block_limit; ++i) ASSERT_NE(mem_alloc_temp(8), nullptr);
    EXPECT_EQ(mem_alloc_temp(8), nullptr);
    mem_free_temp_all();
    EXPECT_EQ(temp_block_count(), 0);
    EXPECT_NE(mem_alloc_temp(8), nullptr);
}

TEST_F(memory_test, NestedPassKeepsTheBlocksOfTheRunningCommand) {
    void* outside = mem_alloc_temp(16);
    ASSERT_NE(outside, nullptr);
    {
        nest_scope command;  // a command runs
        void* mine = mem_alloc_temp(16);
        ASSERT_NE(mine, nullptr);
        {
            nest_scope nested;  // a remote request inside it
            mem_alloc_temp(16);
            main_pass_light();  // the nested request's pass
        }
        EXPECT_EQ(temp_block_count(), 3);
        main_pass_light();  // a pass inside the command frees only deeper blocks
        EXPECT_EQ(temp_block_count(), 2);
    }
    main_pass_light();  // the main loop's pass frees everything
    EXPECT_EQ(temp_block_count(), 0);
}

TEST_F(memory_test, CheckedAllocationFailureUnwindsWithFatalText) {
    mem_test_fail_after(0);
    EXPECT_THROW(mem_alloc_checked(64), command_abort);
    ASSERT_FALSE(area0_lines().empty());
    EXPECT_EQ(area0_lines().back(), "FATAL ERROR: out of memory");
    void* p = mem_alloc_checked(64);  // only that one allocation failed
    EXPECT_NE(p, nullptr);
    mem_free(p);
}

// Pools are observed through what they ask of the allocator: with the next
// allocation made to fail, a request that the pool serves from memory it
// holds still succeeds, and one that needs a new chunk fails.

// Asks whether `n` bytes come from memory the pool already holds.
bool served_without_memory(pool* p, size_t n) {
    mem_test_fail_after(0);
    const bool ok = pool_alloc(p, n) != nullptr;
    mem_test_fail_after(-1);
    return ok;
}

TEST_F(memory_test, PoolLargeRequestLeavesTheChunksSpaceToSmallOnes) {
    // Requests that would leave 1,024 free bytes or more unused get a block
    // of their own.
    pool p = pool_create(5000, 1024, 0);
    ASSERT_NE(p, nullptr);
    auto* first = static_cast<uint8_t*>(pool_alloc(&p, 3000));  // 2,000 bytes left
    auto* big = static_cast<uint8_t*>(pool_alloc(&p, 3000));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(big, nullptr);
    // The 2,000 bytes still serve small requests, and no more than that.
    auto* small = static_cast<uint8_t*>(pool_alloc(&p, 100));
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(served_without_memory(&p, 1900));
    EXPECT_FALSE(served_without_memory(&p, 1));
    // The blocks are apart.
    std::memset(first, 1, 3000);
    std::memset(big, 2, 3000);
    std::memset(small, 3, 100);
    EXPECT_EQ(first[2999], 1);
    EXPECT_EQ(big[0], 2);
    EXPECT_EQ(big[2999], 2);
    pool_destroy(&p);
    EXPECT_EQ(p, nullptr);
}

TEST_F(memory_test, PoolGrowsByItsChunkSizeAndOversizedRequestsGetTheirOwnBlock) {
    pool p = pool_create(1000, 0, 1);
    ASSERT_NE(pool_alloc(&p, 900), nullptr);
    EXPECT_FALSE(served_without_memory(&p, 200));  // does not fit: a new chunk
    ASSERT_NE(pool_alloc(&p, 200), nullptr);        // of 1,000 bytes
    EXPECT_TRUE(served_without_memory(&p, 800));
    EXPECT_FALSE(served_without_memory(&p, 1));
    // A request beyond the chunk size is served whole.
    auto* huge = static_cast<uint8_t*>(pool_alloc(&p, 5000));
    ASSERT_NE(huge, nullptr);
    std::memset(huge, 7, 5000);
    // The next small request starts a fresh chunk of the pool's size.
    ASSERT_NE(pool_alloc(&p, 10), nullptr);
    EXPECT_TRUE(served_without_memory(&p, 990));
    EXPECT_FALSE(served_without_memory(&p, 1));
    EXPECT_EQ(huge[4999], 7);
    pool_destroy(&p);
}

TEST_F(memory_test, PoolReleaseToAMarkAndReset) {
    pool p = pool_create(100, 0, 0);
    pool_alloc(&p, 60);
    pool_alloc(&p, 60);                                   // a second chunk
    auto* mark = static_cast<uint8_t*>(pool_alloc(&p, 30));
    pool_alloc(&p, 60);                                   // a third chunk
    // Back to the mark: what follows it is free again, in the chunk that
    // holds it (the later chunk is freed: the leak check sees it).
    pool_release_to(&p, mark);
    mem_test_fail_after(0);
    EXPECT_EQ(pool_alloc(&p, 30), mark);
    EXPECT_NE(pool_alloc(&p, 10), nullptr);
    mem_test_fail_after(-1);
    EXPECT_FALSE(served_without_memory(&p, 1));
    // A reset keeps one chunk of the pool's size, empty.
    for (int i = 0; i < 5; ++i) pool_alloc(&p, 90);
    pool_reset(&p);
    EXPECT_TRUE(served_without_memory(&p, 100));
    EXPECT_FALSE(served_without_memory(&p, 1));
    pool_destroy(&p);
}

}  // namespace
}  // namespace ksx::test
