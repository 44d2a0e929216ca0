// Memory of the symbol database: the current program's pool and the host
// heap for tables. Every allocation failure ends the running load with
// "FATAL ERROR: out of memory" through the load's error exit (the
// services' load_abort_out_of_memory); these calls never return null.
#pragma once
#include <cstddef>

#include "symbols/symdb_errors.h"
#include "symbols/symdb_state.h"

namespace ksx {

// A block of the host heap (free it with mem_free).
void* symdb_heap_alloc(symdb_state& st, size_t size);

// A block of the current pool, rounded up to the host's pointer alignment
// (the pool must exist: symdb_new_program creates it).
void* symdb_alloc(symdb_state& st, size_t size);
// A pool copy of the bytes with a NUL behind them, stored through out.
void symdb_store_block(symdb_state& st, const char** out, const void* data, size_t length);
// A chunk of the current pool (created as by symdb_alloc when there is
// none) for a reader's own allocation: a reader that makes bodies in great
// number (structure members) keeps them together there, apart from the
// records that lists walk. It is linked into the pool behind the newest
// chunk and belongs to the program with the others; the caller takes its
// blocks from pos towards end. Its data holds at least min_size bytes.
pool_chunk* symdb_side_chunk(symdb_state& st, size_t min_size);
// The current pool, created with the pool setting as chunk size (one
// sixteenth of it as large-block threshold) when there is none; null when
// that fails.
pool symdb_make_pool(symdb_state& st);

}  // namespace ksx
