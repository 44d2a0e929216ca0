#include "symbols/symdb_alloc.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "core/memory_hint.h"

namespace ksx {
namespace {

// The chunk size of a program's pool (at least the nominal pool size).
// With its chunk header the block is two whole large pages.
constexpr size_t program_pool_chunk = 2 * mem_dense_block - sizeof(pool_chunk);

}  // namespace

void* symdb_heap_alloc(symdb_state& st, size_t size) {
    void* p = mem_block_alloc(size);
    if (!p) symdb_out_of_memory(st);
    return p;
}

pool symdb_make_pool(symdb_state& st) {
    if (!st.build.pool_chunks) {
        // Chunks of several large pages: a big load fills them with few
        // page faults; requests of a sixteenth of the nominal size and more
        // still get blocks of their own.
        const uint32_t size = st.settings.pool_size;
        st.build.pool_chunks = pool_create(std::max<size_t>(size, program_pool_chunk), size / 16, 0);
    }
    return st.build.pool_chunks;
}

void* symdb_alloc(symdb_state& st, size_t size) {
    size = (size + alignof(void*) - 1) & ~(alignof(void*) - 1);
    if (!st.build.pool_chunks && !symdb_make_pool(st)) symdb_out_of_memory(st);
    void* p = pool_alloc(&st.build.pool_chunks, size ? size : alignof(void*));
    if (!p) symdb_out_of_memory(st);
    return p;
}

pool_chunk* symdb_side_chunk(symdb_state& st, size_t min_size) {
    if (!st.build.pool_chunks && !symdb_make_pool(st)) symdb_out_of_memory(st);
    pool_chunk* c = pool_create(std::max(min_size, program_pool_chunk), 0, 0);
    if (!c) symdb_out_of_memory(st);
    c->next = st.build.pool_chunks->next;
    st.build.pool_chunks->next = c;
    return c;
}

void symdb_store_block(symdb_state& st, const char** out, const void* data, size_t length) {
    char* block = static_cast<char*>(symdb_alloc(st, length + 1));
    if (length) std::memcpy(block, data, length);
    block[length] = 0;
    *out = block;
}

}  // namespace ksx
