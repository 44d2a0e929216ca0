// Memory services: plain allocation that may fail, checked allocation that
// abandons the running command on failure, temporary blocks that the main
// loop frees after every pass (only those of finished nesting levels), and
// bump-allocation pools for subsystems that build many small records and
// release them together.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

constexpr int temp_block_limit = 500;

void* mem_block_alloc(size_t size);
void* mem_block_alloc_b(size_t size);
void* mem_block_alloc_c(size_t size);
void mem_free(void* block);
void mem_free_and_clear(void** block);
void* mem_alloc_checked(size_t size);
void* mem_alloc_checked_b(size_t size);

void* mem_alloc_temp(size_t size);
void* xmalloc_temp(size_t size);
void mem_free_temp_all();
void temp_list_reset();
int temp_block_count();
// Temporary blocks freed, failure injection off (start and tests).
void memory_reset();

// Tests: make the next `after` allocations succeed and the one after fail
// (-1 switches failure injection off).
void mem_test_fail_after(int after);

// A pool chunk. The data follows the header.
struct pool_chunk {
    uint8_t* pos;
    uint8_t* end;
    uint32_t flags;  // low 24 bits: large-block threshold; bit 31: second allocator
    size_t size;     // data size of the pool's chunks
    pool_chunk* next;  // older chunk
    uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};
using pool = pool_chunk*;

constexpr uint32_t pool_second_allocator = 0x80000000u;

pool_chunk* pool_create(size_t data_size, uint32_t flags, int second);
pool_chunk* xpool_create(size_t data_size, uint32_t flags, int second);
void* pool_alloc(pool* p, size_t n);
pool_chunk* pool_reset(pool* p);
void pool_release_to(pool* p, const void* mark);
// Frees every chunk of the pool.
void pool_destroy(pool* p);

}  // namespace ksx
