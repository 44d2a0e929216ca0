#include "symbols/symdb_alloc.h"

#include <cstring>

namespace ksx {

void* symdb_heap_alloc(symdb_state& st, size_t size) {
    void* p = mem_block_alloc(size);
    if (!p) symdb_out_of_memory(st);
    return p;
}

pool symdb_make_pool(symdb_state& st) {
    if (!st.build.pool_chunks) {
        const uint32_t size = st.settings.pool_size;
        st.build.pool_chunks = pool_create(size, size / 16, 0);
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

void symdb_store_block(symdb_state& st, const char** out, const void* data, size_t length) {
    char* block = static_cast<char*>(symdb_alloc(st, length + 1));
    if (length) std::memcpy(block, data, length);
    block[length] = 0;
    *out = block;
}

}  // namespace ksx
