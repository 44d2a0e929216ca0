// Block execution of classic code: the records of the hot instructions and
// the loop over decoded pages.
#include "sim/sim_block.h"
#include "sim/sim_debug.h"

#include <bit>
#include <cstring>

#include "base/bytes.h"
#include "sim/sim_code.h"
#include "sim/sim_core.h"
#include "sim/sim_dispatch.h"
#include "sim/sim_integer.h"
#include "sim/sim_jit.h"
#include "sim/sim_loadstore.h"
#include "sim/sim_names.h"
#include "sim/sim_plain.h"
#include "sim/sim_step.h"

namespace ksx {

namespace {

inline uint32_t* gpr(sim_core& core) { return core.engine.ctx.reg; }

// CR field n from a compare result (as cr_field_table indexes it), SO
// copied from XER.
inline void set_cr_field(uint32_t* r, uint32_t n, int result) {
    const uint32_t so = (r[rw::xer] & xer_so) ? 8 : 0;
    r[rw::cr] = (r[rw::cr] & ~cr_field(n)) | ((cr_field_table[uint32_t(result) + so] >> (4 * n)) & cr_field(n));
}
inline void set_cr0(uint32_t* r, uint32_t value) { set_cr_field(r, 0, sim_compare_signed(value, 0)); }

inline uint32_t rotate_mask(uint32_t mb, uint32_t me) {
    const uint32_t from = 0xFFFFFFFFu >> mb;
    const uint32_t to = 0xFFFFFFFFu << (31 - me);
    return mb <= me ? (from & to) : (from | to);
}

// Ends the walk with what the loop does next and the instructions it may
// still complete; returns the time.
inline uint64_t walk_end(sim_core& core, uint64_t now, int next, int left) {
    core.code.walk.result = next;
    core.code.walk.left = left;
    return now;
}

// --- the walk ------------------------------------------------------------------------------------

// The fetches of the walk that fit from now before the next timer.
inline int fetches_before_due(const sim_walk& w, uint64_t now) {
    if (now > w.due) return 0;
    if (w.fetch_cost == 0 || w.due - now >= uint64_t(sim_walk_limit) * w.fetch_cost) return sim_walk_limit;
    const uint64_t n = (w.due - now) / w.fetch_cost;
    return n < uint64_t(sim_walk_limit) ? int(n) : sim_walk_limit;
}

// After a record moved the time to now otherwise than by a fetch: the
// instructions after the running one (left counts it) no more than fit.
inline void fit_walk_to_due(sim_walk& w, uint64_t now, int& left) {
    const int fit = fetches_before_due(w, now);
    if (left - 1 > fit) {
        w.total -= left - 1 - fit;
        left = fit + 1;
    }
}

// After an access that waited until now: the count lowered only when its
// last fetch would now pass the timer.
inline void take_wait(sim_walk& w, uint64_t now, int& left) {
    if (now + uint64_t(left - 1) * w.fetch_cost > w.due) fit_walk_to_due(w, now, left);
}

// After an instruction that completed: on with the record `next` when the
// walk allows (charging its fetch), else back to the loop. The count of
// the walk holds the timer limit (sim_walk), so the fetch needs no test of
// its own but after a general record, which may have moved the time and
// the timer. Within a walk nothing but a general record touches the
// pending cycle and the callback budget after the first fetch has set them
// (0 and full), and nothing else changes the fetch cost: a record after a
// general one sets them again. The page's end record (op_page_end) ends a
// walk that reaches it, so only the step after a general record, which
// must not touch the pending cycle and the budget for it, looks for the
// end itself.
template <bool AfterGeneral = false>
[[gnu::always_inline]] inline uint64_t walk_on(sim_core& core, const sim_op* next, uint64_t now, int left) {
    sim_walk& w = core.code.walk;
    if (AfterGeneral) {
        w.due = *w.next_due;
        fit_walk_to_due(w, now, left);
    }
    --left;
    if (left <= 0 || (AfterGeneral && next == w.end)) {
        w.at = next;
        return walk_end(core, now, sim_op_next, left);
    }
    if (AfterGeneral) {
        *w.pending = 0;
        *w.budget = w.budget_full;
    }
    return next->fn(core, *next, now + w.fetch_cost, left);
}

// walk_on for a record whose next one is most often of one kind (a
// conditional branch on the CR after a compare): when it is, that record's
// handler is entered by a direct call, which the compiler inlines here, so
// the pair runs without a dispatch between its two words. Anything else
// in the next word (another record, one not decoded yet or forgotten after
// a store into it, the page's end record) is entered as walk_on enters it,
// and the branch's record still runs on its own when a jump lands on it.
template <sim_op_fn Likely>
[[gnu::always_inline]] inline uint64_t walk_on_to(sim_core& core, const sim_op* next, uint64_t now, int left) {
    sim_walk& w = core.code.walk;
    --left;
    if (left <= 0) {
        w.at = next;
        return walk_end(core, now, sim_op_next, left);
    }
    const uint64_t t = now + w.fetch_cost;
    if (next->fn == Likely) return Likely(core, *next, t, left);
    return next->fn(core, *next, t, left);
}

// After a branch taken to target: on at its record within the page, else
// back to the loop with the PC at the target.
[[gnu::always_inline]] inline uint64_t walk_to(sim_core& core, uint32_t target, uint64_t now, int left) {
    sim_walk& w = core.code.walk;
    if ((target & 0xFFFF0003u) == w.base) return walk_on(core, &w.ops[(target & 0xFFFF) >> 2], now, left);
    gpr(core)[rw::pc] = target;
    return walk_end(core, now, sim_op_jump, left - 1);
}

inline void forget_data_pages(sim_walk& w, const sim_model_services& m);

// The record after a page's last word: the walk ends there, its fetch not
// charged (the loop goes on at the next page).
uint64_t op_page_end(sim_core& core, const sim_op& op, uint64_t now, int left) {
    core.code.walk.at = &op;
    return walk_end(core, now - core.code.walk.fetch_cost, sim_op_next, left);
}

// --- general records and the decoder ------------------------------------------------------------

// op_general on the PPC440 while its TLB translates: the word's handler,
// after which the walk ends (the handler may have changed the TLB, the
// MSR or PID); a data access the TLB refused puts the registers back as
// they were before the word, for the interrupt the loop takes.
// The classic floating-point loads and stores (lfs, lfsu, lfd, lfdu, stfs,
// stfsu, stfd, stfdu) change no word of the context but the FPR, rA (the
// update forms, and a replay's repair of the base with its correction):
// those alone are put back.
[[gnu::noinline]] uint64_t translated_fp_access(sim_core& core, const sim_op& op, int left) {
    sim_context& c = core.engine.ctx;
    const int words[3] = {rw::fpr_high(insn_rd(op.word)), rw::fpr_high(insn_rd(op.word)) + 1, int(insn_ra(op.word))};
    uint32_t reg[3], known[3];
    for (int k = 0; k < 3; ++k) {
        reg[k] = c.reg[words[k]];
        known[k] = c.known[words[k]];
    }
    const uint32_t correction = c.sp_correction;
    const int result = op.exec(core, op.word);
    const uint64_t now = *core.services.models.fast.time;
    if (result) return walk_end(core, now, sim_op_stop | result, left);
    if (core.cache.tlb.data_fault) {
        for (int k = 2; k >= 0; --k) {
            c.reg[words[k]] = reg[k];
            c.known[words[k]] = known[k];
        }
        c.sp_correction = correction;
    }
    return walk_end(core, now, sim_op_sync, left);
}

[[gnu::noinline]] uint64_t translated_general(sim_core& core, const sim_op& op, int left) {
    sim_engine& e = core.engine;
    if (const uint32_t primary = insn_primary(op.word); primary >= 48 && primary <= 55)
        return translated_fp_access(core, op, left);
    const sim_context before = e.ctx;
    const int result = op.exec(core, op.word);
    const uint64_t now = *core.services.models.fast.time;
    if (result) return walk_end(core, now, sim_op_stop | result, left);
    if (core.cache.tlb.data_fault) {
        e.ctx = before;
        return walk_end(core, now, sim_op_sync, left);
    }
    return walk_end(core, now, sim_op_sync, left);
}

// A word without a record of its own: its word handler, with the PC of the
// list handlers. It goes on with the next record only when the handler left
// the flow, the run state and the page as they were.
uint64_t op_general(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const sim_model_services& m = core.services.models;
    const uint32_t pc = op.pc;
    r[rw::pc] = pc;
    *m.fast.time = now;
    if (sim_tlb440_fetch_translated(core.cache)) return translated_general(core, op, left);
    const int result = op.exec(core, op.word);
    now = *m.fast.time;
    if (result) return walk_end(core, now, sim_op_stop | result, left);
    // With the instruction cache filling at each fetch the loop takes the
    // next word: the handler may have changed the cache (an icbi, a cache
    // control register) or turned the fills on.
    if (r[rw::pc] != pc || *m.run_state != sim_run_running || sim_tlb440_fetch_translated(core.cache) ||
        core.debug.fetch_check)
        return walk_end(core, now, sim_op_sync, left);
    const sim_code_page* page = sim_code_page_of(core.code, pc >> 16);
    if (!page || !m.fast.pages || m.fast.pages[pc >> 16].read != page->source)
        return walk_end(core, now, sim_op_sync, left);
    // A clock change takes the page away; should the bus give it back in
    // the same instruction, its fetches may cost another time.
    const uint64_t c = *m.fast.cycle_time, wait = m.fast.pages[pc >> 16].read_wait;
    if ((wait > c ? wait : c) != core.code.walk.fetch_cost) return walk_end(core, now, sim_op_sync, left);
    forget_data_pages(core.code.walk, m);
    return walk_on<true>(core, &op + 1, now, left);
}

// Fills a record for its word: its own handler in a plain run where it has
// one, else a general record.
bool make_plain_op(const sim_core& core, sim_op& op, uint32_t word) {
    const sim_dispatch_tables& t = core.tables;
    const uint32_t primary = insn_primary(word);
    int family = -1;
    for (int f = 0; f < sim_ext_family_count; ++f)
        if (sim_ext_families[f] == primary) family = f;
    const sim_op_maker maker = family >= 0 ? t.op_ext[family][insn_xo(word)] : t.op_classic[primary];
    return maker && maker(op, word);
}

void make_op(sim_core& core, sim_op& op, uint32_t word) {
    const sim_dispatch_tables& t = core.tables;
    op.word = word;
    if (core.code.plain) {
        if (make_plain_op(core, op, word)) return;
        op.exec = sim_classic_plain_handler(t, word);
    } else {
        op.exec = sim_classic_handler(t, word);
    }
    op.fn = op_general;
}

// An undecoded record: decoded from the page's bytes, then run. In a part
// of a small page without bytes to run the walk ends before it, as at the
// page's end.
uint64_t op_decode(sim_core& core, const sim_op& op, uint64_t now, int left) {
    const sim_code_page* page = sim_code_page_of(core.code, op.pc >> 16);
    const uint8_t* at = sim_code_page_word(*page, op.pc & 0xFFFF);
    if (!at) return op_page_end(core, op, now, left);
    const uint32_t word = *core.services.models.fast.big_endian ? get_u32be(at) : get_u32le(at);
    sim_op& record = const_cast<sim_op&>(op);
    make_op(core, record, word);
    if (core.code.plain) sim_jit_compile(core, *const_cast<sim_code_page*>(page), record);
    return record.fn(core, record, now, left);
}

// Which tests a conditional branch makes: BO 0x04 clear decrements and
// tests CTR, BO 0x10 clear tests the CR bit.
enum class branch_test : uint8_t { none, ctr, cr, both };

template <branch_test Test, bool Link>
inline uint64_t op_bc(sim_core& core, const sim_op& op, uint64_t now, int left);

// The record that most often follows one that sets a CR field.
constexpr sim_op_fn op_branch_on_cr = op_bc<branch_test::cr, false>;

// walk_on after a record that sets CR0 when Record.
template <bool Record>
[[gnu::always_inline]] inline uint64_t walk_on_after_cr(sim_core& core, const sim_op* next, uint64_t now, int left) {
    if (Record) return walk_on_to<op_branch_on_cr>(core, next, now, left);
    return walk_on(core, next, now, left);
}

// --- immediate arithmetic and logic ------------------------------------------------------------

uint64_t op_li(sim_core& core, const sim_op& op, uint64_t now, int left) {
    gpr(core)[op.d] = op.imm;
    return walk_on(core, &op + 1, now, left);
}

uint64_t op_addi(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    r[op.d] = r[op.a] + op.imm;
    return walk_on(core, &op + 1, now, left);
}

bool make_add_immediate(sim_op& op, uint32_t i, uint32_t value) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.imm = value;
    op.fn = op.a ? op_addi : op_li;
    return true;
}
bool make_addi(sim_op& op, uint32_t i) { return make_add_immediate(op, i, insn_simm(i)); }
bool make_addis(sim_op& op, uint32_t i) { return make_add_immediate(op, i, insn_uimm(i) << 16); }

uint64_t op_mulli(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    r[op.d] = r[op.a] * op.imm;
    return walk_on(core, &op + 1, now, left);
}
bool make_mulli(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.imm = insn_simm(i);
    op.fn = op_mulli;
    return true;
}

enum class logic_op : uint8_t { or_, xor_, and_, andc, nor, eqv, orc, nand, slw, srw };

template <logic_op Op>
constexpr uint32_t apply(uint32_t s, uint32_t b) {
    switch (Op) {
    case logic_op::or_: return s | b;
    case logic_op::xor_: return s ^ b;
    case logic_op::and_: return s & b;
    case logic_op::andc: return s & ~b;
    case logic_op::nor: return ~(s | b);
    case logic_op::eqv: return ~(s ^ b);
    case logic_op::orc: return s | ~b;
    case logic_op::nand: return ~(s & b);
    case logic_op::slw: return (b & 0x20) ? 0 : s << (b & 31);
    case logic_op::srw: return (b & 0x20) ? 0 : s >> (b & 31);
    }
    return 0;
}

// rA = rS op imm (d = rS, a = rA).
template <logic_op Op, bool SetsCr>
uint64_t op_logical_immediate(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t result = apply<Op>(r[op.d], op.imm);
    r[op.a] = result;
    if (SetsCr) set_cr0(r, result);
    return walk_on_after_cr<SetsCr>(core, &op + 1, now, left);
}

template <logic_op Op, int Shift, bool SetsCr>
bool make_logical_immediate(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.imm = insn_uimm(i) << Shift;
    op.fn = op_logical_immediate<Op, SetsCr>;
    return true;
}

// Carrying immediate arithmetic: rD = rA + imm or imm - rA, XER[CA] the
// carry out (d = rD, a = rA).
template <bool Subtract, bool Record>
uint64_t op_carrying(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint64_t sum = Subtract ? uint64_t(~r[op.a]) + op.imm + 1 : uint64_t(r[op.a]) + op.imm;
    const uint32_t result = uint32_t(sum);
    r[op.d] = result;
    r[rw::xer] = (r[rw::xer] & ~xer_ca) | ((sum >> 32) ? xer_ca : 0);
    if (Record) set_cr0(r, result);
    return walk_on_after_cr<Record>(core, &op + 1, now, left);
}

template <bool Subtract, bool Record>
bool make_carrying(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.imm = insn_simm(i);
    op.fn = op_carrying<Subtract, Record>;
    return true;
}

// --- compares ----------------------------------------------------------------------------------

// CR field c from rA against imm or rB.
template <bool Signed, bool Immediate>
uint64_t op_compare(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t a = r[op.a];
    const uint32_t b = Immediate ? op.imm : r[op.b];
    set_cr_field(r, op.c, Signed ? sim_compare_signed(a, b) : sim_compare_unsigned(a, b));
    return walk_on_to<op_branch_on_cr>(core, &op + 1, now, left);
}

template <bool Signed, bool Immediate>
bool make_compare(sim_op& op, uint32_t i) {
    if (insn_l(i)) return false;  // the 64-bit form stops
    op.a = uint8_t(insn_ra(i));
    op.b = uint8_t(insn_rb(i));
    op.c = uint8_t(insn_crfd(i));
    op.imm = Signed ? insn_simm(i) : insn_uimm(i);
    op.fn = op_compare<Signed, Immediate>;
    return true;
}

// --- rotates -----------------------------------------------------------------------------------

// d = rS, a = rA, b = SH, imm = the mask.
template <bool Record>
uint64_t op_rlwinm(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t value = rotl32(r[op.d], op.b) & op.imm;
    r[op.a] = value;
    if (Record) set_cr0(r, value);
    return walk_on_after_cr<Record>(core, &op + 1, now, left);
}

template <bool Record>
uint64_t op_rlwimi(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t value = (rotl32(r[op.d], op.b) & op.imm) | (r[op.a] & ~op.imm);
    r[op.a] = value;
    if (Record) set_cr0(r, value);
    return walk_on_after_cr<Record>(core, &op + 1, now, left);
}

// rlwnm: the rotation from rB (b = rB).
template <bool Record>
uint64_t op_rlwnm(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t value = rotl32(r[op.d], r[op.b]) & op.imm;
    r[op.a] = value;
    if (Record) set_cr0(r, value);
    return walk_on_after_cr<Record>(core, &op + 1, now, left);
}

bool make_rlwnm(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.b = uint8_t(insn_rb(i));
    op.imm = rotate_mask(insn_mb(i), insn_me(i));
    op.fn = insn_rc(i) ? op_rlwnm<true> : op_rlwnm<false>;
    return true;
}

template <bool Insert>
bool make_rotate(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.b = uint8_t(insn_rb(i));
    op.imm = rotate_mask(insn_mb(i), insn_me(i));
    if (Insert)
        op.fn = insn_rc(i) ? op_rlwimi<true> : op_rlwimi<false>;
    else
        op.fn = insn_rc(i) ? op_rlwinm<true> : op_rlwinm<false>;
    return true;
}

// --- branches ----------------------------------------------------------------------------------

constexpr branch_test test_of(uint32_t bo) {
    const bool ctr = !(bo & 0x04), cr = !(bo & 0x10);
    return ctr && cr ? branch_test::both : ctr ? branch_test::ctr : cr ? branch_test::cr : branch_test::none;
}

// d = BO, a = BI. CTR is decremented first when BO asks.
template <branch_test Test>
inline bool condition(uint32_t* r, const sim_op& op) {
    bool ok = true;
    if constexpr (Test == branch_test::ctr || Test == branch_test::both) {
        r[rw::ctr] -= 1;
        ok = (op.d & 0x02) ? r[rw::ctr] == 0 : r[rw::ctr] != 0;
    }
    if constexpr (Test == branch_test::cr || Test == branch_test::both)
        ok = ok && ((r[rw::cr] & cr_bit(op.a)) != 0) == ((op.d & 0x08) != 0);
    return ok;
}

// imm = the target.
template <bool Link>
uint64_t op_b(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    if (Link) r[rw::lr] = op.pc + 4;
    return walk_to(core, op.imm, now, left);
}

template <branch_test Test, bool Link>
[[gnu::always_inline]] inline uint64_t op_bc(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const bool taken = condition<Test>(r, op);
    if (Link) r[rw::lr] = op.pc + 4;
    if (!taken) return walk_on(core, &op + 1, now, left);
    return walk_to(core, op.imm, now, left);
}

// The target from LR (its low two bits kept, as the list handler keeps them).
template <branch_test Test, bool Link>
uint64_t op_bclr(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const bool taken = condition<Test>(r, op);
    const uint32_t target = r[rw::lr];
    if (Link) r[rw::lr] = op.pc + 4;
    if (!taken) return walk_on(core, &op + 1, now, left);
    return walk_to(core, target, now, left);
}

template <branch_test Test, bool Link>
uint64_t op_bcctr(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const bool taken = condition<Test>(r, op);
    if (Link) r[rw::lr] = op.pc + 4;
    if (!taken) return walk_on(core, &op + 1, now, left);
    return walk_to(core, r[rw::ctr] & ~3u, now, left);
}

bool make_b(sim_op& op, uint32_t i) {
    op.imm = insn_aa(i) ? insn_li(i) : op.pc + insn_li(i);
    op.fn = insn_rc(i) ? op_b<true> : op_b<false>;
    return true;
}

// The handler of a conditional branch for its tests and link.
template <template <branch_test, bool> class Kind>
sim_op_fn conditional_of(uint32_t bo, bool link) {
    switch (test_of(bo)) {
    case branch_test::none: return link ? Kind<branch_test::none, true>::fn : Kind<branch_test::none, false>::fn;
    case branch_test::ctr: return link ? Kind<branch_test::ctr, true>::fn : Kind<branch_test::ctr, false>::fn;
    case branch_test::cr: return link ? Kind<branch_test::cr, true>::fn : Kind<branch_test::cr, false>::fn;
    case branch_test::both: return link ? Kind<branch_test::both, true>::fn : Kind<branch_test::both, false>::fn;
    }
    return nullptr;
}
template <branch_test T, bool L>
struct bc_kind {
    static constexpr sim_op_fn fn = op_bc<T, L>;
};
template <branch_test T, bool L>
struct bclr_kind {
    static constexpr sim_op_fn fn = op_bclr<T, L>;
};
template <branch_test T, bool L>
struct bcctr_kind {
    static constexpr sim_op_fn fn = op_bcctr<T, L>;
};

void fill_condition(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
}

bool make_bc(sim_op& op, uint32_t i) {
    fill_condition(op, i);
    op.imm = insn_aa(i) ? insn_bd(i) : op.pc + insn_bd(i);
    op.fn = conditional_of<bc_kind>(op.d, insn_rc(i));
    return true;
}

bool make_bclr(sim_op& op, uint32_t i) {
    fill_condition(op, i);
    op.fn = conditional_of<bclr_kind>(op.d, insn_rc(i));
    return true;
}

bool make_bcctr(sim_op& op, uint32_t i) {
    fill_condition(op, i);
    // bcctr does not decrement CTR: only its CR test counts.
    op.fn = conditional_of<bcctr_kind>(op.d | 0x04, insn_rc(i));
    return true;
}

// --- register arithmetic and logic (opcode 31) ---------------------------------------------------

enum class adder : uint8_t { add, subf, neg, mullw };

// d = rD, a = rA, b = rB.
template <adder A, bool Record>
uint64_t op_add_form(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t a = r[op.a], bv = r[op.b];
    const uint32_t result = A == adder::add    ? a + bv
                            : A == adder::subf ? bv - a
                            : A == adder::neg  ? 0u - a
                                               : a * bv;
    r[op.d] = result;
    if (Record) set_cr0(r, result);
    return walk_on_after_cr<Record>(core, &op + 1, now, left);
}

template <adder A>
bool make_add_form(sim_op& op, uint32_t i) {
    if (insn_oe(i) || (A == adder::neg && insn_rb(i) != 0)) return false;
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.b = uint8_t(insn_rb(i));
    op.fn = insn_rc(i) ? op_add_form<A, true> : op_add_form<A, false>;
    return true;
}

// d = rS, a = rA, b = rB.
template <logic_op Op, bool Record>
uint64_t op_logic(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t value = apply<Op>(r[op.d], r[op.b]);
    r[op.a] = value;
    if (Record) set_cr0(r, value);
    return walk_on_after_cr<Record>(core, &op + 1, now, left);
}

// or rA,rS,rS: the register move.
uint64_t op_mr(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    r[op.a] = r[op.d];
    return walk_on(core, &op + 1, now, left);
}

template <logic_op Op>
bool make_logic(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.b = uint8_t(insn_rb(i));
    op.fn = insn_rc(i) ? op_logic<Op, true> : op_logic<Op, false>;
    if (Op == logic_op::or_ && !insn_rc(i) && op.d == op.b) op.fn = op_mr;
    return true;
}

template <bool Record>
uint64_t op_srawi(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t v = r[op.d], n = op.b;
    const uint32_t result = n == 0 ? v : uint32_t(int32_t(v) >> n);
    const bool carry = n != 0 && int32_t(v) < 0 && (v & ((1u << n) - 1)) != 0;
    r[rw::xer] = (r[rw::xer] & ~xer_ca) | (carry ? xer_ca : 0);
    r[op.a] = result;
    if (Record) set_cr0(r, result);
    return walk_on_after_cr<Record>(core, &op + 1, now, left);
}

bool make_srawi(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.b = uint8_t(insn_rb(i));
    op.fn = insn_rc(i) ? op_srawi<true> : op_srawi<false>;
    return true;
}

template <int Bits, bool Record>
uint64_t op_extend_sign(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t s = r[op.d];
    const uint32_t v = Bits == 8 ? uint32_t(int32_t(int8_t(s))) : uint32_t(int32_t(int16_t(s)));
    r[op.a] = v;
    if (Record) set_cr0(r, v);
    return walk_on_after_cr<Record>(core, &op + 1, now, left);
}

template <int Bits>
bool make_extend_sign(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.fn = insn_rc(i) ? op_extend_sign<Bits, true> : op_extend_sign<Bits, false>;
    return true;
}

// The carrying adders: rD = (rA or NOT rA) + (rB, 0 or -1) + (0, 1 or CA),
// XER[CA] the carry out (d = rD, a = rA, b = rB). OE forms and the forms
// with a nonzero rB field where it must be 0 have no record.
enum class addend : uint8_t { rb, zero, minus_one };
enum class carry_from : uint8_t { zero, one, ca };

template <bool Invert, addend B, carry_from C, bool Record>
uint64_t op_carry_form(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t a = Invert ? ~r[op.a] : r[op.a];
    const uint32_t b = B == addend::rb ? r[op.b] : B == addend::zero ? 0u : 0xFFFFFFFFu;
    const uint32_t c = C == carry_from::one ? 1u : C == carry_from::ca ? ((r[rw::xer] & xer_ca) ? 1u : 0u) : 0u;
    const uint64_t sum = uint64_t(a) + b + c;
    const uint32_t result = uint32_t(sum);
    r[op.d] = result;
    r[rw::xer] = (r[rw::xer] & ~xer_ca) | ((sum >> 32) ? xer_ca : 0);
    if (Record) set_cr0(r, result);
    return walk_on_after_cr<Record>(core, &op + 1, now, left);
}

template <bool Invert, addend B, carry_from C>
bool make_carry_form(sim_op& op, uint32_t i) {
    // subfze and subfme take no rB: a nonzero field is an invalid form.
    if (insn_oe(i) || (Invert && B != addend::rb && insn_rb(i) != 0)) return false;
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.b = uint8_t(insn_rb(i));
    op.fn = insn_rc(i) ? op_carry_form<Invert, B, C, true> : op_carry_form<Invert, B, C, false>;
    return true;
}

// The high word of the product (d = rD, a = rA, b = rB).
template <bool Signed, bool Record>
uint64_t op_multiply_high(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t high = Signed ? uint32_t(uint64_t(int64_t(int32_t(r[op.a])) * int32_t(r[op.b])) >> 32)
                                 : uint32_t((uint64_t(r[op.a]) * r[op.b]) >> 32);
    r[op.d] = high;
    if (Record) set_cr0(r, high);
    return walk_on_after_cr<Record>(core, &op + 1, now, left);
}

template <bool Signed>
bool make_multiply_high(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.b = uint8_t(insn_rb(i));
    op.fn = insn_rc(i) ? op_multiply_high<Signed, true> : op_multiply_high<Signed, false>;
    return true;
}

// A division by zero (and the signed 0x80000000 / -1) leaves rD as it was;
// the Rc form sets CR0 from it all the same.
template <bool Signed, bool Record>
uint64_t op_divide(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t a = r[op.a], b = r[op.b];
    if (!(b == 0 || (Signed && a == 0x80000000u && b == 0xFFFFFFFFu)))
        r[op.d] = Signed ? uint32_t(int32_t(a) / int32_t(b)) : a / b;
    if (Record) set_cr0(r, r[op.d]);
    return walk_on_after_cr<Record>(core, &op + 1, now, left);
}

template <bool Signed>
bool make_divide(sim_op& op, uint32_t i) {
    if (insn_oe(i)) return false;
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.b = uint8_t(insn_rb(i));
    op.fn = insn_rc(i) ? op_divide<Signed, true> : op_divide<Signed, false>;
    return true;
}

// d = rS, a = rA.
template <bool Record>
uint64_t op_cntlzw(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t v = uint32_t(std::countl_zero(r[op.d]));
    r[op.a] = v;
    if (Record) set_cr0(r, v);
    return walk_on_after_cr<Record>(core, &op + 1, now, left);
}

bool make_cntlzw(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.fn = insn_rc(i) ? op_cntlzw<true> : op_cntlzw<false>;
    return true;
}

// d = rS, a = rA, b = rB: the shift from rB's low six bits; a shift of 32
// or more gives the sign in every bit and CA when it is negative.
template <bool Record>
uint64_t op_sraw(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t v = r[op.d], n = r[op.b] & 0x3F;
    uint32_t result;
    bool carry;
    if (n & 0x20) {
        carry = int32_t(v) < 0;
        result = carry ? 0xFFFFFFFFu : 0;
    } else {
        result = n == 0 ? v : uint32_t(int32_t(v) >> n);
        carry = n != 0 && int32_t(v) < 0 && (v & ((1u << n) - 1)) != 0;
    }
    r[rw::xer] = (r[rw::xer] & ~xer_ca) | (carry ? xer_ca : 0);
    r[op.a] = result;
    if (Record) set_cr0(r, result);
    return walk_on_after_cr<Record>(core, &op + 1, now, left);
}

bool make_sraw(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.b = uint8_t(insn_rb(i));
    op.fn = insn_rc(i) ? op_sraw<true> : op_sraw<false>;
    return true;
}

// --- the condition register ---------------------------------------------------------------------

uint64_t op_mfcr(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    r[op.d] = r[rw::cr];
    return walk_on(core, &op + 1, now, left);
}

bool make_mfcr(sim_op& op, uint32_t i) {
    if (insn_ra(i) || insn_rb(i)) return false;
    op.d = uint8_t(insn_rd(i));
    op.fn = op_mfcr;
    return true;
}

// d = rS, imm = the CR bits of the fields FXM selects.
uint64_t op_mtcrf(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    r[rw::cr] = (r[rw::cr] & ~op.imm) | (r[op.d] & op.imm);
    return walk_on(core, &op + 1, now, left);
}

bool make_mtcrf(sim_op& op, uint32_t i) {
    if (i & 0x00100800u) return false;
    const uint32_t fxm = (i >> 12) & 0xFF;  // the most significant bit selects field 0
    op.imm = 0;
    for (uint32_t n = 0; n < 8; ++n)
        if (fxm & (0x80u >> n)) op.imm |= cr_field(n);
    op.d = uint8_t(insn_rd(i));
    op.fn = op_mtcrf;
    return true;
}

// Bit crbD = Op(bit crbA, bit crbB) (d, a, b the bit numbers).
template <bool (*Op)(bool, bool)>
uint64_t op_cr_logic(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t cr = r[rw::cr];
    const bool v = Op((cr & cr_bit(op.a)) != 0, (cr & cr_bit(op.b)) != 0);
    r[rw::cr] = (cr & ~cr_bit(op.d)) | (v ? cr_bit(op.d) : 0);
    return walk_on(core, &op + 1, now, left);
}

template <bool (*Op)(bool, bool)>
bool make_cr_logic(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.b = uint8_t(insn_rb(i));
    op.fn = op_cr_logic<Op>;
    return true;
}

// CR field crfD = field crfS (d, a the field numbers).
uint64_t op_mcrf(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t cr = r[rw::cr];
    r[rw::cr] = (cr & ~cr_field(op.d)) | (nibble_at_field(field_nibble(cr, op.a), op.d) & cr_field(op.d));
    return walk_on(core, &op + 1, now, left);
}

bool make_mcrf(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_crfd(i));
    op.a = uint8_t(insn_crfs(i));
    op.fn = op_mcrf;
    return true;
}

// --- moves of XER, LR and CTR -----------------------------------------------------------------

// mfspr and mtspr of XER, LR and CTR (SPR 1, 8 and 9): plain register
// moves. d = rD or rS, a = the register word of the SPR. Other SPRs have
// no record.
int spr_word(uint32_t i) {
    const uint32_t spr = insn_spr(i);
    return spr == 1 ? rw::xer : spr == 8 ? rw::lr : spr == 9 ? rw::ctr : -1;
}

uint64_t op_mfspr(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    r[op.d] = r[op.a];
    return walk_on(core, &op + 1, now, left);
}

uint64_t op_mtspr(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    r[op.a] = r[op.d];
    return walk_on(core, &op + 1, now, left);
}

template <bool ToSpr>
bool make_spr_move(sim_op& op, uint32_t i) {
    const int word = spr_word(i);
    if (word < 0) return false;
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(word);
    op.fn = ToSpr ? op_mtspr : op_mfspr;
    return true;
}

// --- loads and stores --------------------------------------------------------------------------

inline bool misaligned(uint32_t ea, int width) { return (width == 2 && (ea & 1)) || (width == 4 && (ea & 3)); }

// An aligned access on a direct page. The instruction's fetch has charged
// its pending cycle and refilled the callback budget, so the access charges
// the page's wait alone, when that reaches no timer; false when it must
// take the full path.
template <int Width>
inline bool direct_load(sim_core& core, uint32_t ea, uint32_t& value, uint64_t& now, int& left) {
    if (misaligned(ea, Width)) return false;
    sim_walk& w = core.code.walk;
    const uint32_t key = ea >> 16;
    if (key != w.read_key) {
        const sim_fast_memory* f = core.engine.direct;
        if (!f || !f->pages[key].read) return false;
        w.read_key = key;
        w.read = f->pages[key].read;
        w.read_wait = f->pages[key].read_wait;
    }
    // A record runs no later than the timer, so only a wait can reach it.
    if (w.read_wait) {
        const uint64_t t = now + w.read_wait;
        if (t > w.due) return false;
        now = t;
        take_wait(w, now, left);
    }
    const uint8_t* at = w.read + (ea & 0xFFFF);
    const bool be = w.big_endian;
    if (Width == 4) value = be ? get_u32be(at) : get_u32le(at);
    if (Width == 2) value = be ? get_u16be(at) : get_u16le(at);
    if (Width == 1) value = at[0];
    return true;
}

// What a direct store did: nothing (the full path must make it), a store,
// or a store into a page of decoded code, whose records the store's
// handler must then have forgotten (store_into_code).
enum class stored : uint8_t { no, yes, into_code };

template <int Width>
inline stored direct_store(sim_core& core, uint32_t ea, uint32_t value, uint64_t& now, int& left) {
    if (misaligned(ea, Width)) return stored::no;
    sim_walk& w = core.code.walk;
    const uint32_t key = ea >> 16;
    if (key != w.write_key) {
        const sim_fast_memory* f = core.engine.direct;
        if (!f || !f->pages[key].write) return stored::no;
        w.write_key = key;
        w.write = f->pages[key].write;
        w.write_wait = f->pages[key].write_wait;
        w.write_code = f->code_watch && ((f->code_watch[ea >> 22] >> ((ea >> 16) & 63)) & 1);
    }
    if (w.write_wait) {
        const uint64_t t = now + w.write_wait;
        if (t > w.due) return stored::no;
        now = t;
        take_wait(w, now, left);
    }
    uint8_t* at = w.write + (ea & 0xFFFF);
    const bool be = w.big_endian;
    if (Width == 4) be ? put_u32be(at, value) : put_u32le(at, value);
    if (Width == 2) be ? put_u16be(at, uint16_t(value)) : put_u16le(at, uint16_t(value));
    if (Width == 1) at[0] = uint8_t(value);
    return w.write_code ? stored::into_code : stored::yes;
}

// After a direct store into a page of decoded code: the records of the
// bytes written are forgotten, then the walk goes on (on a forgotten next
// record, which decodes the word as stored). Apart, so that the stores'
// own handlers make no call that returns.
template <int Width>
[[gnu::noinline]] uint64_t store_into_code(sim_core& core, const sim_op& op, uint32_t ea, uint64_t now, int left) {
    const sim_fast_memory* f = core.engine.direct;
    f->code_written(f->code_context, ea, Width);
    return walk_on(core, &op + 1, now, left);
}

// Forgets the walk's data pages (the models' table may have changed).
inline void forget_data_pages(sim_walk& w, const sim_model_services& m) {
    w.read_key = w.write_key = 0x10000;
    sim_walk_forget_block_pages(w);
    w.big_endian = *m.fast.big_endian;
}

// What a load does with the value it read: nothing, the sign of a
// halfword, or its bytes reversed.
enum class load_form : uint8_t { zero, sign_half, reverse };

template <int Width, load_form Form>
inline uint32_t loaded(uint32_t value) {
    if (Form == load_form::sign_half) return uint32_t(int32_t(int16_t(value & 0xFFFF)));
    if (Form == load_form::reverse) return Width == 4 ? __builtin_bswap32(value) : __builtin_bswap16(uint16_t(value));
    return value;
}

constexpr load_form form_of(bool sign_extends) { return sign_extends ? load_form::sign_half : load_form::zero; }

// The full path of an access, with the PC and the time of the list
// handlers; the loop then looks at everything again.
template <int Width, bool Update, load_form Form>
[[gnu::noinline]] uint64_t load_slow(sim_core& core, const sim_op& op, uint32_t ea, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    r[rw::pc] = op.pc;
    uint64_t* const time = core.services.models.fast.time;
    *time = now;
    uint32_t value = 0, mask = 0;
    sim_load_value(core, ea, sim_known, Width, &value, &mask);
    // A PPC440 access its TLB refuses leaves the registers to the
    // interrupt the loop takes (sim_run_blocks).
    if (core.cache.tlb.data_fault) return walk_end(core, *time, sim_op_sync, left);
    r[op.d] = loaded<Width, Form>(value);
    if (Update) r[op.a] = ea;
    return walk_end(core, *time, sim_op_sync, left);
}

template <int Width, bool Update>
[[gnu::noinline]] uint64_t store_slow(sim_core& core, const sim_op& op, uint32_t ea, uint32_t value,
                                      uint64_t now, int left) {
    uint32_t* r = gpr(core);
    r[rw::pc] = op.pc;
    uint64_t* const time = core.services.models.fast.time;
    *time = now;
    sim_store_value(core, ea, sim_known, Width, value, sim_known);
    if (core.cache.tlb.data_fault) return walk_end(core, *time, sim_op_sync, left);
    if (Update) r[op.a] = ea;
    return walk_end(core, *time, sim_op_sync, left);
}

// d = rD, a = rA, imm = D. Update forms with rA = 0 or rA = rD have no
// record (the list handler refuses them).
template <int Width, bool Update, bool Signed>
uint64_t op_load(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t ea = r[op.a] + op.imm;  // r0 as base has its own record
    uint32_t value = 0;
    if (!direct_load<Width>(core, ea, value, now, left))
        return load_slow<Width, Update, form_of(Signed)>(core, op, ea, now, left);
    if (Signed) value = uint32_t(int32_t(int16_t(value & 0xFFFF)));
    r[op.d] = value;
    if (Update) r[op.a] = ea;
    return walk_on(core, &op + 1, now, left);
}

// The same with rA field 0: EA = D.
template <int Width, bool Signed>
uint64_t op_load_absolute(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t ea = op.imm;
    uint32_t value = 0;
    if (!direct_load<Width>(core, ea, value, now, left))
        return load_slow<Width, false, form_of(Signed)>(core, op, ea, now, left);
    if (Signed) value = uint32_t(int32_t(int16_t(value & 0xFFFF)));
    r[op.d] = value;
    return walk_on(core, &op + 1, now, left);
}

template <int Width, bool Update, bool Signed>
bool make_load(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.imm = insn_simm(i);
    if (Update && (op.a == 0 || op.a == op.d)) return false;
    op.fn = op.a ? op_load<Width, Update, Signed> : op_load_absolute<Width, Signed>;
    return true;
}

// d = rS, a = rA, imm = D.
template <int Width, bool Update>
uint64_t op_store(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t a = op.a;
    const uint32_t ea = (a ? r[a] : 0) + op.imm;
    const uint32_t value = r[op.d] & sim_width_mask(Width);
    const stored done = direct_store<Width>(core, ea, value, now, left);
    if (done == stored::no) return store_slow<Width, Update>(core, op, ea, value, now, left);
    if (Update) r[a] = ea;
    if (done == stored::into_code) return store_into_code<Width>(core, op, ea, now, left);
    return walk_on(core, &op + 1, now, left);
}

// The indexed forms: EA = (rA or 0) + rB (d = rD or rS, a = rA, b = rB).
// Update forms with rA = 0 (or, for loads, rA = rD) have no record (the
// list handlers refuse them).
template <int Width, bool Update, load_form Form>
uint64_t op_load_x(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t ea = (op.a ? r[op.a] : 0) + r[op.b];
    uint32_t value = 0;
    if (!direct_load<Width>(core, ea, value, now, left)) return load_slow<Width, Update, Form>(core, op, ea, now, left);
    r[op.d] = loaded<Width, Form>(value);
    if (Update) r[op.a] = ea;
    return walk_on(core, &op + 1, now, left);
}

template <int Width, bool Update, bool Reverse>
uint64_t op_store_x(sim_core& core, const sim_op& op, uint64_t now, int left) {
    uint32_t* r = gpr(core);
    const uint32_t ea = (op.a ? r[op.a] : 0) + r[op.b];
    uint32_t value = r[op.d] & sim_width_mask(Width);
    if (Reverse) value = Width == 4 ? __builtin_bswap32(value) : __builtin_bswap16(uint16_t(value));
    const stored done = direct_store<Width>(core, ea, value, now, left);
    if (done == stored::no) return store_slow<Width, Update>(core, op, ea, value, now, left);
    if (Update) r[op.a] = ea;
    if (done == stored::into_code) return store_into_code<Width>(core, op, ea, now, left);
    return walk_on(core, &op + 1, now, left);
}

template <int Width, bool Update, load_form Form>
bool make_load_x(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.b = uint8_t(insn_rb(i));
    if (Update && (op.a == 0 || op.a == op.d)) return false;
    op.fn = op_load_x<Width, Update, Form>;
    return true;
}

template <int Width, bool Update, bool Reverse>
bool make_store_x(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.b = uint8_t(insn_rb(i));
    if (Update && op.a == 0) return false;
    op.fn = op_store_x<Width, Update, Reverse>;
    return true;
}

template <int Width, bool Update>
bool make_store(sim_op& op, uint32_t i) {
    op.d = uint8_t(insn_rd(i));
    op.a = uint8_t(insn_ra(i));
    op.imm = insn_simm(i);
    op.fn = op_store<Width, Update>;
    return true;
}

struct op_entry {
    const char* name;
    sim_op_maker make;
};

constexpr op_entry op_makers[] = {
    {"addi", make_addi},
    {"addis", make_addis},
    {"mulli", make_mulli},
    {"addic", make_carrying<false, false>},
    {"addic.", make_carrying<false, true>},
    {"subfic", make_carrying<true, false>},
    {"rlwnm", make_rlwnm},
    {"ori", make_logical_immediate<logic_op::or_, 0, false>},
    {"oris", make_logical_immediate<logic_op::or_, 16, false>},
    {"xori", make_logical_immediate<logic_op::xor_, 0, false>},
    {"xoris", make_logical_immediate<logic_op::xor_, 16, false>},
    {"andi.", make_logical_immediate<logic_op::and_, 0, true>},
    {"andis.", make_logical_immediate<logic_op::and_, 16, true>},
    {"cmpi", make_compare<true, true>},
    {"cmpli", make_compare<false, true>},
    {"cmp", make_compare<true, false>},
    {"cmpl", make_compare<false, false>},
    {"rlwinm", make_rotate<false>},
    {"rlwimi", make_rotate<true>},
    {"b", make_b},
    {"bc", make_bc},
    {"bclr", make_bclr},
    {"bcctr", make_bcctr},
    {"add", make_add_form<adder::add>},
    {"subf", make_add_form<adder::subf>},
    {"neg", make_add_form<adder::neg>},
    {"mullw", make_add_form<adder::mullw>},
    {"and", make_logic<logic_op::and_>},
    {"andc", make_logic<logic_op::andc>},
    {"or", make_logic<logic_op::or_>},
    {"xor", make_logic<logic_op::xor_>},
    {"nor", make_logic<logic_op::nor>},
    {"slw", make_logic<logic_op::slw>},
    {"srw", make_logic<logic_op::srw>},
    {"srawi", make_srawi},
    {"extsh", make_extend_sign<16>},
    {"extsb", make_extend_sign<8>},
    {"mfspr", make_spr_move<false>},
    {"mtspr", make_spr_move<true>},
    {"lwz", make_load<4, false, false>},
    {"lwzu", make_load<4, true, false>},
    {"lbz", make_load<1, false, false>},
    {"lbzu", make_load<1, true, false>},
    {"lhz", make_load<2, false, false>},
    {"lhzu", make_load<2, true, false>},
    {"lha", make_load<2, false, true>},
    {"lhau", make_load<2, true, true>},
    {"stw", make_store<4, false>},
    {"stwu", make_store<4, true>},
    {"stb", make_store<1, false>},
    {"stbu", make_store<1, true>},
    {"sth", make_store<2, false>},
    {"sthu", make_store<2, true>},
    {"lwzx", make_load_x<4, false, load_form::zero>},
    {"lbzx", make_load_x<1, false, load_form::zero>},
    {"lhzx", make_load_x<2, false, load_form::zero>},
    {"lhax", make_load_x<2, false, load_form::sign_half>},
    {"lwzux", make_load_x<4, true, load_form::zero>},
    {"lbzux", make_load_x<1, true, load_form::zero>},
    {"lhzux", make_load_x<2, true, load_form::zero>},
    {"lhaux", make_load_x<2, true, load_form::sign_half>},
    {"lwbrx", make_load_x<4, false, load_form::reverse>},
    {"lhbrx", make_load_x<2, false, load_form::reverse>},
    {"stwx", make_store_x<4, false, false>},
    {"stbx", make_store_x<1, false, false>},
    {"sthx", make_store_x<2, false, false>},
    {"stwux", make_store_x<4, true, false>},
    {"stbux", make_store_x<1, true, false>},
    {"sthux", make_store_x<2, true, false>},
    {"stwbrx", make_store_x<4, false, true>},
    {"sthbrx", make_store_x<2, false, true>},
    {"addc", make_carry_form<false, addend::rb, carry_from::zero>},
    {"adde", make_carry_form<false, addend::rb, carry_from::ca>},
    {"addze", make_carry_form<false, addend::zero, carry_from::ca>},
    {"addme", make_carry_form<false, addend::minus_one, carry_from::ca>},
    {"subfc", make_carry_form<true, addend::rb, carry_from::one>},
    {"subfe", make_carry_form<true, addend::rb, carry_from::ca>},
    {"subfze", make_carry_form<true, addend::zero, carry_from::ca>},
    {"subfme", make_carry_form<true, addend::minus_one, carry_from::ca>},
    {"mulhw", make_multiply_high<true>},
    {"mulhwu", make_multiply_high<false>},
    {"divw", make_divide<true>},
    {"divwu", make_divide<false>},
    {"cntlzw", make_cntlzw},
    {"sraw", make_sraw},
    {"eqv", make_logic<logic_op::eqv>},
    {"orc", make_logic<logic_op::orc>},
    {"nand", make_logic<logic_op::nand>},
    {"mfcr", make_mfcr},
    {"mtcrf", make_mtcrf},
    {"mcrf", make_mcrf},
    {"crand", make_cr_logic<cr_and>},
    {"cror", make_cr_logic<cr_or>},
    {"crxor", make_cr_logic<cr_xor>},
    {"crnand", make_cr_logic<cr_nand>},
    {"crnor", make_cr_logic<cr_nor>},
    {"creqv", make_cr_logic<cr_eqv>},
    {"crandc", make_cr_logic<cr_andc>},
    {"crorc", make_cr_logic<cr_orc>},
};

// The handlers the block compiler knows, with what they do.
using K = sim_op_kind;
struct shape_entry {
    sim_op_fn fn;
    sim_op_shape shape;
};

template <branch_test T>
constexpr uint8_t test_bits() {
    return T == branch_test::ctr ? 1 : T == branch_test::cr ? 2 : T == branch_test::both ? 3 : 0;
}
template <branch_test T, bool L>
constexpr shape_entry bc_shape() {
    return {op_bc<T, L>, {.kind = K::bc, .test = test_bits<T>(), .link = L}};
}
template <int W, bool U, bool S>
constexpr shape_entry load_shape() {
    return {op_load<W, U, S>, {.kind = K::load, .sign = S, .update = U, .width = W}};
}
template <int W, bool S>
constexpr shape_entry load_absolute_shape() {
    return {op_load_absolute<W, S>, {.kind = K::load, .sign = S, .absolute = true, .width = W}};
}
template <int W, bool U, load_form F>
constexpr shape_entry load_x_shape() {
    return {op_load_x<W, U, F>,
            {.kind = K::load,
             .sign = F == load_form::sign_half,
             .update = U,
             .indexed = true,
             .width = W,
             .reverse = F == load_form::reverse}};
}
template <int W, bool U>
constexpr shape_entry store_shape() {
    return {op_store<W, U>, {.kind = K::store, .update = U, .width = W}};
}
template <int W, bool U, bool R = false>
constexpr shape_entry store_x_shape() {
    return {op_store_x<W, U, R>, {.kind = K::store, .update = U, .indexed = true, .width = W, .reverse = R}};
}
constexpr shape_entry rc_shape(sim_op_fn fn, K kind, bool record, bool sign = false) {
    return {fn, {.kind = kind, .record = record, .sign = sign}};
}
template <bool I, addend B, carry_from C, bool R>
constexpr shape_entry carry_shape() {
    return {op_carry_form<I, B, C, R>,
            {.kind = K::carry_form, .record = R, .invert = I, .addend = uint8_t(B), .carry_in = uint8_t(C)}};
}
template <branch_test T, bool L>
constexpr shape_entry bclr_shape() {
    return {op_bclr<T, L>, {.kind = K::blr, .test = test_bits<T>(), .link = L}};
}
template <branch_test T, bool L>
constexpr shape_entry bcctr_shape() {
    return {op_bcctr<T, L>, {.kind = K::bcctr, .test = test_bits<T>(), .link = L}};
}
template <bool (*Op)(bool, bool), sim_cr_logic_op L>
constexpr shape_entry cr_logic_shape() {
    return {op_cr_logic<Op>, {.kind = K::cr_logic, .logic = L}};
}

const shape_entry op_shapes[] = {
    {op_li, {.kind = K::li}},
    {op_addi, {.kind = K::addi}},
    {op_mulli, {.kind = K::mulli}},
    {op_logical_immediate<logic_op::or_, false>, {.kind = K::or_imm}},
    {op_logical_immediate<logic_op::xor_, false>, {.kind = K::xor_imm}},
    {op_logical_immediate<logic_op::and_, true>, {.kind = K::and_imm, .record = true}},
    {op_carrying<false, false>, {.kind = K::carrying}},
    {op_carrying<false, true>, {.kind = K::carrying, .record = true}},
    {op_carrying<true, false>, {.kind = K::carrying, .sign = true}},
    {op_compare<true, true>, {.kind = K::compare, .sign = true, .immediate = true}},
    {op_compare<false, true>, {.kind = K::compare, .immediate = true}},
    {op_compare<true, false>, {.kind = K::compare, .sign = true}},
    {op_compare<false, false>, {.kind = K::compare}},
    rc_shape(op_rlwinm<false>, K::rlwinm, false),
    rc_shape(op_rlwinm<true>, K::rlwinm, true),
    rc_shape(op_rlwimi<false>, K::rlwimi, false),
    rc_shape(op_rlwimi<true>, K::rlwimi, true),
    {op_b<false>, {.kind = K::b}},
    {op_b<true>, {.kind = K::b, .link = true}},
    bclr_shape<branch_test::none, false>(),
    bclr_shape<branch_test::none, true>(),
    bclr_shape<branch_test::ctr, false>(),
    bclr_shape<branch_test::ctr, true>(),
    bclr_shape<branch_test::cr, false>(),
    bclr_shape<branch_test::cr, true>(),
    bclr_shape<branch_test::both, false>(),
    bclr_shape<branch_test::both, true>(),
    bcctr_shape<branch_test::none, false>(),
    bcctr_shape<branch_test::none, true>(),
    bcctr_shape<branch_test::cr, false>(),
    bcctr_shape<branch_test::cr, true>(),
    bc_shape<branch_test::none, false>(),
    bc_shape<branch_test::none, true>(),
    bc_shape<branch_test::ctr, false>(),
    bc_shape<branch_test::ctr, true>(),
    bc_shape<branch_test::cr, false>(),
    bc_shape<branch_test::cr, true>(),
    bc_shape<branch_test::both, false>(),
    bc_shape<branch_test::both, true>(),
    rc_shape(op_add_form<adder::add, false>, K::add, false),
    rc_shape(op_add_form<adder::add, true>, K::add, true),
    rc_shape(op_add_form<adder::subf, false>, K::subf, false),
    rc_shape(op_add_form<adder::subf, true>, K::subf, true),
    rc_shape(op_add_form<adder::neg, false>, K::neg, false),
    rc_shape(op_add_form<adder::neg, true>, K::neg, true),
    rc_shape(op_add_form<adder::mullw, false>, K::mullw, false),
    rc_shape(op_add_form<adder::mullw, true>, K::mullw, true),
    rc_shape(op_logic<logic_op::and_, false>, K::and_, false),
    rc_shape(op_logic<logic_op::and_, true>, K::and_, true),
    rc_shape(op_logic<logic_op::andc, false>, K::andc, false),
    rc_shape(op_logic<logic_op::andc, true>, K::andc, true),
    rc_shape(op_logic<logic_op::or_, false>, K::or_, false),
    rc_shape(op_logic<logic_op::or_, true>, K::or_, true),
    rc_shape(op_logic<logic_op::xor_, false>, K::xor_, false),
    rc_shape(op_logic<logic_op::xor_, true>, K::xor_, true),
    rc_shape(op_logic<logic_op::nor, false>, K::nor, false),
    rc_shape(op_logic<logic_op::nor, true>, K::nor, true),
    rc_shape(op_logic<logic_op::eqv, false>, K::eqv, false),
    rc_shape(op_logic<logic_op::eqv, true>, K::eqv, true),
    rc_shape(op_logic<logic_op::orc, false>, K::orc, false),
    rc_shape(op_logic<logic_op::orc, true>, K::orc, true),
    rc_shape(op_logic<logic_op::nand, false>, K::nand, false),
    rc_shape(op_logic<logic_op::nand, true>, K::nand, true),
    {op_mr, {.kind = K::mr}},
    rc_shape(op_srawi<false>, K::srawi, false),
    rc_shape(op_srawi<true>, K::srawi, true),
    rc_shape(op_extend_sign<8, false>, K::extsb, false),
    rc_shape(op_extend_sign<8, true>, K::extsb, true),
    rc_shape(op_extend_sign<16, false>, K::extsh, false),
    rc_shape(op_extend_sign<16, true>, K::extsh, true),
    {op_mfspr, {.kind = K::move_from}},
    {op_mtspr, {.kind = K::move_to}},
    {op_mfcr, {.kind = K::mfcr}},
    {op_mtcrf, {.kind = K::mtcrf}},
    load_shape<4, false, false>(),
    load_shape<4, true, false>(),
    load_shape<1, false, false>(),
    load_shape<1, true, false>(),
    load_shape<2, false, false>(),
    load_shape<2, true, false>(),
    load_shape<2, false, true>(),
    load_shape<2, true, true>(),
    load_absolute_shape<4, false>(),
    load_absolute_shape<1, false>(),
    load_absolute_shape<2, false>(),
    load_absolute_shape<2, true>(),
    load_x_shape<4, false, load_form::zero>(),
    load_x_shape<1, false, load_form::zero>(),
    load_x_shape<2, false, load_form::zero>(),
    load_x_shape<2, false, load_form::sign_half>(),
    load_x_shape<4, true, load_form::zero>(),
    load_x_shape<1, true, load_form::zero>(),
    load_x_shape<2, true, load_form::zero>(),
    load_x_shape<2, true, load_form::sign_half>(),
    store_shape<4, false>(),
    store_shape<4, true>(),
    store_shape<1, false>(),
    store_shape<1, true>(),
    store_shape<2, false>(),
    store_shape<2, true>(),
    store_x_shape<4, false>(),
    store_x_shape<1, false>(),
    store_x_shape<2, false>(),
    store_x_shape<4, true>(),
    store_x_shape<1, true>(),
    store_x_shape<2, true>(),
    load_x_shape<4, false, load_form::reverse>(),
    load_x_shape<2, false, load_form::reverse>(),
    store_x_shape<4, false, true>(),
    store_x_shape<2, false, true>(),
    carry_shape<false, addend::rb, carry_from::zero, false>(),
    carry_shape<false, addend::rb, carry_from::zero, true>(),
    carry_shape<false, addend::rb, carry_from::ca, false>(),
    carry_shape<false, addend::rb, carry_from::ca, true>(),
    carry_shape<false, addend::zero, carry_from::ca, false>(),
    carry_shape<false, addend::zero, carry_from::ca, true>(),
    carry_shape<false, addend::minus_one, carry_from::ca, false>(),
    carry_shape<false, addend::minus_one, carry_from::ca, true>(),
    carry_shape<true, addend::rb, carry_from::one, false>(),
    carry_shape<true, addend::rb, carry_from::one, true>(),
    carry_shape<true, addend::rb, carry_from::ca, false>(),
    carry_shape<true, addend::rb, carry_from::ca, true>(),
    carry_shape<true, addend::zero, carry_from::ca, false>(),
    carry_shape<true, addend::zero, carry_from::ca, true>(),
    carry_shape<true, addend::minus_one, carry_from::ca, false>(),
    carry_shape<true, addend::minus_one, carry_from::ca, true>(),
    rc_shape(op_logic<logic_op::slw, false>, K::slw, false),
    rc_shape(op_logic<logic_op::slw, true>, K::slw, true),
    rc_shape(op_logic<logic_op::srw, false>, K::srw, false),
    rc_shape(op_logic<logic_op::srw, true>, K::srw, true),
    rc_shape(op_sraw<false>, K::sraw, false),
    rc_shape(op_sraw<true>, K::sraw, true),
    rc_shape(op_rlwnm<false>, K::rlwnm, false),
    rc_shape(op_rlwnm<true>, K::rlwnm, true),
    rc_shape(op_cntlzw<false>, K::cntlzw, false),
    rc_shape(op_cntlzw<true>, K::cntlzw, true),
    rc_shape(op_multiply_high<true, false>, K::mulhw, false, true),
    rc_shape(op_multiply_high<true, true>, K::mulhw, true, true),
    rc_shape(op_multiply_high<false, false>, K::mulhw, false),
    rc_shape(op_multiply_high<false, true>, K::mulhw, true),
    rc_shape(op_divide<true, false>, K::divw, false, true),
    rc_shape(op_divide<true, true>, K::divw, true, true),
    rc_shape(op_divide<false, false>, K::divw, false),
    rc_shape(op_divide<false, true>, K::divw, true),
    cr_logic_shape<cr_and, cr_op_and>(),
    cr_logic_shape<cr_or, cr_op_or>(),
    cr_logic_shape<cr_xor, cr_op_xor>(),
    cr_logic_shape<cr_nand, cr_op_nand>(),
    cr_logic_shape<cr_nor, cr_op_nor>(),
    cr_logic_shape<cr_eqv, cr_op_eqv>(),
    cr_logic_shape<cr_andc, cr_op_andc>(),
    cr_logic_shape<cr_orc, cr_op_orc>(),
    {op_mcrf, {.kind = K::mcrf}},
};

}  // namespace

sim_op_shape sim_op_shape_of(sim_op_fn fn) {
    for (const shape_entry& e : op_shapes)
        if (e.fn == fn) return e.shape;
    return {};
}

bool sim_op_make_plain(const sim_core& core, sim_op& op, uint32_t word) {
    op.word = word;
    return make_plain_op(core, op, word);
}

uint64_t sim_walk_to(sim_core& core, uint32_t target, uint64_t now, int left) {
    return walk_to(core, target, now, left);
}

namespace {
constexpr auto op_makers_by_name = sim_sorted_by_name(op_makers);
static_assert(sim_names_unique(op_makers_by_name), "two block-record makers share a name");
}  // namespace

sim_op_maker sim_op_maker_of(const char* name) {
    const op_entry* e = sim_find_by_name(op_makers_by_name, name);
    return e ? e->make : nullptr;
}

void sim_ops_clear(sim_op* ops, uint32_t base) {
    for (uint32_t i = 0; i < sim_code_page_words; ++i) {
        ops[i].fn = op_decode;
        ops[i].pc = base + 4 * i;
    }
    ops[sim_code_page_words].fn = op_page_end;
    ops[sim_code_page_words].pc = base + 0x10000u;
}

void sim_op_forget(sim_op& op) { op.fn = op_decode; }

bool sim_op_decoded(const sim_op& op) { return op.fn != op_decode; }

bool sim_op_general(const sim_op& op) { return op.fn == op_general; }

int sim_walk_to_grid(uint64_t done) {
    static_assert((sim_walk_limit & (sim_walk_limit - 1)) == 0, "the walk limit is a power of two");
    return sim_walk_limit - int(done & uint64_t(sim_walk_limit - 1));
}

int sim_run_blocks(sim_core& core, int count) {
    sim_engine& e = core.engine;
    const sim_model_services& m = core.services.models;
    // The services' words in locals: the handlers are opaque calls, and
    // these do not change within a run.
    const sim_fast_page* const pages = m.fast.pages;
    uint64_t* const now = m.fast.time;
    const uint64_t* const next_due = m.fast.next_due;
    uint32_t* const pending = m.fast.pending_cycle;
    const uint64_t* const cycle = m.fast.cycle_time;
    int32_t* const budget = m.fast.callback_budget;
    const int32_t budget_full = m.fast.budget_full;
    const uint32_t* const run_state = m.run_state;
    const sim_dispatch_tables& t = core.tables;
    sim_code_cache& code = core.code;
    uint32_t* const r = e.ctx.reg;
    const int requested = count;
    code.running = true;
    auto finish = [&](int result) {
        e.instructions += uint64_t(int64_t(requested) - count);
        code.running = false;
        return result;
    };
    // Records of a plain run hold the plain-run handlers; a run of the
    // other kind does not use them.
    const bool plain = sim_plain_run(core);
    if (code.plain != plain) {
        sim_code_forget(core);
        code.plain = plain;
    }
    e.insn_length = 4;
    sim_walk& w = code.walk;
    w.next_due = next_due;
    w.pending = pending;
    w.budget = budget;
    w.budget_full = budget_full;
    for (;;) {
        const uint32_t pc = r[rw::pc];
        const uint32_t key = pc >> 16;
        // While the PPC440's TLB translates, the records of an effective
        // page are those of the real page its entry maps, made and found
        // by the direct pointer of that page: a page one entry maps whole,
        // with execute permission, while the data cache is on (whose
        // accesses the records and blocks make through the TLB). A data
        // access the TLB refuses ends the walk at its word, whose
        // interrupt is taken below. A page of smaller entries has records
        // made 4 KB part by part from the real parts they map
        // (sim_code_small_page). Any other page runs one translated fetch
        // at a time.
        const bool translated = sim_tlb440_fetch_translated(core.cache);
        uint32_t real_key = key;
        bool decodable = true;
        bool small = false;
        if (translated) {
            core.cache.tlb.data_fault = sim_tlb440_mapped;
            decodable = core.cache.data_on && sim_tlb440_code_page(core, pc, &real_key);
            small = !decodable && core.cache.data_on;
        }
        sim_code_page* decoded = nullptr;
        // With the instruction cache on, every fetch fills its line and
        // makes it the most recently used of its set. A fetch after one of
        // the same line changes nothing while nothing else touched that
        // cache in between: so the loop fills the line once and walks the
        // records of that line alone (the walk ends at the line's end, at
        // any taken branch, and after any general record). A unified cache
        // (the e200's) is filled by data accesses too, whose order against
        // the fetches counts: there every data access ends the walk (the
        // data cache is on with it, so no record takes a direct page), and
        // the next walk fills its word's line again. Blocks compiled while the fills last fill each line they
        // cross themselves, and those compiled while the data cache is on
        // take their accesses there (sim_jit.h): every record, and so every
        // block, is made anew when either changes.
        const bool line_fetch = core.debug.fetch_check;
        const bool data_cached = core.cache.data_on;
        if (line_fetch != code.line_fetch || data_cached != code.data_cached) {
            sim_code_forget(core);
            code.line_fetch = line_fetch;
            code.data_cached = data_cached;
        }
        // A page an instruction comparator watches runs one instruction at
        // a time below, each checked before it executes.
        if (small && (pc & 3) == 0 && !sim_debug_page_compared(core.debug, key))
            decoded = sim_code_small_page(core, pc, &real_key);
        const sim_fast_page& page = pages[real_key];
        if (decodable && page.read && (pc & 3) == 0 && !sim_debug_page_compared(core.debug, key)) {
            decoded = sim_code_page_of(code, key);
            if (!decoded || decoded->source != page.read || decoded->real_key != real_key || decoded->vle)
                decoded = sim_code_page_make(core, key, page.read, false, real_key);
        }
        if (decoded) {
            // A walk over the page's records from the PC: its first fetch
            // charged here (the page's wait or the instruction's one
            // pending core cycle, whichever is longer) when that reaches no
            // timer, the others by the records themselves (walk_on).
            const uint32_t base = pc & 0xFFFF0000u;
            const sim_op* op = &decoded->ops[(pc & 0xFFFF) >> 2];
            const uint64_t c = *cycle;
            const uint64_t wait = page.read_wait;
            const uint64_t t_end = *now + (wait > c ? wait : c);
            if (t_end <= *next_due) {
                if (line_fetch) sim_cache_fetch(core, pc);
                *pending = 0;
                *budget = budget_full;
                w.ops = decoded->ops;
                w.end = decoded->ops + sim_code_page_words;
                // (Filling lines: a base no branch target matches, so a
                // taken branch ends the walk.)
                w.base = line_fetch ? base | sim_walk_unmatched_base : base;
                w.fetch_cost = wait > c ? wait : c;
                w.due = *next_due;
                forget_data_pages(w, m);
                const int to_grid = sim_walk_to_grid(e.instructions + uint64_t(requested - count));
                int walk = count < to_grid ? count : to_grid;
                const int fit = fetches_before_due(w, t_end) + 1;
                if (fit < walk) walk = fit;
                // (A compiled block fills the lines after the first itself.)
                if (line_fetch && !sim_jit_block_is(code, reinterpret_cast<const void*>(op->fn))) {
                    const uint32_t line = (core.cache.unified ? core.cache.dc : core.cache.ic).g.line;
                    const int in_line = int((line - (pc & (line - 1))) >> 2);
                    if (in_line < walk) walk = in_line;
                }
                w.total = walk;
                const uint64_t end_time = op->fn(core, *op, t_end, walk);
                *now = end_time;
                count -= w.total - w.left;
                if (w.result == sim_op_next) {
                    r[rw::pc] = w.at == w.end ? base + 0x10000u : w.at->pc;
                    if (count <= 0) return finish(0);
                    continue;
                }
                if (w.result == sim_op_jump) {
                    if (count <= 0) return finish(0);
                    continue;
                }
                if (w.result == sim_op_sync) {
                    if (translated && core.cache.tlb.data_fault)
                        sim_tlb440_take_data_fault(core);
                    else
                        r[rw::pc] += 4;
                    if (--count <= 0 || *run_state != sim_run_running) return finish(0);
                    continue;
                }
                return finish(w.result & 0xFF);
            }
            // The fetch reaches a timer: through the bus, below.
        }
        // Off the decoded pages (no direct page, an address off the word
        // grid, a fetch that reaches a timer): one instruction fetched
        // through the bus.
        if (sim_debug_page_watched(core.debug, key) && sim_debug_instruction_stop(core, pc)) return finish(0);
        *pending = 1;
        if (translated) {
            if (const int result = sim_run_translated_440(core, pc)) return finish(result);
            if (--count <= 0 || *run_state != sim_run_running) return finish(0);
            continue;
        }
        const uint32_t word = m.fetch32(m.context, r[rw::pc]);
        const sim_exec_fn exec = plain ? sim_classic_plain_handler(t, word) : sim_classic_handler(t, word);
        if (const int result = exec(core, word)) return finish(result);
        r[rw::pc] += 4;
        if (--count <= 0 || *run_state != sim_run_running) return finish(0);
    }
}

}  // namespace ksx
