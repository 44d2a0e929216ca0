// Compiled blocks of classic code (and of VLE code through its classic
// twins, below): runs of hot records turned into host code (x86-64 hosts;
// elsewhere nothing is compiled and the records run as they are).
//
// A block starts at a record the first time that record runs in a plain
// run and covers the words after it while the compiler knows each: integer
// arithmetic, logic, rotates and shifts (by immediate and by register),
// the carrying forms, multiply-high, divide, compares, CR logic, register
// moves, loads and stores of plain memory (byte-reversed ones too),
// floating-point loads and stores, lvx/stvx, lmw/stmw (their words on one
// page), floating-point add, subtract, multiply, divide, their single
// forms, the fused multiply-adds (on hosts with FMA) and the sign moves in
// host code where the word's handler would take the host's arithmetic
// (round to nearest, normal operands and result; the handler out of line
// otherwise), and words it runs by calling their handler from the block
// (the other floating-point words, AltiVec and SPE register forms,
// lvsl/lvsr), and the system words whose records only move register
// words or change nothing the back-end models (barriers, touches and
// cache-block words as nothing, icbi ending the block; the MSR moves,
// leaving the block before one that turns on an interrupt enable or
// changes another bit; moves of the SPRs that are register words alone;
// the time-base reads through one call; the privileged ones leaving before
// the word in problem state, for its record to take the program
// interrupt). It follows unconditional branches and bl within the
// page, and a blr whose return address a bl of the block set (checked
// against LR when it runs), and ends at any other branch: a conditional
// one, one off the page, one through LR or CTR. A branch back to its first
// word runs the block again without leaving it while the walk's count
// allows. Its code takes the place of the first record's handler: it has
// the records' signature and keeps their rules exactly. It keeps the guest
// registers it uses in host registers (in segments where the host
// registers run out), charges each word's fetch as the walk would, and
// goes on at the next record (the walk's own dispatch; a compiled block
// there is entered directly, and one made before this block, still the
// record's handler when the exit runs, past the loads of its first words,
// which this block moves into their host registers from its own, leaving
// the words that block's first word writes unstored), at the
// target of a branch through LR or CTR on the page (each such branch keeps
// a table of the targets it took whose records' handlers are compiled
// blocks, by their word bits, and goes straight into the block of a target
// the table holds; the tables are dropped whenever any block is
// forgotten), through sim_walk_to for a branch through a register off the
// page or one off the page, or ends the walk as the records do, also
// before any of its words where the walk's count runs out.
//
// The checks that stop a block are those of the records: the walk's count
// (which holds the next timer, sim_block.h) before each word, and for each
// access the models' table of direct pages, read at the access (the page,
// for a store one without decoded code, is kept in the walk with its wait,
// one for each group of base registers, and taken again by the next access
// of its kind and group to the same page, until the walk forgets its data
// pages as the records do): a page
// without a direct pointer for the access, an access misaligned for it, a
// wait that reaches the next due time, a store into a page of decoded code
// or little-endian pages make the block leave before that word: the
// registers written so far go back to the register file and the word's own
// record runs it on the full path, with the time and count the records
// would have at that word. So whatever must see an access (a model, a
// watchpoint or an address-compare unit) sees every one that its page's
// missing direct pointer sends to the bus, and whatever must stop the run
// at a time does so by the next due time; a check of instruction addresses
// stops compiled code as it stops the records, by taking the page's direct
// read pointer away (the loop then fetches through the bus).
//
// While a core's instruction cache fills at each fetch (sim_cache.h), the
// loop walks the records one cache line at a time (sim_run_blocks), and a
// block fills the line of its first word and of every word whose line is
// not the line of the word before it, just before that word, as the loop
// fills it before the line's first record: a fill of the line the last
// fill took changes nothing, while only fetches touch the instruction
// cache (its first-level lines; a miss fills the second-level cache as
// the data misses do, in the order the records give). Such a block goes on
// into another block only, and ends the walk where the records would go
// on (at a record that is no block, and before a word its checks leave
// to the record); a fill that writes a dirty line back over code a block
// covers ends the walk before that word. While the data cache is on (no
// direct data pages), a block's integer loads and stores call out to the
// data cache model, one call per access, as the records' full path takes
// it: an access the cache alone serves (sim_cache_serves) goes on in the
// block, charging no time, as the records charge none; any other leaves
// before the word for its record. A write-back of such an access that
// reaches code a block covers ends the walk after the word, as the
// records end it. The other accesses (floating-point, vector, multiple
// words) end such a block before them. Both kinds are compiled for one
// state of the caches: a block entered in another (a cache switched on or
// off under it) runs its first record instead, and the loop makes every
// record anew at the next change. In a unified cache (the e200's), which
// data accesses fill too, a block also fills the line of each word after
// a data access, as the loop fills it after the access ended the walk.
// On the PPC440 while its TLB translates, the blocks of an effective page
// are those of the real page one entry maps it to whole (sim_run_blocks),
// and their loads and stores take the data cache at the real address of
// the entry that maps each (a translation kept until a tlbwe or a change
// of MSR[DS], MSR[PR] or PID): an access the TLB refuses, or of a
// cache-inhibited or write-through page, leaves before the word for its
// record, which takes the interrupt or the bus as the records take them.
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

// VLE code (sim_code.h's records per halfword) is compiled by the same
// compiler through each word's classic twin (sim_vle.h): a block covers the
// words from its first one that have a twin and whose twin's form the
// compiler takes (the integer forms, loads and stores, e_lmw and e_stmw,
// branches by displacement and through LR and CTR, and the forms that read
// r0 where their twin reads zero, compiled reading r0; a word without a
// twin ends it), each fetch charged as the VLE loop charges it (the
// first halfword at the walk's fetch cost, a 32-bit word's second at the
// page's wait again). Its exits end the walk at a halfword record of the
// page (sim_code_page::vle_ops, whose handlers are the blocks that start
// there or the end of the walk) for the VLE loop to go on there, or go
// straight into the block that starts there; a branch off the page ends
// the walk with the PC at its target. A write into any halfword a block
// covers forgets it, and its first word decodes and compiles again.
//
// When the decoded VLE record at `pc` of the page runs again in a plain
// run: compiles a block from it when it can, once (again after a write
// into its halfwords); true when a block starts there now.
bool sim_jit_compile_vle(sim_core& core, sim_code_page& page, uint32_t pc);
// At the PC of a VLE page, with its fetches charged from the models' time
// at the page's wait: runs the compiled block that starts there, as a walk
// of at most `count` instructions whose fetches, each counted as a 32-bit
// word's, reach no timer. -1 when no block ran (none stands there, the walk
// would be shorter than two words, or the block left before its first
// word): the loop runs the word. Else the instructions it completed in
// `done`, the time and PC moved past them, and 0 (or the stop of a word
// handler it called).
int sim_jit_run_vle(sim_core& core, sim_code_page& page, uint64_t wait, int count, int& done);

// The page's records were made anew: its blocks are gone.
void sim_jit_page_cleared(sim_code_cache& c, sim_code_page& page, uint32_t key);
// A write reached `word` of the page, which a block covers: the blocks
// that cover it are forgotten. A first word whose blocks the running code's
// own stores forgot twice is not compiled again (its records run the code
// a loop rewrites, forgetting only the words written).
void sim_jit_covered_written(sim_code_cache& c, sim_code_page& page, uint32_t key, uint32_t word);
// Every page was forgotten: so is every block.
void sim_jit_forget_all(sim_code_cache& c);
// Frees the compiler's memory.
void sim_jit_release(sim_code_cache& c);

// Whether the cache may compile blocks: a host the compiler knows, memory
// for them installed and not refused.
bool sim_jit_may_compile(const sim_code_cache& c);
// Whether a record's handler (as a pointer) is a compiled block.
bool sim_jit_block_is(const sim_code_cache& c, const void* handler);

// Counts of the compiler's work, for tests.
struct sim_jit_counts {
    uint64_t compiled;  // blocks made
    uint64_t forgotten; // blocks forgotten by a write into them
};
sim_jit_counts sim_jit_counts_of(const sim_code_cache& c);

}  // namespace ksx
