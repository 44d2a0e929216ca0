// Opcode-31 instructions.
//
// Known-mask words used below: "whole" is all ones when every source mask is
// all ones, else 0 (results a carry can reach); "AND" is the bitwise AND of
// the source masks (results computed bit by bit). Carries go into XER[CA]
// without touching XER's known mask.
#include "sim/sim_opcode31.h"
#include "sim/sim_core.h"
#include "sim/sim_debug.h"

#include <algorithm>
#include <array>
#include <bit>

#include "sim/sim_altivec.h"
#include "sim/sim_backend.h"
#include "sim/sim_dispatch.h"
#include "sim/sim_integer.h"
#include "sim/sim_loadstore.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"

namespace ksx {

namespace {

constexpr uint32_t K = sim_known;

// --- shared pieces ------------------------------------------------------------


// The CTS cache model hears about maintenance only in replay, and only when
// it models an MPC55xx memory unit.
bool model_active(sim_core& core) {
    return !core.engine.in_backend && core.services.hooks.mmu_architecture() == sim_mmu_mpc55xx;
}

uint32_t whole(uint32_t a) { return all_or_nothing(fully_known(a)); }
uint32_t whole(uint32_t a, uint32_t b) { return all_or_nothing(fully_known(a) && fully_known(b)); }

uint32_t swap_bytes32(uint32_t v) { return __builtin_bswap32(v); }
uint32_t swap_bytes16(uint32_t v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }

// The SPR (and TBR, DCR) number: bits 11-20 with the two halves swapped.
uint32_t spr_number(uint32_t i) { return ((i >> 6) & 0x3E0) | ((i >> 16) & 0x1F); }

int nothing(sim_core&, uint32_t) { return sim_executed; }

// --- XO-form arithmetic --------------------------------------------------------

// One adder of the family: op_a (rA or NOT rA) + op_b + carry in.
enum class operand_b : uint8_t { rb, zero, minus_one };
enum class carry_in : uint8_t { zero, one, ca };
enum class mask_rule : uint8_t { whole_ab, whole_a, and_ab, a };

struct adder {
    bool invert_a;
    operand_b b;
    carry_in cin;
    bool sets_ca;
    mask_rule mask;
    bool rb_field_zero;  // the rB field must be 0, else an invalid form
};

template <adder A>
int add_form(sim_core& core, uint32_t i) {
    const int d = int(insn_rd(i)), a = int(insn_ra(i)), b = int(insn_rb(i));
    if (A.rb_field_zero && b != 0) return sim_invalid_form;
    const uint32_t ka = known(core, a), kb = known(core, b);
    const uint32_t op_a = A.invert_a ? ~reg(core, a) : reg(core, a);
    const uint32_t op_b = A.b == operand_b::rb ? reg(core, b) : A.b == operand_b::zero ? 0u : 0xFFFFFFFFu;
    const uint32_t c = A.cin == carry_in::one ? 1u : A.cin == carry_in::ca ? (ca(core) ? 1u : 0u) : 0u;
    const uint64_t sum = uint64_t(op_a) + op_b + c;
    const uint32_t result = uint32_t(sum);
    uint32_t mask = 0;
    switch (A.mask) {
    case mask_rule::whole_ab: mask = whole(ka, kb); break;
    case mask_rule::whole_a: mask = whole(ka); break;
    case mask_rule::and_ab: mask = ka & kb; break;
    case mask_rule::a: mask = ka; break;
    }
    set_reg(core, d, result, mask);
    if (A.sets_ca) set_ca(core, (sum >> 32) != 0);
    if (insn_oe(i)) sim_set_overflow(core, result, op_b, op_a, mask);
    if (insn_rc(i)) sim_set_cr0(core, result, mask);
    return sim_executed;
}

//                                  invert  b                   carry in        CA     mask                 rB 0
constexpr adder subfc_a = {true, operand_b::rb, carry_in::one, true, mask_rule::whole_ab, false};
constexpr adder addc_a = {false, operand_b::rb, carry_in::zero, true, mask_rule::whole_ab, false};
constexpr adder subf_a = {true, operand_b::rb, carry_in::one, false, mask_rule::and_ab, false};
constexpr adder neg_a = {true, operand_b::zero, carry_in::one, false, mask_rule::a, true};
constexpr adder subfe_a = {true, operand_b::rb, carry_in::ca, true, mask_rule::whole_ab, false};
constexpr adder adde_a = {false, operand_b::rb, carry_in::ca, true, mask_rule::whole_ab, false};
constexpr adder subfze_a = {true, operand_b::zero, carry_in::ca, true, mask_rule::a, true};
constexpr adder addze_a = {false, operand_b::zero, carry_in::ca, true, mask_rule::whole_a, false};
constexpr adder subfme_a = {true, operand_b::minus_one, carry_in::ca, true, mask_rule::a, true};
constexpr adder addme_a = {false, operand_b::minus_one, carry_in::ca, true, mask_rule::whole_a, false};
constexpr adder add_a = {false, operand_b::rb, carry_in::zero, false, mask_rule::whole_ab, false};

template <bool Signed>
int mulhw(sim_core& core, uint32_t i) {
    const int d = int(insn_rd(i)), a = int(insn_ra(i)), b = int(insn_rb(i));
    const uint32_t mask = known(core, a) & known(core, b);
    const uint32_t high = Signed ? uint32_t(uint64_t(int64_t(int32_t(reg(core, a))) * int32_t(reg(core, b))) >> 32)
                                 : uint32_t((uint64_t(reg(core, a)) * reg(core, b)) >> 32);
    set_reg(core, d, high, mask);
    if (insn_rc(i)) sim_set_cr0(core, high, mask);
    return sim_executed;
}

int mullw(sim_core& core, uint32_t i) {
    const int d = int(insn_rd(i)), a = int(insn_ra(i)), b = int(insn_rb(i));
    const uint32_t mask = known(core, a) & known(core, b);
    const int64_t product = int64_t(int32_t(reg(core, a))) * int32_t(reg(core, b));
    const uint32_t low = uint32_t(product);
    set_reg(core, d, low, mask);
    // The product overflows when it is not the sign extension of its low
    // word; this includes products in [2^31, 2^32), whose high word is 0.
    if (insn_oe(i)) sim_set_ov(core, product != int64_t(int32_t(low)), fully_known(mask));
    if (insn_rc(i)) sim_set_cr0(core, low, mask);
    return sim_executed;
}

// A division by zero (and the signed 0x80000000 / -1) leaves rD as it was
// and unknown; the OE form sets OV and SO then.
template <bool Signed>
int divw(sim_core& core, uint32_t i) {
    const int d = int(insn_rd(i)), a = int(insn_ra(i)), b = int(insn_rb(i));
    const uint32_t va = reg(core, a), vb = reg(core, b);
    const bool undefined = vb == 0 || (Signed && va == 0x80000000u && vb == 0xFFFFFFFFu);
    if (undefined) {
        known(core, d) = 0;
    } else {
        const uint32_t q = Signed ? uint32_t(int32_t(va) / int32_t(vb)) : va / vb;
        set_reg(core, d, q, known(core, a) & known(core, b));
    }
    if (insn_oe(i)) sim_set_ov(core, undefined, fully_known(known(core, d)));
    if (insn_rc(i)) sim_set_cr0(core, reg(core, d), known(core, d));
    return sim_executed;
}

// --- logic and shifts -------------------------------------------------------------

void logic_result(sim_core& core, uint32_t i, uint32_t value, uint32_t mask) {
    set_reg(core, int(insn_ra(i)), value, mask);
    if (insn_rc(i)) sim_set_cr0(core, value, mask);
}

template <uint32_t (*Op)(uint32_t, uint32_t)>
int logic(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i)), b = int(insn_rb(i));
    logic_result(core, i, Op(reg(core, s), reg(core, b)), known(core, s) & known(core, b));
    return sim_executed;
}
constexpr uint32_t op_and(uint32_t s, uint32_t b) { return s & b; }
constexpr uint32_t op_andc(uint32_t s, uint32_t b) { return s & ~b; }
constexpr uint32_t op_nor(uint32_t s, uint32_t b) { return ~(s | b); }
constexpr uint32_t op_eqv(uint32_t s, uint32_t b) { return ~(s ^ b); }
constexpr uint32_t op_xor(uint32_t s, uint32_t b) { return s ^ b; }
constexpr uint32_t op_orc(uint32_t s, uint32_t b) { return s | ~b; }
constexpr uint32_t op_or(uint32_t s, uint32_t b) { return s | b; }
constexpr uint32_t op_nand(uint32_t s, uint32_t b) { return ~(s & b); }
constexpr uint32_t op_slw(uint32_t s, uint32_t b) { return (b & 0x20) ? 0 : s << (b & 31); }
constexpr uint32_t op_srw(uint32_t s, uint32_t b) { return (b & 0x20) ? 0 : s >> (b & 31); }

int cntlzw(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i));
    logic_result(core, i, uint32_t(std::countl_zero(reg(core, s))), known(core, s));
    return sim_executed;
}

template <int Bits>
int extend_sign(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i));
    const uint32_t v = Bits == 8 ? uint32_t(int32_t(int8_t(reg(core, s)))) : uint32_t(int32_t(int16_t(reg(core, s))));
    logic_result(core, i, v, known(core, s));
    return sim_executed;
}

// An arithmetic right shift by n (0-31) and its carry: set when the value
// is negative and a one bit was shifted out.
uint32_t shift_right_algebraic(uint32_t v, uint32_t n, bool& carry) {
    if (n == 0) {
        carry = false;
        return v;
    }
    carry = int32_t(v) < 0 && (v & ((1u << n) - 1)) != 0;
    return uint32_t(int32_t(v) >> n);
}

int sraw(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i)), b = int(insn_rb(i));
    const uint32_t v = reg(core, s), n = reg(core, b) & 0x3F;
    bool carry;
    uint32_t result;
    if (n & 0x20) {
        carry = int32_t(v) < 0;
        result = carry ? 0xFFFFFFFFu : 0;
    } else {
        result = shift_right_algebraic(v, n, carry);
    }
    set_ca(core, carry);
    logic_result(core, i, result, known(core, s) & known(core, b));
    return sim_executed;
}

int srawi(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i));
    bool carry;
    const uint32_t result = shift_right_algebraic(reg(core, s), insn_rb(i), carry);
    set_ca(core, carry);
    logic_result(core, i, result, known(core, s));
    return sim_executed;
}

// --- VLE-only rotates and shifts ------------------------------------------------------

int e_slwi(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i));
    const uint32_t sh = insn_rb(i);
    logic_result(core, i, reg(core, s) << sh, (known(core, s) << sh) | ((1u << sh) - 1));
    return sim_executed;
}

int e_srwi(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i));
    const uint32_t sh = insn_rb(i);
    const uint32_t vacated = sh == 0 ? 0 : ~(0xFFFFFFFFu >> sh);
    logic_result(core, i, reg(core, s) >> sh, (known(core, s) >> sh) | vacated);
    return sim_executed;
}

int e_rlw(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i)), b = int(insn_rb(i));
    const uint32_t n = reg(core, b) & 31;
    logic_result(core, i, rotl32(reg(core, s), n), (known(core, b) & 31) == 31 ? rotl32(known(core, s), n) : 0);
    return sim_executed;
}

int e_rlwi(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i));
    logic_result(core, i, rotl32(reg(core, s), insn_rb(i)), rotl32(known(core, s), insn_rb(i)));
    return sim_executed;
}

// --- compares ----------------------------------------------------------------------------

template <bool Signed>
int compare(sim_core& core, uint32_t i) {
    if (sim_stops_wide_compare(core, i)) return sim_not_executed;
    const int a = int(insn_ra(i)), b = int(insn_rb(i));
    const int r =
        Signed ? sim_compare_signed(reg(core, a), reg(core, b)) : sim_compare_unsigned(reg(core, a), reg(core, b));
    sim_set_cr_field(core, insn_crfd(i), r, fully_known(known(core, a) & known(core, b)));
    return sim_executed;
}

template <bool Signed>
int compare_halfword(sim_core& core, uint32_t i) {
    if (sim_stops_wide_compare(core, i)) return sim_not_executed;
    const int a = int(insn_ra(i)), b = int(insn_rb(i));
    const uint32_t va = reg(core, a), vb = reg(core, b);
    const int r = Signed ? sim_compare_signed(uint32_t(int32_t(int16_t(va))), uint32_t(int32_t(int16_t(vb))))
                         : sim_compare_unsigned(va & 0xFFFF, vb & 0xFFFF);
    sim_set_cr_field(core, insn_crfd(i), r, ((known(core, a) & known(core, b)) & 0xFFFF) == 0xFFFF);
    return sim_executed;
}

// --- isel and the trap --------------------------------------------------------------------

int isel(sim_core& core, uint32_t i) {
    const int d = int(insn_rd(i)), a = int(insn_ra(i)), b = int(insn_rb(i));
    const uint32_t bit = (i >> 6) & 31;
    if ((reg(core, rw::cr) & cr_bit(bit)) == 0)
        set_reg(core, d, reg(core, b), known(core, b));
    else if (a == 0)
        set_reg(core, d, 0, K);
    else
        set_reg(core, d, reg(core, a), known(core, a));
    return sim_executed;
}

// A trap stops the models' run with the PC left on the tw.
int tw(sim_core& core, uint32_t i) {
    const uint32_t to = insn_rd(i);
    const uint32_t a = reg(core, int(insn_ra(i))), b = reg(core, int(insn_rb(i)));
    const bool trap = ((to & 0x10) && int32_t(a) < int32_t(b)) || ((to & 0x08) && int32_t(a) > int32_t(b)) ||
                      ((to & 0x04) && a == b) || ((to & 0x02) && a < b) || ((to & 0x01) && a > b);
    if (trap) sim_stop(core);
    return sim_executed;
}

// --- condition register, XER and MSR -------------------------------------------------------

int mfcr(sim_core& core, uint32_t i) {
    if (insn_ra(i) || insn_rb(i)) return sim_invalid_form;
    set_reg(core, int(insn_rd(i)), reg(core, rw::cr), whole(known(core, rw::cr)));
    return sim_executed;
}

int mtcrf(sim_core& core, uint32_t i) {
    if (i & 0x00100800u) return sim_invalid_form;
    const int s = int(insn_rd(i));
    const uint32_t fxm = (i >> 12) & 0xFF;  // the most significant bit selects field 0
    uint32_t fields = 0;
    for (uint32_t n = 0; n < 8; ++n)
        if (fxm & (0x80u >> n)) fields |= cr_field(n);
    set_reg_bits(core, rw::cr, fields, reg(core, s), fully_known(known(core, s)));
    return sim_executed;
}

int mcrxr(sim_core& core, uint32_t i) {
    if (i & 0x007FF800u) return sim_invalid_form;
    set_cr_nibble(core, insn_crfd(i), reg(core, rw::xer) >> 28, true);
    set_reg(core, rw::xer, 0, K);
    return sim_executed;
}

int mfmsr(sim_core& core, uint32_t i) {
    set_reg(core, int(insn_rd(i)), reg(core, rw::msr), whole(known(core, rw::msr)));
    return sim_executed;
}

int mtmsr(sim_core& core, uint32_t i) {
    if (insn_ra(i) || insn_rb(i)) return sim_invalid_form;
    const int s = int(insn_rd(i));
    set_reg(core, rw::msr, reg(core, s), known(core, s));
    sim_backend_interrupts_enabled(core);
    return sim_executed;
}

// wrtee and wrteei exist on Book E cores; elsewhere the run stops, but the
// instruction still executes.
int wrtee(sim_core& core, uint32_t i) {
    if (insn_ra(i) || insn_rb(i)) return sim_invalid_form;
    const int s = int(insn_rd(i));
    set_reg_bits(core, rw::msr, msr_ee, reg(core, s), (known(core, s) & msr_ee) != 0);
    sim_backend_interrupts_enabled(core);
    return sim_executed;
}

int wrteei(sim_core& core, uint32_t i) {
    if (i & 0x003F7800u) return sim_invalid_form;
    set_reg_bits(core, rw::msr, msr_ee, i, true);  // E is the instruction's bit 16, where MSR[EE] is
    sim_backend_interrupts_enabled(core);
    return sim_executed;
}

// --- VLE condition-register moves ------------------------------------------------------------

int e_mcrf(sim_core& core, uint32_t i) {
    if (i & 0x0063F800u) return sim_invalid_form;
    sim_move_cr_field(core, i);
    return sim_executed;
}

// --- special-purpose registers -------------------------------------------------------------------

// How mfspr and mtspr treat a register word.
enum class spr_read : uint8_t {
    mask,       // the word with its mask
    whole,      // the word, known only when fully known
    dec,        // the decrementer (brought up to date in the back-end), mask 0
    time_base,  // TBL/TBU (brought up to date in the back-end), mask 0
    models,     // not a register word: the models' SPR space
};
enum class spr_write : uint8_t {
    mask,      // the word = rS with rS's mask
    dec,       // the decrementer
    time_base, // TBL/TBU: the time base
    pid,       // PID: the branch buffers are invalidated
    timer_control,  // TCR: the timers count on from it (WRC, once set, stays)
    timer_status,   // TSR: the bits written as ones are cleared
    pit,            // the 4xx PIT: count and reload value
    none,      // read-only
    msr_set_ee_ri,    // SPR 80: MSR[EE] and MSR[RI] set
    msr_clear_ee,     // SPR 81: MSR[EE] cleared, MSR[RI] set
    msr_clear_ee_ri,  // SPR 82: both cleared
    l1csr0,
    l1finv0,
};

struct spr_record {
    uint16_t spr;
    int16_t word;  // -1: not a register word
    spr_read read;
    spr_write write;
};

constexpr spr_record spr_records[] = {
    // SPR  word             read                 write
    {1, rw::xer, spr_read::whole, spr_write::mask},
    {8, rw::lr, spr_read::mask, spr_write::mask},
    {9, rw::ctr, spr_read::mask, spr_write::mask},
    {22, rw::dec, spr_read::dec, spr_write::dec},
    {26, rw::srr0, spr_read::whole, spr_write::mask},
    {27, rw::srr1, spr_read::whole, spr_write::mask},
    {48, rw::pid, spr_read::mask, spr_write::pid},
    {54, rw::decar, spr_read::mask, spr_write::mask},
    // DEAR and ESR: the alignment exception writes these words, so a
    // handler must read them here.
    {61, rw::dear, spr_read::mask, spr_write::mask},
    {62, rw::esr, spr_read::mask, spr_write::mask},
    {58, rw::csrr0, spr_read::whole, spr_write::mask},
    {59, rw::csrr1, spr_read::whole, spr_write::mask},
    {63, rw::ivpr, spr_read::mask, spr_write::mask},
    {80, -1, spr_read::models, spr_write::msr_set_ee_ri},
    {81, -1, spr_read::models, spr_write::msr_clear_ee},
    {82, -1, spr_read::models, spr_write::msr_clear_ee_ri},
    {272, rw::sprg0, spr_read::mask, spr_write::mask},
    {273, rw::sprg0 + 1, spr_read::mask, spr_write::mask},
    {274, rw::sprg0 + 2, spr_read::mask, spr_write::mask},
    {275, rw::sprg0 + 3, spr_read::mask, spr_write::mask},
    {276, rw::sprg4, spr_read::mask, spr_write::mask},
    {277, rw::sprg4 + 1, spr_read::mask, spr_write::mask},
    {278, rw::sprg4 + 2, spr_read::mask, spr_write::mask},
    {279, rw::sprg4 + 3, spr_read::mask, spr_write::mask},
    // Book E cores read the time base with mfspr 268/269 (mftb is not
    // theirs); the read numbers are not writable.
    {268, rw::tbl, spr_read::time_base, spr_write::none},
    {269, rw::tbu, spr_read::time_base, spr_write::none},
    {284, rw::tbl, spr_read::time_base, spr_write::time_base},
    {285, rw::tbu, spr_read::time_base, spr_write::time_base},
    {287, rw::pvr, spr_read::mask, spr_write::none},
    {336, rw::tsr, spr_read::mask, spr_write::timer_status},
    {340, rw::tcr, spr_read::mask, spr_write::timer_control},
    {624, rw::mas0, spr_read::mask, spr_write::mask},
    {625, rw::mas0 + 1, spr_read::mask, spr_write::mask},
    {626, rw::mas0 + 2, spr_read::mask, spr_write::mask},
    {627, rw::mas0 + 3, spr_read::mask, spr_write::mask},
    {628, rw::mas4, spr_read::mask, spr_write::mask},
    {631, rw::mas_631, spr_read::mask, spr_write::mask},
    {1008, rw::hid0, spr_read::mask, spr_write::mask},
    {1010, rw::l1csr0, spr_read::mask, spr_write::l1csr0},
    {1016, rw::l1finv0, spr_read::mask, spr_write::l1finv0},
};

// The internal memory map register is a register word on the cores that
// have it, outside the back-end (which reaches it through the models).
constexpr spr_record immr_record = {638, rw::immr, spr_read::whole, spr_write::mask};

// The PPC4xx cores with fixed vector offsets keep their exception registers
// at their own numbers: ESR, DEAR, EVPR and SRR2/SRR3 (the critical save
// registers) in the words the Book E cores' ESR, DEAR, IVPR and CSRR0/1 use.
constexpr spr_record fixed_offset_records[] = {
    {980, rw::esr, spr_read::mask, spr_write::mask},
    {981, rw::dear, spr_read::mask, spr_write::mask},
    {982, rw::ivpr, spr_read::mask, spr_write::mask},
    {984, rw::tsr, spr_read::mask, spr_write::timer_status},
    {986, rw::tcr, spr_read::mask, spr_write::timer_control},
    {987, rw::dec, spr_read::dec, spr_write::pit},
    {990, rw::csrr0, spr_read::whole, spr_write::mask},
    {991, rw::csrr1, spr_read::whole, spr_write::mask},
};

bool fixed_offset_core(const sim_core& core) {
    const uint32_t f = core.services.cpu.flags;
    return (f & sim_cpu_booke_prefix) && !(f & (sim_cpu_booke_ivor | sim_cpu_spe));
}

// Record index + 1 by SPR number (0: none), so a move finds its record at
// once.
constexpr std::array<uint8_t, 1024> spr_index = [] {
    std::array<uint8_t, 1024> t{};
    for (size_t n = 0; n < std::size(spr_records); ++n)
        if (!t[spr_records[n].spr]) t[spr_records[n].spr] = uint8_t(n + 1);
    return t;
}();

const spr_record* find_spr(sim_core& core, uint32_t spr) {
    // Which number the memory map register has on this core was decided
    // when its tables were built.
    if (spr == core.tables.immr_spr) return core.engine.in_backend ? nullptr : &immr_record;
    if (spr >= 980 && spr <= 991 && fixed_offset_core(core))
        for (const spr_record& r : fixed_offset_records)
            if (r.spr == spr) return &r;
    const uint8_t n = spr_index[spr & 1023];
    return n ? &spr_records[n - 1] : nullptr;
}

void read_models_spr(sim_core& core, int space, uint32_t number, int d) {
    uint32_t value = 0, mask = 0;
    core.engine.read_fn(number * 4, sim_kind(space, 4), &value, K, &mask);
    set_reg(core, d, value, mask);
}

int mfspr(sim_core& core, uint32_t i) {
    const int d = int(insn_rd(i));
    const uint32_t spr = spr_number(i);
    // The debug data channel serves the program running as the target, not
    // a replay.
    uint32_t channel_word = 0;
    if (core.engine.in_backend && sim_channel_spr_read(core, spr, &channel_word)) {
        set_reg(core, d, channel_word, K);
        return sim_executed;
    }
    if (core.engine.in_backend && sim_cache_spr_read(core, spr, &channel_word)) {
        set_reg(core, d, channel_word, K);
        return sim_executed;
    }
    const spr_record* r = find_spr(core, spr);
    if (!r || r->read == spr_read::models) {
        read_models_spr(core, sim_space_spr, spr, d);
        return sim_executed;
    }
    if (r->word == rw::tsr && core.engine.in_backend) sim_backend_update_timer_status(core);
    switch (r->read) {
    case spr_read::mask:
        set_reg(core, d, reg(core, r->word), known(core, r->word));
        break;
    case spr_read::whole:
        set_reg(core, d, reg(core, r->word), whole(known(core, r->word)));
        break;
    case spr_read::dec:
        if (core.engine.in_backend) sim_backend_update_decrementer(core);
        set_reg(core, d, reg(core, r->word), 0);
        break;
    case spr_read::time_base:
        if (core.engine.in_backend) sim_backend_update_time_base(core);
        set_reg(core, d, reg(core, r->word), 0);
        break;
    case spr_read::models:
        break;
    }
    return sim_executed;
}

// L1CSR0: CINV (0x2) invalidates the cache, CLFC (0x100) clears its lock
// bits; both are commands, never kept in the register. After either, the
// way-disable bits are given to the model way by way.
constexpr uint32_t l1csr0_cinv = 0x2;
constexpr uint32_t l1csr0_clfc = 0x100;

void write_l1csr0(sim_core& core, uint32_t value, uint32_t mask) {
    if (model_active(core)) {
        bool done = false;
        if ((value & mask & l1csr0_cinv) != 0) {
            core.services.hooks.cache_invalidate_all(sim_cache_instruction);
            done = true;
        }
        if ((value & mask & l1csr0_clfc) != 0) {
            core.services.hooks.cache_lock_flash_clear(sim_cache_instruction);
            done = true;
        }
        if (done) {
            // Ways 0-3 have a bit each (WID, WDD); ways 4-7 share one (AWID, AWDD).
            static constexpr uint32_t instruction_disable[8] = {0x80000000u, 0x40000000u, 0x20000000u,
                                                                0x10000000u, 0x00800000u, 0x00800000u,
                                                                0x00800000u, 0x00800000u};
            static constexpr uint32_t data_disable[8] = {0x08000000u, 0x04000000u, 0x02000000u, 0x01000000u,
                                                         0x00400000u, 0x00400000u, 0x00400000u, 0x00400000u};
            for (int way = 0; way < 8; ++way) {
                const int bits = ((value & instruction_disable[way]) ? 1 : 0) | ((value & data_disable[way]) ? 2 : 0);
                core.services.hooks.cache_way_lock(sim_cache_instruction, way, bits);
            }
        }
    }
    set_reg(core, rw::l1csr0, value & ~(l1csr0_cinv | l1csr0_clfc), mask);
}

// L1FINV0: a set/way command in the low two bits (0 invalidate, 1 flush,
// 2 flush and invalidate, 3 none), the set from bit 5, the way from bit 24.
void write_l1finv0(sim_core& core, uint32_t value, uint32_t mask) {
    set_reg(core, rw::l1finv0, value, mask);
    if (!model_active(core)) return;
    const uint32_t set = value >> 5, way = value >> 24;
    switch (value & 3) {
    case 0:
        core.services.hooks.cache_setway_invalidate(sim_cache_instruction, set, way, mask);
        break;
    case 1:
        core.services.hooks.cache_setway_flush(sim_cache_instruction, set, way, mask);
        break;
    case 2:
        core.services.hooks.cache_setway_flush(sim_cache_instruction, set, way, mask);
        core.services.hooks.cache_setway_invalidate(sim_cache_instruction, set, way, mask);
        break;
    default:
        break;
    }
}

void set_msr_bits(sim_core& core, uint32_t set, uint32_t clear) {
    reg(core, rw::msr) = (reg(core, rw::msr) & ~clear) | set;
    known(core, rw::msr) |= set | clear;
}

constexpr uint32_t msr_ri = 0x2;

int mtspr(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i));
    const uint32_t spr = spr_number(i), value = reg(core, s), mask = known(core, s);
    if (core.engine.in_backend && sim_channel_spr_write(core, spr, value)) return sim_executed;
    if (core.engine.in_backend && sim_cache_spr_write(core, spr, value)) return sim_executed;
    const spr_record* r = find_spr(core, spr);
    if (!r) {
        core.engine.write_fn(spr * 4, sim_kind(sim_space_spr, 4), value, K, mask);
        return sim_executed;
    }
    switch (r->write) {
    case spr_write::mask:
        set_reg(core, r->word, value, mask);
        break;
    case spr_write::dec: {
        if (core.engine.in_backend) sim_backend_update_decrementer(core);
        const bool was_negative = int32_t(reg(core, rw::dec)) < 0;
        set_reg(core, rw::dec, value, 0);
        if (int32_t(value) < 0 && !was_negative)
            core.engine.decrementer_pending = 1;
        else if (core.engine.in_backend)
            sim_backend_arm_decrementer(core);
        break;
    }
    case spr_write::time_base:
        // The other half keeps counting: bring it up to date first.
        if (core.engine.in_backend) sim_backend_update_time_base(core);
        if (core.engine.in_backend) sim_backend_update_timer_status(core);
        set_reg(core, r->word, value, 0);
        if (core.engine.in_backend) sim_backend_set_time_base(core);
        break;
    case spr_write::timer_control: {
        // WRC, once set, stays until a reset.
        if (core.engine.in_backend) sim_backend_update_timer_status(core);
        const uint32_t kept = reg(core, rw::tcr) & sim_tcr::wrc;
        set_reg(core, rw::tcr, kept ? (value & ~sim_tcr::wrc) | kept : value, mask);
        if (core.engine.in_backend) sim_backend_timers_changed(core);
        break;
    }
    case spr_write::timer_status:
        if (core.engine.in_backend) sim_backend_update_timer_status(core);
        set_reg(core, rw::tsr, reg(core, rw::tsr) & ~value, known(core, rw::tsr) & mask);
        break;
    case spr_write::pit:
        sim_backend_write_pit(core, value);
        break;
    case spr_write::pid:
        set_reg(core, rw::pid, value, mask);
        if (model_active(core)) core.services.hooks.branch_buffers_invalidate();
        break;
    case spr_write::none:
        break;
    case spr_write::msr_set_ee_ri:
        set_msr_bits(core, msr_ee | msr_ri, 0);
        break;
    case spr_write::msr_clear_ee:
        set_msr_bits(core, msr_ri, msr_ee);
        break;
    case spr_write::msr_clear_ee_ri:
        set_msr_bits(core, 0, msr_ee | msr_ri);
        break;
    case spr_write::l1csr0:
        write_l1csr0(core, value, mask);
        break;
    case spr_write::l1finv0:
        write_l1finv0(core, value, mask);
        break;
    }
    return sim_executed;
}

// mftb: TBR 268 reads TBL, 269 TBU; any other number stops as illegal.
int mftb(sim_core& core, uint32_t i) {
    const uint32_t tbr = spr_number(i);
    if (tbr != 268 && tbr != 269) {
        sim_stop_illegal(core);
        return sim_invalid_form;
    }
    if (core.engine.in_backend) sim_backend_update_time_base(core);
    set_reg(core, int(insn_rd(i)), reg(core, tbr == 268 ? rw::tbl : rw::tbu), 0);
    return sim_executed;
}

// Device-control registers exist on the cores with a vector prefix; on the
// others the run stops, but the move still executes.
int mfdcr(sim_core& core, uint32_t i) {
    read_models_spr(core, sim_space_dcr, spr_number(i), int(insn_rd(i)));
    return sim_executed;
}

int mtdcr(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i));
    core.engine.write_fn(spr_number(i) * 4, sim_kind(sim_space_dcr, 4), reg(core, s), K, known(core, s));
    return sim_executed;
}

// --- indexed loads and stores ------------------------------------------------------------------

using effective_address = sim_effective_address;

// EA = (rA or 0) + rB after the replay check against the recorded address
// R (0 = none): two known registers are checked (and not repaired); one
// known register repairs the other; with rA field 0, rB takes R.
effective_address indexed_ea(sim_core& core, uint32_t i, uint32_t recorded, const char* message) {
    const int a = int(insn_ra(i)), b = int(insn_rb(i));
    sim_context& c = core.engine.ctx;
    if (a != 0) {
        if (recorded != 0) {
            const bool ka = fully_known(known(core, a)), kb = fully_known(known(core, b));
            const uint32_t simulated = reg(core, a) + reg(core, b);
            if (ka && kb) {
                if (simulated != recorded) core.services.hooks.report_mismatch(message, recorded, simulated);
            } else if (kb) {
                set_reg(core, a, recorded - reg(core, b), K);
                c.sp_correction = recorded - simulated;
            } else if (ka) {
                set_reg(core, b, recorded - reg(core, a), K);
                c.sp_correction = recorded - simulated;
            }
        }
        return {reg(core, a) + reg(core, b), known(core, a) & known(core, b)};
    }
    if (recorded != 0) {
        if (fully_known(known(core, b))) {
            if (reg(core, b) != recorded) core.services.hooks.report_mismatch(message, recorded, reg(core, b));
        } else {
            known(core, b) = K;
        }
        c.sp_correction = recorded - reg(core, b);
        reg(core, b) = recorded;
    }
    return {reg(core, b), known(core, b)};
}

// EA without the replay check (cache maintenance, the FP stores).
effective_address plain_ea(sim_core& core, uint32_t i) {
    const int a = int(insn_ra(i)), b = int(insn_rb(i));
    if (a == 0) return {reg(core, b), known(core, b)};
    return {reg(core, a) + reg(core, b), known(core, a) & known(core, b)};
}

enum class load_kind : uint8_t { zero_extend, sign_extend_half, reverse_word, reverse_half, reserve };

template <int Width, bool Update, load_kind Kind>
int load_x(sim_core& core, uint32_t i) {
    const int d = int(insn_rd(i)), a = int(insn_ra(i));
    if (Update && (a == 0 || a == d)) return sim_invalid_form;
    const effective_address ea = indexed_ea(core, i, core.engine.replay_address, sim_msg_load_address);
    // The reservation load takes the alignment exception in the back-end.
    if (Kind == load_kind::reserve && core.engine.in_backend && (ea.ea & 3))
        return sim_alignment_exception(core, ea.ea, ea.known);
    uint32_t value = 0, mask = 0;
    sim_load_value(core, ea.ea, ea.known, Width, &value, &mask);
    switch (Kind) {
    case load_kind::sign_extend_half:
        value = uint32_t(int32_t(int16_t(value)));
        mask = uint32_t(int32_t(int16_t(mask)));
        break;
    case load_kind::reverse_word:
        value = swap_bytes32(value);  // the known mask is not reversed
        break;
    case load_kind::reverse_half:
        value = swap_bytes16(value);
        break;
    default:
        break;
    }
    set_reg(core, d, value, mask);
    if (Update) set_reg(core, a, ea.ea, ea.known);
    return sim_executed;
}

template <int Width, bool Update, bool Reverse>
int store_x(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i)), a = int(insn_ra(i)), b = int(insn_rb(i));
    if (Update && a == 0) return sim_invalid_form;
    const effective_address ea = indexed_ea(core, i, core.engine.replay_store_address, sim_msg_store_address);
    // stwux r1 allocates a stack frame of -rB bytes.
    if (Width == 4 && Update && a == 1 && fully_known(ea.known) && !core.engine.in_backend)
        core.services.hooks.mark_stack_allocated(ea.ea, 0u - reg(core, b));
    uint32_t value = reg(core, s) & sim_width_mask(Width);
    if (Reverse) value = Width == 4 ? swap_bytes32(value) : swap_bytes16(value);
    sim_store_value(core, ea.ea, ea.known, Width, value, known(core, s));
    if (Update) set_reg(core, a, ea.ea, ea.known);
    return sim_executed;
}

// stwcx. always succeeds: no reservation is kept.
int stwcx(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i));
    const effective_address ea = indexed_ea(core, i, core.engine.replay_store_address, sim_msg_store_address);
    if (core.engine.in_backend && (ea.ea & 3)) return sim_alignment_exception(core, ea.ea, ea.known);
    sim_store_value(core, ea.ea, ea.known, 4, reg(core, s), known(core, s));
    sim_set_cr_field(core, 0, 4, true);
    return sim_executed;
}

// --- indexed floating-point loads and stores -------------------------------------------------------

template <bool Update>
int lfsx(sim_core& core, uint32_t i) {
    const int a = int(insn_ra(i));
    if (Update && a == 0) return sim_invalid_form;
    const effective_address ea = indexed_ea(core, i, core.engine.replay_address, sim_msg_load_address);
    sim_load_fp_single(core, insn_rd(i), ea);
    if (Update) set_reg(core, a, ea.ea, ea.known);
    return sim_executed;
}

template <bool Update>
int lfdx(sim_core& core, uint32_t i) {
    const int a = int(insn_ra(i));
    if (Update && a == 0) return sim_invalid_form;
    const effective_address ea = indexed_ea(core, i, core.engine.replay_address, sim_msg_load_address);
    sim_load_fp_double(core, insn_rd(i), ea);
    if (Update) set_reg(core, a, ea.ea, ea.known);
    return sim_executed;
}

template <bool Update>
int stfsx(sim_core& core, uint32_t i) {
    const int a = int(insn_ra(i));
    if (Update && a == 0) return sim_invalid_form;
    const effective_address ea = plain_ea(core, i);
    sim_store_fp_single(core, insn_rd(i), ea);
    if (Update) set_reg(core, a, ea.ea, ea.known);
    return sim_executed;
}

template <bool Update>
int stfdx(sim_core& core, uint32_t i) {
    const int a = int(insn_ra(i));
    if (Update && a == 0) return sim_invalid_form;
    const effective_address ea = plain_ea(core, i);
    sim_store_fp_double(core, insn_rd(i), ea);
    if (Update) set_reg(core, a, ea.ea, ea.known);
    return sim_executed;
}

// stfiwx: the low word of frS as it is (the integer an fctiw left there).
int stfiwx(sim_core& core, uint32_t i) {
    const effective_address ea = plain_ea(core, i);
    const int f = rw::fpr_high(insn_rd(i));
    sim_store_value(core, ea.ea, ea.known, 4, reg(core, f + 1), known(core, f + 1));
    return sim_executed;
}

// --- string loads and stores --------------------------------------------------------------------------

// The width of the next piece of a string transfer: pieces never cross a
// register; a word when the address is aligned, the piece starts a
// register and four bytes remain; a halfword when the address is even, the
// piece starts at an even byte of the register and two bytes remain; else a
// byte.
int string_piece(uint32_t address, uint32_t byte_in_register, uint32_t remaining) {
    if ((address & 3) == 0 && byte_in_register == 0 && remaining >= 4) return 4;
    if ((address & 1) == 0 && (byte_in_register & 1) == 0 && remaining >= 2) return 2;
    return 1;
}

// Loads count bytes from ea into rD, rD + 1, ... (r31 wraps to r0), four
// bytes per register from its most significant byte. A register is cleared
// and known when its first byte arrives; each piece's known bits are ANDed
// into its mask. With count_known false every loaded register ends unknown.
void load_string(sim_core& core, int first, effective_address ea, uint32_t count, bool count_known) {
    int r = first;
    uint32_t in_register = 0;
    bool touched[32] = {};
    for (uint32_t done = 0; done < count;) {
        const int width = string_piece(ea.ea, in_register, count - done);
        if (in_register == 0) {
            set_reg(core, r, 0, K);
            touched[r] = true;
        }
        uint32_t value = 0, mask = 0;
        core.engine.read_fn(ea.ea, sim_kind(sim_space_memory, width), &value, ea.known, &mask);
        const uint32_t shift = 8 * (4 - in_register - uint32_t(width));
        const uint32_t field = sim_width_mask(width) << shift;
        reg(core, r) = (reg(core, r) & ~field) | ((value << shift) & field);
        known(core, r) &= ~field | ((mask << shift) & field);
        ea.ea += uint32_t(width);
        done += uint32_t(width);
        in_register += uint32_t(width);
        if (in_register == 4) {
            in_register = 0;
            r = (r + 1) & 31;
        }
    }
    if (!count_known)
        for (int n = 0; n < 32; ++n)
            if (touched[n]) known(core, n) = 0;
}

void store_string(sim_core& core, int first, effective_address ea, uint32_t count) {
    int r = first;
    uint32_t in_register = 0;
    for (uint32_t done = 0; done < count;) {
        const int width = string_piece(ea.ea, in_register, count - done);
        const uint32_t shift = 8 * (4 - in_register - uint32_t(width));
        core.engine.write_fn(ea.ea, sim_kind(sim_space_memory, width), (reg(core, r) >> shift) & sim_width_mask(width),
                             ea.known, known(core, r));
        ea.ea += uint32_t(width);
        done += uint32_t(width);
        in_register += uint32_t(width);
        if (in_register == 4) {
            in_register = 0;
            r = (r + 1) & 31;
        }
    }
}

// The immediate forms take EA from rA (or 0) alone and a count of NB bytes
// (0 meaning 32); the indexed forms take XER's byte count.
effective_address immediate_string_ea(sim_core& core, uint32_t i) {
    const int a = int(insn_ra(i));
    return a == 0 ? effective_address{0, K} : effective_address{reg(core, a), known(core, a)};
}
uint32_t immediate_count(uint32_t i) { return insn_rb(i) == 0 ? 32 : insn_rb(i); }

int lswi(sim_core& core, uint32_t i) {
    load_string(core, int(insn_rd(i)), immediate_string_ea(core, i), immediate_count(i), true);
    return sim_executed;
}

int lswx(sim_core& core, uint32_t i) {
    const effective_address ea = indexed_ea(core, i, core.engine.replay_address, sim_msg_load_address);
    load_string(core, int(insn_rd(i)), ea, reg(core, rw::xer) & 0xFF, (known(core, rw::xer) & 0xFF) == 0xFF);
    return sim_executed;
}

int stswi(sim_core& core, uint32_t i) {
    store_string(core, int(insn_rd(i)), immediate_string_ea(core, i), immediate_count(i));
    return sim_executed;
}

int stswx(sim_core& core, uint32_t i) {
    const effective_address ea = indexed_ea(core, i, core.engine.replay_store_address, sim_msg_store_address);
    store_string(core, int(insn_rd(i)), ea, reg(core, rw::xer) & 0xFF);
    return sim_executed;
}

// --- cache, TLB and synchronisation ----------------------------------------------------------------------

// The cache a maintenance instruction names: a CT field (bits 6-10) other
// than 0 is the second level.
int data_side(sim_core&, uint32_t i) { return insn_rd(i) ? sim_cache_level2 : sim_cache_data; }
int instruction_side(sim_core&, uint32_t i) { return insn_rd(i) ? sim_cache_level2 : sim_cache_instruction; }

// dcbst writes no memory.
int dcbst(sim_core&, uint32_t) { return sim_executed; }
int vle_dcbst(sim_core&, uint32_t i) { return insn_rd(i) ? sim_invalid_form : sim_executed; }

// dcbz zeroes the data cache block that holds EA: the core's line bytes
// (32 where the core names none), aligned down. In the back-end a data
// cache that is on allocates the block's lines without reading memory,
// and a PPC440 page that is cache-inhibited or write-through takes the
// alignment interrupt, DEAR the instruction's EA and ESR[ST] set, as it
// does for a store (sim_backend_dcbz). Otherwise the zeroes are stored
// word by word as any store is (translation and its faults, watchpoints,
// decoded code on those bytes forgotten, the cache model's store).
int dcbz(sim_core& core, uint32_t i) {
    const uint32_t line = sim_dcbz_block_bytes(core);
    const effective_address ea = plain_ea(core, i);
    const uint32_t first = ea.ea & ~(line - 1), first_known = ea.known | (line - 1);
    if (core.engine.in_backend) {
        switch (sim_backend_dcbz(core, first, line)) {
        case sim_dcbz_zeroed: return sim_executed;
        case sim_dcbz_alignment: return sim_alignment_exception(core, ea.ea, ea.known);
        case sim_dcbz_stores: break;
        }
    }
    for (uint32_t offset = 0; offset < line; offset += 4) sim_store_value(core, first + offset, first_known, 4, 0, K);
    return sim_executed;
}
int vle_dcbz(sim_core& core, uint32_t i) { return insn_rd(i) ? sim_invalid_form : dcbz(core, i); }

template <bool Data, bool Flush>
int cache_line(sim_core& core, uint32_t i) {
    if (model_active(core)) {
        const effective_address ea = plain_ea(core, i);
        const int side = Data ? data_side(core, i) : instruction_side(core, i);
        if (Flush)
            core.services.hooks.cache_line_flush(side, ea.ea, ea.known);
        else
            core.services.hooks.cache_line_invalidate(side, ea.ea, ea.known);
    }
    return sim_executed;
}

// Cache locking exists on SPE cores only (the tables of the others stop).
template <bool Data, int DataAccess, int Allocate, int Lock>
int cache_lock(sim_core& core, uint32_t i) {
    if (model_active(core)) {
        const effective_address ea = plain_ea(core, i);
        core.services.hooks.cache_line_lock(Data ? data_side(core, i) : instruction_side(core, i), ea.ea, ea.known,
                                            DataAccess, Allocate, Lock);
    }
    return sim_executed;
}

int tlbwe(sim_core& core, uint32_t) {
    if (!model_active(core) || !fully_known(known(core, rw::mas0))) return sim_executed;
    const uint32_t mas0 = reg(core, rw::mas0), mas1 = reg(core, rw::mas0 + 1), mas2 = reg(core, rw::mas0 + 2),
                   mas3 = reg(core, rw::mas0 + 3);
    const uint32_t tsize = (mas1 >> 8) & 0xF;
    sim_tlb_entry e{};
    e.tlb = int((mas0 >> 28) & 3) + 2;
    e.known = known(core, rw::mas0 + 1) & known(core, rw::mas0 + 2) & known(core, rw::mas0 + 3);
    e.entry = (mas0 >> 16) & 0x1F;
    e.address_space = (mas1 >> 12) & 1;
    e.tid = (mas1 >> 16) & 0xFF;
    e.global = e.tid == 0 ? 1 : 0;
    e.effective_page = mas2 & ~0xFFFu;
    e.real_page = mas3 & ~0xFFFu;
    e.real_page_high = reg(core, rw::mas_631) & 0xF;
    // 4 GB and more wrap to 0, whose page mask covers the whole space.
    e.page_size = uint32_t(uint64_t(1) << std::min<uint32_t>(2 * tsize + 10, 32));
    e.valid = mas1 >> 31;
    e.attributes = mas2 & 0x18;
    core.services.hooks.tlb_write_entry(e);
    return sim_executed;
}

// On the cores that lack an instruction: the run stops, result 1.
int unimplemented(sim_core& core, uint32_t) {
    sim_stop_illegal(core);
    return sim_not_executed;
}

// The PPC440's tlbwe rS,rA,WS and tlbre rD,rA,WS: word WS of the entry rA
// names. The other cores without the Book E MAS form: tlbwe does nothing,
// tlbre and tlbsx stop the run.
int tlbwe_440(sim_core& core, uint32_t i) {
    sim_tlb440_write(core, reg(core, int(insn_ra(i))), insn_rb(i), reg(core, int(insn_rd(i))));
    return sim_executed;
}

// tlbsx[.] rD,rA,rB: the index of the entry that maps (rA|0) + rB; the
// record form sets CR0[EQ] when one does (rD is left as it was when none).
int tlbsx_440(sim_core& core, uint32_t i) {
    const int a = int(insn_ra(i)), b = int(insn_rb(i));
    int index = -1;
    if (!sim_tlb440_search(core, (a ? reg(core, a) : 0) + reg(core, b), &index)) return unimplemented(core, i);
    if (index >= 0) set_reg(core, int(insn_rd(i)), uint32_t(index), K);
    if (insn_rc(i)) sim_set_cr_field(core, 0, index >= 0 ? sim_compare_signed(0, 0) : 0, true);
    return sim_executed;
}

int tlbre_440(sim_core& core, uint32_t i) {
    uint32_t value = 0;
    if (!sim_tlb440_read(core, reg(core, int(insn_ra(i))), insn_rb(i), &value)) return unimplemented(core, i);
    set_reg(core, int(insn_rd(i)), value, K);
    return sim_executed;
}

// On the cores that lack an instruction but still execute it: the run
// stops, and the instruction does its work.
template <sim_exec_fn F>
int stop_then(sim_core& core, uint32_t i) {
    sim_stop_illegal(core);
    return F(core, i);
}

int rb_field_zero(sim_core&, uint32_t i) { return insn_rb(i) ? sim_invalid_form : sim_executed; }
int rd_field_zero(sim_core&, uint32_t i) { return insn_rd(i) ? sim_invalid_form : sim_executed; }

// VLE code checks the reserved fields of the barriers.
int vle_sync(sim_core&, uint32_t i) { return i & 0x03FFF800u ? sim_invalid_form : sim_executed; }
int vle_mbar(sim_core&, uint32_t i) { return insn_ra(i) || insn_rb(i) ? sim_invalid_form : sim_executed; }

// --- the list -------------------------------------------------------------------------------------------

constexpr uint32_t op31 = 31u << 26;
constexpr uint32_t x_form(uint32_t xo) { return op31 | (xo << 1); }
constexpr uint32_t x_mask = 0xFC0007FEu;
constexpr uint32_t xo_mask = 0xFC0003FEu;  // XO forms: both OE values
constexpr uint32_t isel_match = op31 | (15u << 1);
constexpr uint32_t isel_mask = 0xFC00003Eu;

constexpr uint16_t arith = sif_record | sif_overflow;
constexpr uint16_t arith_ca = arith | sif_sets_ca;

constexpr sim_insn_desc opcode31_insns[] = {
    // match          mask     exec                                   flags                        name
    {isel_match, isel_mask, isel, 0, "isel"},
    // arithmetic
    {x_form(8), xo_mask, add_form<subfc_a>, arith_ca, "subfc"},
    {x_form(10), xo_mask, add_form<addc_a>, arith_ca, "addc"},
    {x_form(11), x_mask, mulhw<false>, sif_record, "mulhwu"},
    {x_form(40), xo_mask, add_form<subf_a>, arith, "subf"},
    {x_form(75), x_mask, mulhw<true>, sif_record, "mulhw"},
    {x_form(104), xo_mask, add_form<neg_a>, arith, "neg"},
    {x_form(136), xo_mask, add_form<subfe_a>, arith_ca, "subfe"},
    {x_form(138), xo_mask, add_form<adde_a>, arith_ca, "adde"},
    {x_form(200), xo_mask, add_form<subfze_a>, arith_ca, "subfze"},
    {x_form(202), xo_mask, add_form<addze_a>, arith_ca, "addze"},
    {x_form(232), xo_mask, add_form<subfme_a>, arith_ca, "subfme"},
    {x_form(234), xo_mask, add_form<addme_a>, arith_ca, "addme"},
    {x_form(235), xo_mask, mullw, arith, "mullw"},
    {x_form(266), xo_mask, add_form<add_a>, arith, "add"},
    {x_form(459), xo_mask, divw<false>, arith, "divwu"},
    {x_form(491), xo_mask, divw<true>, arith, "divw"},
    // logic and shifts
    {x_form(24), x_mask, logic<op_slw>, sif_record, "slw"},
    {x_form(26), x_mask, cntlzw, sif_record, "cntlzw"},
    {x_form(28), x_mask, logic<op_and>, sif_record, "and"},
    {x_form(60), x_mask, logic<op_andc>, sif_record, "andc"},
    {x_form(124), x_mask, logic<op_nor>, sif_record, "nor"},
    {x_form(284), x_mask, logic<op_eqv>, sif_record, "eqv"},
    {x_form(316), x_mask, logic<op_xor>, sif_record, "xor"},
    {x_form(412), x_mask, logic<op_orc>, sif_record, "orc"},
    {x_form(444), x_mask, logic<op_or>, sif_record, "or"},
    {x_form(476), x_mask, logic<op_nand>, sif_record, "nand"},
    {x_form(536), x_mask, logic<op_srw>, sif_record, "srw"},
    {x_form(792), x_mask, sraw, sif_record | sif_sets_ca, "sraw"},
    {x_form(824), x_mask, srawi, sif_record | sif_sets_ca, "srawi"},
    {x_form(922), x_mask, extend_sign<16>, sif_record, "extsh"},
    {x_form(954), x_mask, extend_sign<8>, sif_record, "extsb"},
    // compares and the trap
    {x_form(0), x_mask, compare<true>, sif_sets_cr, "cmp"},
    {x_form(32), x_mask, compare<false>, sif_sets_cr, "cmpl"},
    {x_form(14), x_mask, compare_halfword<true>, sif_sets_cr, "e_cmph", sim_set_vle},
    {x_form(46), x_mask, compare_halfword<false>, sif_sets_cr, "e_cmphl", sim_set_vle},
    {x_form(4), x_mask, tw, sif_exception, "tw"},
    // CR, XER, MSR
    {x_form(16), x_mask, e_mcrf, sif_sets_cr, "e_mcrf", sim_set_vle},
    {x_form(33), x_mask, sim_cr_logic_insn<cr_nor, false>, sif_sets_cr, "e_crnor", sim_set_vle},
    {x_form(129), x_mask, sim_cr_logic_insn<cr_andc, false>, sif_sets_cr, "e_crandc", sim_set_vle},
    {x_form(193), x_mask, sim_cr_logic_insn<cr_xor, true>, sif_sets_cr, "e_crxor", sim_set_vle},
    {x_form(225), x_mask, sim_cr_logic_insn<cr_nand, false>, sif_sets_cr, "e_crnand", sim_set_vle},
    {x_form(257), x_mask, sim_cr_logic_insn<cr_and, false>, sif_sets_cr, "e_crand", sim_set_vle},
    {x_form(289), x_mask, sim_cr_logic_insn<cr_eqv, true>, sif_sets_cr, "e_creqv", sim_set_vle},
    {x_form(417), x_mask, sim_cr_logic_insn<cr_orc, false>, sif_sets_cr, "e_crorc", sim_set_vle},
    {x_form(449), x_mask, sim_cr_logic_insn<cr_or, false>, sif_sets_cr, "e_cror", sim_set_vle},
    {x_form(19), x_mask, mfcr, 0, "mfcr"},
    {x_form(144), x_mask, mtcrf, sif_sets_cr, "mtcrf"},
    {x_form(512), x_mask, mcrxr, sif_sets_cr, "mcrxr"},
    {x_form(83), x_mask, mfmsr, sif_privileged, "mfmsr"},
    {x_form(146), x_mask, mtmsr, sif_privileged, "mtmsr"},
    {x_form(131), x_mask, wrtee, sif_privileged, "wrtee", sim_set_both, nullptr, sim_cpu_spe | sim_cpu_booke_prefix, stop_then<wrtee>},
    {x_form(163), x_mask, wrteei, sif_privileged, "wrteei", sim_set_both, nullptr, sim_cpu_spe | sim_cpu_booke_prefix, stop_then<wrteei>},
    // special-purpose, time-base and device-control registers
    {x_form(339), x_mask, mfspr, 0, "mfspr"},
    {x_form(467), x_mask, mtspr, 0, "mtspr"},
    {x_form(371), x_mask, mftb, 0, "mftb", sim_set_classic},
    {x_form(323), x_mask, mfdcr, sif_privileged, "mfdcr", sim_set_both, nullptr, sim_cpu_booke_prefix, stop_then<mfdcr>},
    {x_form(451), x_mask, mtdcr, sif_privileged, "mtdcr", sim_set_both, nullptr, sim_cpu_booke_prefix, stop_then<mtdcr>},
    // VLE-only rotates and shifts
    {x_form(56), x_mask, e_slwi, sif_record, "e_slwi", sim_set_vle},
    {x_form(568), x_mask, e_srwi, sif_record, "e_srwi", sim_set_vle},
    {x_form(280), x_mask, e_rlw, sif_record, "e_rlw", sim_set_vle},
    {x_form(312), x_mask, e_rlwi, sif_record, "e_rlwi", sim_set_vle},
    // indexed loads and stores
    {x_form(20), x_mask, load_x<4, false, load_kind::reserve>, 0, "lwarx"},
    {x_form(23), x_mask, load_x<4, false, load_kind::zero_extend>, 0, "lwzx"},
    {x_form(55), x_mask, load_x<4, true, load_kind::zero_extend>, 0, "lwzux"},
    {x_form(87), x_mask, load_x<1, false, load_kind::zero_extend>, 0, "lbzx"},
    {x_form(119), x_mask, load_x<1, true, load_kind::zero_extend>, 0, "lbzux"},
    {x_form(279), x_mask, load_x<2, false, load_kind::zero_extend>, 0, "lhzx"},
    {x_form(311), x_mask, load_x<2, true, load_kind::zero_extend>, 0, "lhzux"},
    {x_form(343), x_mask, load_x<2, false, load_kind::sign_extend_half>, 0, "lhax"},
    {x_form(375), x_mask, load_x<2, true, load_kind::sign_extend_half>, 0, "lhaux"},
    {x_form(534), x_mask, load_x<4, false, load_kind::reverse_word>, 0, "lwbrx"},
    {x_form(790), x_mask, load_x<2, false, load_kind::reverse_half>, 0, "lhbrx"},
    {x_form(150), x_mask, stwcx, sif_sets_cr, "stwcx."},
    {x_form(151), x_mask, store_x<4, false, false>, 0, "stwx"},
    {x_form(183), x_mask, store_x<4, true, false>, 0, "stwux"},
    {x_form(215), x_mask, store_x<1, false, false>, 0, "stbx"},
    {x_form(247), x_mask, store_x<1, true, false>, 0, "stbux"},
    {x_form(407), x_mask, store_x<2, false, false>, 0, "sthx"},
    {x_form(439), x_mask, store_x<2, true, false>, 0, "sthux"},
    {x_form(662), x_mask, store_x<4, false, true>, 0, "stwbrx"},
    {x_form(918), x_mask, store_x<2, false, true>, 0, "sthbrx"},
    {x_form(535), x_mask, lfsx<false>, 0, "lfsx", sim_set_classic},
    {x_form(567), x_mask, lfsx<true>, 0, "lfsux", sim_set_classic},
    {x_form(599), x_mask, lfdx<false>, 0, "lfdx", sim_set_classic},
    {x_form(631), x_mask, lfdx<true>, 0, "lfdux", sim_set_classic},
    {x_form(663), x_mask, stfsx<false>, 0, "stfsx", sim_set_classic},
    {x_form(695), x_mask, stfsx<true>, 0, "stfsux", sim_set_classic},
    {x_form(727), x_mask, stfdx<false>, 0, "stfdx", sim_set_classic},
    {x_form(759), x_mask, stfdx<true>, 0, "stfdux", sim_set_classic},
    {x_form(983), x_mask, stfiwx, 0, "stfiwx", sim_set_classic},
    // string loads and stores
    {x_form(597), x_mask, lswi, 0, "lswi", sim_set_classic},
    {x_form(533), x_mask, lswx, 0, "lswx", sim_set_classic},
    {x_form(725), x_mask, stswi, 0, "stswi"},
    {x_form(661), x_mask, stswx, 0, "stswx"},
    // cache, TLB, synchronisation
    {x_form(54), x_mask, dcbst, 0, "dcbst", sim_set_both, vle_dcbst},
    {x_form(1014), x_mask, dcbz, 0, "dcbz", sim_set_both, vle_dcbz},
    {x_form(86), x_mask, cache_line<true, true>, 0, "dcbf", sim_set_both, nullptr, sim_cpu_spe, nothing},
    {x_form(470), x_mask, cache_line<true, false>, sif_privileged, "dcbi", sim_set_both, nullptr, sim_cpu_spe, nothing},
    {x_form(982), x_mask, cache_line<false, false>, 0, "icbi", sim_set_both, nullptr, sim_cpu_spe, nothing},
    {x_form(134), x_mask, cache_lock<true, 1, 1, 1>, 0, "dcbtstls", sim_set_both, nullptr, sim_cpu_spe, unimplemented},
    {x_form(166), x_mask, cache_lock<true, 1, 1, 1>, 0, "dcbtls", sim_set_both, nullptr, sim_cpu_spe, unimplemented},
    {x_form(486), x_mask, cache_lock<false, 0, 1, 1>, 0, "icbtls", sim_set_both, nullptr, sim_cpu_spe, unimplemented},
    {x_form(390), x_mask, cache_lock<true, 1, 0, 0>, 0, "dcblc", sim_set_both, nullptr, sim_cpu_spe, unimplemented},
    {x_form(230), x_mask, cache_lock<false, 0, 0, 0>, 0, "icblc", sim_set_both, nullptr, sim_cpu_spe, unimplemented},
    {x_form(978), x_mask, tlbwe, sif_privileged, "tlbwe", sim_set_both, nullptr, sim_cpu_spe, tlbwe_440},
    {x_form(22), x_mask, nothing, 0, "icbt", sim_set_both, nothing, sim_cpu_spe, unimplemented},
    {x_form(566), x_mask, nothing, sif_privileged, "tlbsync", sim_set_both, nullptr, sim_cpu_spe, unimplemented},
    {x_form(786), x_mask, nothing, sif_privileged, "tlbivax", sim_set_both, nullptr, sim_cpu_spe, unimplemented},
    {x_form(914), x_mask, nothing, sif_privileged, "tlbsx", sim_set_both, nullptr, sim_cpu_spe, tlbsx_440},
    {x_form(946), x_mask, nothing, sif_privileged, "tlbre", sim_set_both, nullptr, sim_cpu_spe, tlbre_440},
    {x_form(246), x_mask, nothing, 0, "dcbtst"},
    {x_form(278), x_mask, nothing, 0, "dcbt"},
    {x_form(262), x_mask, nothing, 0, "icbt_4xx", sim_set_both, nullptr, sim_cpu_booke_prefix, stop_then<nothing>},
    {x_form(454), x_mask, nothing, sif_privileged, "dccci", sim_set_both, nullptr, sim_cpu_booke_prefix, stop_then<nothing>},
    {x_form(966), x_mask, nothing, sif_privileged, "iccci", sim_set_both, nullptr, sim_cpu_booke_prefix, stop_then<nothing>},
    {x_form(275), x_mask, rb_field_zero, 0, "xo275", sim_set_classic},
    {x_form(598), x_mask, nothing, 0, "sync", sim_set_both, vle_sync},
    {x_form(758), x_mask, rd_field_zero, 0, "dcba", sim_set_classic},
    {x_form(854), x_mask, nothing, 0, "eieio", sim_set_both, vle_mbar},
    // Vector loads and stores (AltiVec cores; nothing to simulate on the
    // others), TLB invalidations, stream touches and other forms that
    // classic code may contain: nothing to simulate.
    {x_form(6), x_mask, sim_lvsl, 0, "lvsl", sim_set_classic, nullptr, sim_cpu_altivec, nothing},
    {x_form(7), x_mask, sim_lve<1>, 0, "lvebx", sim_set_classic, nullptr, sim_cpu_altivec, nothing},
    {x_form(38), x_mask, sim_lvsr, 0, "lvsr", sim_set_classic, nullptr, sim_cpu_altivec, nothing},
    {x_form(39), x_mask, sim_lve<2>, 0, "lvehx", sim_set_classic, nullptr, sim_cpu_altivec, nothing},
    {x_form(71), x_mask, sim_lve<4>, 0, "lvewx", sim_set_classic, nullptr, sim_cpu_altivec, nothing},
    {x_form(103), x_mask, sim_lvx, 0, "lvx", sim_set_classic, nullptr, sim_cpu_altivec, nothing},
    {x_form(135), x_mask, sim_stve<1>, 0, "stvebx", sim_set_classic, nullptr, sim_cpu_altivec, nothing},
    {x_form(167), x_mask, sim_stve<2>, 0, "stvehx", sim_set_classic, nullptr, sim_cpu_altivec, nothing},
    {x_form(199), x_mask, sim_stve<4>, 0, "stvewx", sim_set_classic, nullptr, sim_cpu_altivec, nothing},
    {x_form(231), x_mask, sim_stvx, 0, "stvx", sim_set_classic, nullptr, sim_cpu_altivec, nothing},
    {x_form(306), x_mask, nothing, sif_privileged, "tlbie", sim_set_classic},
    {x_form(342), x_mask, nothing, 0, "dst", sim_set_classic},
    {x_form(359), x_mask, sim_lvx, 0, "lvxl", sim_set_classic, nullptr, sim_cpu_altivec, nothing},
    {x_form(370), x_mask, nothing, sif_privileged, "tlbia", sim_set_classic},
    {x_form(374), x_mask, nothing, 0, "dstst", sim_set_classic},
    {x_form(462), x_mask, nothing, 0, "xo462", sim_set_classic},
    {x_form(487), x_mask, sim_stvx, 0, "stvxl", sim_set_classic, nullptr, sim_cpu_altivec, nothing},
    {x_form(822), x_mask, nothing, 0, "dss", sim_set_classic},
    {x_form(998), x_mask, nothing, 0, "xo998", sim_set_classic},
    {x_form(1010), x_mask, nothing, 0, "xo1010", sim_set_classic},
};

}  // namespace

// The interpreter as one entry for callers outside the tables: the
// table of the code the working context executes.
int sim_opcode31(sim_core& core, uint32_t insn) {
    const sim_dispatch_tables& t = core.tables;
    return (reg(core, rw::vle_mode) ? t.vle31_exec : t.ext_exec[1])[insn_xo(insn)](core, insn);
}

sim_insn_list sim_opcode31_insns() { return opcode31_insns; }

int sim_spr_plain_word(sim_core& core, uint32_t spr, bool write, bool& whole, bool& time_base) {
    whole = time_base = false;
    // The numbers the debug channel and the cache units take before the
    // register words (sim_channel_spr_read, sim_cache_spr_read: from 1000
    // on, the PPC440's MMUCR, the MPC8xx's cache and MMU registers), and
    // the memory map register, which the back-end reaches through the models.
    constexpr uint32_t first_unit_spr = 1000, mmucr_440 = 946, first_8xx_cache = 560, last_8xx_cache = 570,
                       md_ctr_8xx = 792;
    if (spr >= first_unit_spr || spr == mmucr_440 || (spr >= first_8xx_cache && spr <= last_8xx_cache) ||
        spr == md_ctr_8xx || spr == core.tables.immr_spr)
        return -1;
    const spr_record* r = find_spr(core, spr);
    if (!r || r->word < 0) return -1;
    if (write) return r->write == spr_write::mask ? r->word : -1;
    if (r->read == spr_read::time_base) {
        time_base = true;
        return r->word;
    }
    if (r->read != spr_read::mask && r->read != spr_read::whole) return -1;
    whole = r->read == spr_read::whole;
    return r->word;
}

}  // namespace ksx
