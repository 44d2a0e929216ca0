// Compiled blocks of classic code: straight runs of hot integer records
// turned into host code (x86-64 hosts; elsewhere nothing is compiled and
// the records run as they are).
//
// A block starts at a record the first time that record runs in a plain
// run and covers the words after it while each has a record the compiler
// knows (integer arithmetic, logic, rotates, compares, register moves,
// loads and stores of plain memory), up to a branch within the page (or a
// blr, which goes on within the block's page when LR is a word of it) that
// it takes in as its last word. Its code takes the place of the first
// record's handler: it has the records' signature and keeps their rules
// exactly. It keeps the guest registers it uses in host registers, charges
// each word's fetch as the walk would, and goes on at the next record (the
// walk's own dispatch) or ends the walk as the records do, also before any
// of its words where the walk's count runs out. Whatever the fast path
// cannot do alone (an access off plain memory or misaligned, a wait that
// reaches a timer or cuts the walk's count, a store into decoded code,
// little-endian pages) leaves the block before that word: the registers written so far go back
// to the register file and the word's own record runs it, with the time and
// count the records would have at that word.
//
// A block is forgotten with its page's records (a page made anew, every
// page forgotten) and when a write reaches any word it covers, by the
// same listener that forgets the records; its first record then decodes
// and compiles again.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

struct sim_core;
struct sim_op;
struct sim_code_cache;
struct sim_code_page;

// The host memory the blocks are written into: mapped read-write, and
// switched between writable and executable (never both).
struct sim_code_memory {
    void* (*map)(size_t bytes);  // null: no memory
    bool (*protect)(void* at, size_t bytes, bool executable);
    void (*unmap)(void* at, size_t bytes);
};

namespace sim_code_memory_none {
inline void* map(size_t) { return nullptr; }
inline bool protect(void*, size_t, bool) { return false; }
inline void unmap(void*, size_t) {}
}  // namespace sim_code_memory_none

// No memory: nothing is compiled.
inline constexpr sim_code_memory sim_no_code_memory{sim_code_memory_none::map, sim_code_memory_none::protect,
                                                    sim_code_memory_none::unmap};

// Gives the core memory for compiled blocks (sim_no_code_memory turns
// compilation off); what was compiled before is forgotten.
void sim_install_code_memory(sim_core& core, const sim_code_memory& memory);

// Whether this build compiles blocks at all (an x86-64 host).
bool sim_jit_supported();

// After the record `op` of the classic page `page` was made in a plain
// run: compiles a block from it when it can, putting the block in the
// record's handler.
void sim_jit_compile(sim_core& core, sim_code_page& page, sim_op& op);

// The page's records were made anew: its blocks are gone.
void sim_jit_page_cleared(sim_code_cache& c, sim_code_page& page, uint32_t key);
// A write reached word `index` of the page, which a block covers: the
// page's blocks are forgotten.
void sim_jit_covered_written(sim_code_cache& c, sim_code_page& page, uint32_t key);
// Every page was forgotten: so is every block.
void sim_jit_forget_all(sim_code_cache& c);
// Frees the compiler's memory.
void sim_jit_release(sim_code_cache& c);

// Counts of the compiler's work, for tests.
struct sim_jit_counts {
    uint64_t compiled;  // blocks made
    uint64_t forgotten; // blocks forgotten by a write into them
};
sim_jit_counts sim_jit_counts_of(const sim_code_cache& c);

}  // namespace ksx
