// Block execution of classic code on decoded pages: the back-end's
// free-running loop.
//
// A decoded classic page holds one `sim_op` per word: the handler that runs
// it with its fields already taken out of the word (registers, immediate,
// rotate mask, absolute branch target), and the instruction's own address.
// The loop walks the records of a page in order, one after the other, and
// charges each instruction's fetch on the page as the bus would; a branch
// within the page goes on at its target's record without a page lookup. A
// record is decoded the first time it runs (an undecoded record holds the
// decoder), and a write into the page forgets the records of the bytes
// written, so self-modifying code runs as written.
//
// The loop leaves the PC alone while it walks: the records know their
// addresses. A record that needs the PC of the list handlers (a general
// record, the slow path of a load or store) sets it first and tells the loop
// to look at everything again (sim_op_sync): the run state, the page, the
// count. Records of the plain run keep no known masks and make no replay
// checks (sim_plain.h); in a run with replay inputs every record is a
// general one over its list handler.
#pragma once
#include <cstdint>

#include "sim/sim_insn.h"

namespace ksx {

struct sim_core;
struct sim_op;

// A record's handler runs one decoded instruction at simulated time now
// (its fetch charged), `left` instructions of the walk counting this one,
// and returns the simulated time after it. The loop
// keeps the time in a register while the records run and hands it on; the
// models' time word holds it only where something outside the records may
// read it (a general record, a slow path, the end of the run). What the
// loop does next is in the walk (sim_walk.result).
using sim_op_fn = uint64_t (*)(sim_core& core, const sim_op& op, uint64_t now, int left);

struct sim_op {
    sim_op_fn fn;      // never null: an undecoded record holds the decoder
    sim_exec_fn exec;  // the word handler a general record calls
    uint32_t pc;       // the instruction's address, fixed when the page is made
    uint32_t word;
    uint32_t imm;      // immediate, rotate mask or absolute branch target
    uint8_t d, a, b, c;
};

// How a walk ends.
inline constexpr int sim_op_next = 0;  // the walk ended (sim_walk.at); PC not kept
inline constexpr int sim_op_jump = 1;  // a branch left the page: the PC holds its target
inline constexpr int sim_op_sync = 2;  // executed, PC as a list handler leaves it: check everything
inline constexpr int sim_op_stop = 0x100;  // or-ed with the list handler's nonzero result

// One walk over the records of a page. A record that completes goes on
// with the next one itself (its own dispatch, so every record's jump is
// predicted on its own), charging that one's fetch, while the walk allows:
// at most `left` instructions, within the page, no timer due. The timer
// limit is counted in `left` as well: a walk starts with no more
// instructions than the fetches that fit before the next timer, and a
// record that moves the time otherwise (an access with a wait that leaves
// the count's last fetch beyond the timer, a general record) lowers it; so
// a record that completes tests one counter. A walk
// that ends returns to the loop, which goes on at `at`.
struct sim_walk {
    sim_op* ops;  // the page's records
    const sim_op* end;
    uint32_t base;     // the page's first address (or-ed with sim_walk_unmatched_base: see sim_run_blocks)
    int left;          // instructions an ended walk could still have completed
    int total;         // the instructions the walk was given, less those the timer took away
    const sim_op* at;  // where an ended walk goes on
    uint64_t fetch_cost;  // the page's wait or one core cycle, whichever is longer
    // A walk of compiled VLE blocks (sim_jit.h): the page's wait, charged
    // again for a 32-bit word's second halfword, and the fetch of a 32-bit
    // word (the walk's count is the number of those that fit).
    uint64_t half_wait;
    uint64_t step_cost;
    const uint64_t* next_due;
    uint64_t due;  // *next_due, read again after every general record
    uint32_t* pending;
    int32_t* budget;
    int32_t budget_full;
    int result;  // how the walk ended (sim_op_next ...)
    int entry_left;  // `left` at the entry of the running compiled block (sim_jit.h)
    // The direct data pages of the walk's last load and last store (key
    // 0x10000: none), taken from the models' table at the first access and
    // forgotten at every walk's start and after every general record, the
    // only places where the table, the code marks or the byte order can
    // change.
    uint32_t read_key;
    uint32_t write_key;
    const uint8_t* read;
    uint8_t* write;
    uint64_t read_wait;
    uint64_t write_wait;
    bool write_code;  // the store page holds decoded code
    bool big_endian;
    // The same for compiled blocks (sim_jit.h), forgotten with them, and
    // for a store only of a page without decoded code, in one way for each
    // group of base registers (sim_block_page_way), so that accesses through
    // different bases to different pages (the stack, data, a table among
    // the code) keep their pages apart.
    struct block_page {
        uint32_t tag;    // the page's first address (sim_no_block_page: none)
        uint32_t unused;
        uintptr_t bias;  // its bytes less that address
        uint64_t wait;
        uint64_t unused2;
    };
    static constexpr int block_page_ways = 5;
    block_page block_read[block_page_ways];
    block_page block_write[block_page_ways];
};

// A bit no branch target has under the walk's page mask (0xFFFF0003):
// a walk whose base carries it goes on at no branch's target itself.
inline constexpr uint32_t sim_walk_unmatched_base = 0x4;

// The tag of no page in sim_walk: its low bits are never those of a page's
// first address.
inline constexpr uint32_t sim_no_block_page = 0xFFFF;

// The way of a compiled access through base register `base` (0: none):
// the stack pointer one of its own, the others by their number's low bits.
constexpr int sim_block_page_way(uint32_t base) { return base == 1 ? 4 : int(base & 3); }

// Forgets the compiled blocks' data pages of the walk.
inline void sim_walk_forget_block_pages(sim_walk& w) {
    for (sim_walk::block_page& p : w.block_read) p.tag = sim_no_block_page;
    for (sim_walk::block_page& p : w.block_write) p.tag = sim_no_block_page;
}

// The longest walk: the records call each other, so without tail calls
// (an unoptimised build) a walk is as deep as it is long. An optimised
// build turns the records' calls of the next one into jumps (and compiled
// blocks always jump), so its walks may be longer, each return to the
// loop costing as much as a few records.
#if defined(__OPTIMIZE__)
inline constexpr int sim_walk_limit = 4096;
#else
inline constexpr int sim_walk_limit = 128;
#endif

// Walks end at the latest where the core's instruction count reaches a
// multiple of sim_walk_limit, and the back-end's run slices end there too
// (sim_backend.cpp), so that where a walk is cut does not depend on how
// long the host took over a slice: which records a run decodes, and so
// which blocks it compiles, are the same in every run of a program. The
// instructions from the count `done` to the next such point past it (the
// run loop's limit, whatever the caller's build):
int sim_walk_to_grid(uint64_t done);

// Records of a classic page.
inline constexpr uint32_t sim_code_page_words = 0x10000 / 4;

// The records of a page made at base: every one undecoded, then the end
// record after its last word (a walk that reaches it ends).
void sim_ops_clear(sim_op* ops, uint32_t base);
// Forgets one record (its fields stay for a handler that is running it).
void sim_op_forget(sim_op& op);
// Whether a record is decoded, and whether it is a general one (its word
// handler, with the PC of the list handlers).
bool sim_op_decoded(const sim_op& op);
bool sim_op_general(const sim_op& op);

// Fills a record for a word of classic code in a plain run; false when the
// word's form has no record of its own (a general record runs it).
using sim_op_maker = bool (*)(sim_op& op, uint32_t word);
// The maker of the list record named `name`, or null.
sim_op_maker sim_op_maker_of(const char* name);

// What a record's handler does, for the block compiler (sim_jit.h): the
// operation and its form. The fields the handler reads are the record's.
enum class sim_op_kind : uint8_t {
    none,  // the compiler does not know the handler
    li, addi, mulli, or_imm, xor_imm, and_imm, carrying, compare, rlwinm, rlwimi,
    b, bc, blr, add, subf, neg, mullw, and_, andc, or_, xor_, nor, eqv, orc, nand, mr,
    srawi, extsb, extsh, move_from, move_to, mfcr, mtcrf, load, store,
    // The forms compiled since: the carrying register forms, shifts by a
    // register, rlwnm, cntlzw, multiply-high, divide, CR logic and mcrf,
    // branches through LR (any test, linking) and through CTR.
    carry_form, slw, srw, sraw, rlwnm, cntlzw, mulhw, divw, cr_logic, mcrf, bcctr,
    // Words without a record of their own that the compiler takes all the
    // same: floating-point arithmetic (a call of the word's handler) and
    // floating-point loads and stores; AltiVec and SPE register forms (a
    // call of the word's handler, the block's registers written back
    // before it and read again after).
    fp_call, fp_load, fp_store, call,
    // lmw and stmw: the words from rD to r31 at EA, in the register file.
    load_multiple, store_multiple,
    // The AltiVec element loads and stores (lvebx ... stvewx): the element
    // the EA selects, in the register file; the SPE loads and stores
    // (evldd ... evstwwo): rD's upper half in the register file, op.c the
    // way the halves take or give the data.
    vector_element_load, vector_element_store, spe_load, spe_store,
    // sc, rfi and rfci (se_sc, se_rfi, se_rfci and se_rfdi in VLE code):
    // the word's handler called with the block's registers written back,
    // the walk ending at the PC it leaves; always a block's last word.
    system,
    // System words without a record of their own that blocks compile (the
    // privileged ones leave the block before them in problem state, for
    // their record to take the program interrupt): those that change no
    // state the core models here (barriers, touches, the cache-block words
    // of the back-end, whose caches they leave alone), mfmsr, mtmsr, wrtee
    // and wrteei (the block left before one that turns on an interrupt
    // enable or changes any other bit), the moves of SPRs that are
    // register words alone (op.a the word), and the time-base reads.
    sys_nothing, sys_mfmsr, sys_mtmsr, sys_wrtee, spr_read, spr_write, time_base_read,
};
struct sim_op_shape {
    sim_op_kind kind = sim_op_kind::none;
    bool record = false;    // sets CR0 from the result
    bool sign = false;      // a signed compare; a load that extends a halfword's sign; subfic
    bool immediate = false; // a compare with the immediate
    bool update = false;    // a load or store that writes its EA back to rA
    bool indexed = false;   // EA = (rA or 0) + rB
    bool absolute = false;  // a load with rA field 0: EA = the immediate
    bool base_r0 = false;   // an rA field of 0 names r0, not zero (VLE code's forms that read r0)
    uint8_t width = 0;      // bytes of a load or store
    uint8_t test = 0;       // a conditional branch: 1 CTR, 2 the CR bit, 3 both
    bool link = false;      // a branch that sets LR
    bool reverse = false;   // a load or store with its bytes reversed
    // carry_form: rA inverted; the second addend (0 rB, 1 zero, 2 minus
    // one); the carry in (0 none, 1 one, 2 XER[CA]). cr_logic: the
    // operation (sim_cr_logic_op).
    bool invert = false;
    uint8_t addend = 0;
    uint8_t carry_in = 0;
    uint8_t logic = 0;
    // The system words: supervisor-only (MSR[PR] checked); an SPR read
    // whose known mask is all or nothing; the block ends after the word
    // (icbi).
    bool privileged = false;
    bool whole = false;
    bool ends_block = false;
};
// The operations of the CR logic records, in shape.logic.
enum sim_cr_logic_op : uint8_t { cr_op_and, cr_op_or, cr_op_xor, cr_op_nand, cr_op_nor, cr_op_eqv, cr_op_andc, cr_op_orc };
sim_op_shape sim_op_shape_of(sim_op_fn fn);
// Fills a record for a word of classic code with its own handler in a plain
// run, as the decoder would; false when the word has none (the record is
// then left undefined). op.pc must be set.
bool sim_op_make_plain(const sim_core& core, sim_op& op, uint32_t word);

// A branch taken to `target` after the instruction that made it (now: its
// time, left: the walk's count with it), as the records go on: at the
// target's record within the walk's page, else back to the loop with the
// PC at the target. Compiled blocks end their branches off the page and
// through LR and CTR here.
uint64_t sim_walk_to(sim_core& core, uint32_t target, uint64_t now, int left);

// The free-running loop of classic code over decoded pages: up to count
// instructions, at least one; the result of sim_run.
int sim_run_blocks(sim_core& core, int count);

}  // namespace ksx
