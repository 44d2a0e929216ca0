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

TEST_F(memory_test, PoolLargeBlockKeepsChunkSpace) {
    pool p = pool_create(5000, 1024, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(pool_alloc(&p, 3000), nullptr);  // 2,000 bytes left
    pool_chunk* chunk = p;
    uint8_t* big = static_cast<uint8_t*>(pool_alloc(&p, 3000));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(p, chunk);  // still the newest chunk
    EXPECT_EQ(chunk->end - chunk->pos, 2000);
    uint8_t* small = static_cast<uint8_t*>(pool_alloc(&p, 100));
    EXPECT_EQ(small, chunk->data() + 3000);
    pool_destroy(&p);
}

TEST_F(memory_test, PoolGrowsAndOversizedRequestsKeepChunkSize) {
    pool p = pool_create(1000, 0, 1);
    EXPECT_NE(p->flags & pool_second_allocator, 0u);
    pool_alloc(&p, 900);
    pool_alloc(&p, 200);  // new chunk of 1,000
    EXPECT_EQ(p->size, 1000u);
    EXPECT_NE(p->next, nullptr);
    void* huge = pool_alloc(&p, 5000);  // a chunk of its own
    EXPECT_EQ(p->data(), huge);
    EXPECT_EQ(p->pos, p->end);
    EXPECT_EQ(p->size, 1000u);
    pool_alloc(&p, 10);  // starts a fresh chunk again
    EXPECT_EQ(size_t(p->end - p->data()), 1000u);
    pool_destroy(&p);
}

TEST_F(memory_test, PoolReleaseToMarkAndReset) {
    pool p = pool_create(100, 0, 0);
    pool_alloc(&p, 60);
    pool_chunk* second_newest = nullptr;
    pool_alloc(&p, 60);  // chunk 2
    second_newest = p;
    uint8_t* mark = second_newest->pos;
    pool_alloc(&p, 30);
    pool_alloc(&p, 60);  // chunk 3
    ASSERT_NE(p, second_newest);
    pool_release_to(&p, mark);
    EXPECT_EQ(p, second_newest);
    EXPECT_EQ(p->pos, mark);
    for (int i = 0; i < 5; ++i) pool_alloc(&p, 90);
    pool_reset(&p);
    EXPECT_EQ(p->next, nullptr);
    EXPECT_EQ(p->pos, p->data());
    pool_destroy(&p);
}

}  // namespace
}  // namespace ksx::test
