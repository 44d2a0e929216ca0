/*
 * Supplies memory in three forms: single blocks, temporary blocks on a fixed list, and pools that
 * cut small pieces from a chain of chunks. Failure is either returned as null or raised as an
 * abort, depending on the function called. Each temporary block is listed with its nesting level,
 * and mem_free_temp_all uses that level to spare the blocks of outer levels still at work. A pool
 * is a pointer to its newest chunk, whose size and flags serve as the settings of the whole pool.
 */
#include "core/memory.h"

#include <algorithm>
#include <cstdlib>

#include "core/memory_hint.h"
#include "core/message.h"
#include "core/nesting.h"

namespace ksx {
namespace {

struct temp_entry {
    void* block;
    int level;
};

struct memory_state {
    temp_entry temp[temp_block_limit];
    int temp_count = 0;
    int fail_countdown = -1;
    mem_dense_hint_fn dense_hint = nullptr;  // installed by the platform layer
};
memory_state g_memory;

// A countdown of 2 lets two allocations pass and fails the third, then returns to -1, so that
// later ones succeed again.
bool injected_failure() {
    if (g_memory.fail_countdown < 0) return false;
    if (g_memory.fail_countdown == 0) {
        g_memory.fail_countdown = -1;
        return true;
    }
    --g_memory.fail_countdown;
    return false;
}

}  // namespace

void mem_test_fail_after(int after) { g_memory.fail_countdown = after; }

void* mem_block_alloc(size_t size) {
    if (injected_failure()) return nullptr;
    // A request for 0 bytes asks for one, since malloc(0) may return null and callers would take
    // that for failure.
    return std::malloc(size ? size : 1);
}
void* mem_block_alloc_b(size_t size) { return mem_block_alloc(size); }
void* mem_block_alloc_c(size_t size) { return mem_block_alloc(size); }
void mem_free(void* block) { std::free(block); }
void mem_free_and_clear(void** block) {
    std::free(*block);
    *block = nullptr;
}

void* mem_alloc_checked(size_t size) {
    void* p = mem_block_alloc(size);
    if (!p) raise_out_of_memory();
    return p;
}
void* mem_alloc_checked_b(size_t size) { return mem_alloc_checked(size); }

void* mem_alloc_temp(size_t size) {
    // Checked before allocating, so no block exists that the list could not free.
    if (g_memory.temp_count >= temp_block_limit) return nullptr;
    void* p = mem_block_alloc(size);
    if (!p) return nullptr;
    g_memory.temp[g_memory.temp_count++] = {p, nest_depth()};
    return p;
}

void* xmalloc_temp(size_t size) {
    void* p = mem_alloc_temp(size);
    if (!p) {
        msg_show_fatal("FATAL ERROR: out of temporary memory");
        raise_message(nullptr);
    }
    return p;
}

// Frees the blocks at or above the free level and moves the others down in order. With levels 0,
// 2, 1 and a free level of 1, the last two go and the first stays in slot 0.
void mem_free_temp_all() {
    const int level = nest_free_level();
    int kept = 0;
    for (int i = 0; i < g_memory.temp_count; ++i) {
        if (g_memory.temp[i].level >= level)
            std::free(g_memory.temp[i].block);
        else
            g_memory.temp[kept++] = g_memory.temp[i];
    }
    g_memory.temp_count = kept;
}

void temp_list_reset() { g_memory.temp_count = 0; }
void memory_reset() {
    mem_free_temp_all();
    // The platform's hint stays installed.
    const mem_dense_hint_fn hint = g_memory.dense_hint;
    g_memory = memory_state{};
    g_memory.dense_hint = hint;
}
int temp_block_count() { return g_memory.temp_count; }

void mem_set_dense_hint(mem_dense_hint_fn hint) { g_memory.dense_hint = hint; }

void mem_hint_dense(void* block, size_t size) {
    if (g_memory.dense_hint && block) g_memory.dense_hint(block, size);
}

void* mem_dense_alloc(size_t size) {
    if (injected_failure()) return nullptr;
    // Standard aligned blocks come in whole multiples of their alignment;
    // the rest of the last large page stays untouched.
    const size_t rounded = (std::max<size_t>(size, 1) + mem_dense_block - 1) / mem_dense_block * mem_dense_block;
    // A request of 3 MiB takes 4 MiB here, and one of 0 bytes takes a whole 2 MiB block.
    void* p = std::aligned_alloc(mem_dense_block, rounded);
    mem_hint_dense(p, size);
    return p;
}

pool_chunk* pool_create(size_t data_size, uint32_t flags, int second) {
    // Chunks of large-page size and more are filled densely (symbol pools).
    const size_t bytes = sizeof(pool_chunk) + data_size;
    void* raw = data_size >= mem_dense_block ? mem_dense_alloc(bytes)
                : second                     ? mem_block_alloc_b(bytes)
                                             : mem_block_alloc(bytes);
    if (!raw) return nullptr;
    pool_chunk* c = static_cast<pool_chunk*>(raw);
    c->pos = c->data();
    c->end = c->data() + data_size;
    c->flags = second ? (flags | pool_second_allocator) : flags;
    c->size = data_size;
    c->next = nullptr;
    return c;
}

pool_chunk* xpool_create(size_t data_size, uint32_t flags, int second) {
    pool_chunk* c = pool_create(data_size, flags, second);
    if (!c) raise_out_of_memory();
    return c;
}

// Serves a request from the newest chunk, from a block of its own, or from a new chunk. The pool
// must already have a chunk. Sizes are not rounded: each piece starts where the last one ended, so
// alignment depends on the sizes callers ask for.
void* pool_alloc(pool* p, size_t n) {
    pool_chunk* c = *p;
    if (size_t(c->end - c->pos) >= n) {
        void* r = c->pos;
        c->pos += n;
        return r;
    }
    const uint32_t threshold = c->flags & 0xFFFFFF;
    const bool second = (c->flags & pool_second_allocator) != 0;
    // With a threshold of 200 and 300 bytes left, a request for 400 gets its own block and the 300
    // bytes stay in use; with only 100 left, a new chunk becomes the newest.
    if (threshold != 0 && size_t(c->end - c->pos) >= threshold) {
        // A large block of its own behind the newest chunk, which keeps
        // serving small requests.
        void* raw = second ? mem_block_alloc_b(sizeof(pool_chunk) + n) : mem_block_alloc(sizeof(pool_chunk) + n);
        if (!raw) return nullptr;
        pool_chunk* b = static_cast<pool_chunk*>(raw);
        b->pos = b->end = b->data() + n;
        b->flags = second ? pool_second_allocator : 0;
        b->size = n;
        b->next = c->next;
        c->next = b;
        return b->data();
    }
    if (n < c->size) {
        pool_chunk* nc = pool_create(c->size, c->flags & ~pool_second_allocator, second);
        if (!nc) return nullptr;
        // Restores the complete flags, so the new head carries the pool's settings on.
        nc->flags = c->flags;
        nc->next = c;
        *p = nc;
        nc->pos += n;
        return nc->data();
    }
    void* raw = second ? mem_block_alloc_b(sizeof(pool_chunk) + n) : mem_block_alloc(sizeof(pool_chunk) + n);
    if (!raw) return nullptr;
    pool_chunk* big = static_cast<pool_chunk*>(raw);
    big->pos = big->end = big->data() + n;
    // The block is exactly full, but as the new head it must carry the pool's flags and chunk size
    // for later requests and for pool_reset.
    big->flags = c->flags;
    big->size = c->size;
    big->next = c;
    *p = big;
    return big->data();
}

pool_chunk* pool_reset(pool* p) {
    pool_chunk* newest = *p;
    const size_t size = newest->size;
    const uint32_t flags = newest->flags;
    pool_chunk* c = newest;
    while (c->next) {
        pool_chunk* older = c->next;
        std::free(c);
        c = older;
    }
    // The extent is compared as well, because an oversized block carries the pool's size and flags
    // without having that extent.
    if (c->size == size && c->flags == flags && size_t(c->end - c->data()) == size) {
        c->pos = c->data();
        *p = c;
        return c;
    }
    std::free(c);
    *p = nullptr;
    *p = xpool_create(size, flags & ~pool_second_allocator, (flags & pool_second_allocator) != 0);
    return *p;
}

void pool_release_to(pool* p, const void* mark) {
    const uint8_t* m = static_cast<const uint8_t*>(mark);
    pool_chunk* owner = nullptr;
    for (pool_chunk* c = *p; c; c = c->next) {
        // The end is included, since a mark taken when a chunk was exactly full points there.
        if (m >= c->data() && m <= c->end) {
            owner = c;
            break;
        }
    }
    if (!owner) {
        pool_reset(p);
        return;
    }
    pool_chunk* c = *p;
    while (c != owner) {
        pool_chunk* older = c->next;
        std::free(c);
        c = older;
    }
    // Everything cut from this chunk after the mark is given up; the newer chunks are already
    // freed.
    owner->pos = const_cast<uint8_t*>(m);
    *p = owner;
}

void pool_destroy(pool* p) {
    pool_chunk* c = *p;
    while (c) {
        pool_chunk* older = c->next;
        std::free(c);
        c = older;
    }
    *p = nullptr;
}

}  // namespace ksx
