// Integer immediate, rotate, compare, branch and system instructions.
//
// Known masks: an immediate operation takes its register operand's mask; a
// result from an immediate alone is fully known; a CR field is known when
// the register it was computed from is fully known. Carries go into XER[CA]
// without touching XER's known mask.
#include "sim/sim_integer.h"
#include "sim/sim_core.h"
#include "sim/sim_debug.h"
#include "sim/sim_backend.h"

#include "sim/sim_services.h"
#include "sim/sim_step.h"

namespace ksx {

namespace {


// --- shared pieces ---------------------------------------------------------

// Ones from bit mb to bit me (bit 0 the most significant), wrapping around
// when mb > me.
uint32_t rotate_mask(uint32_t mb, uint32_t me) {
    const uint32_t from = 0xFFFFFFFFu >> mb;
    const uint32_t to = 0xFFFFFFFFu << (31 - me);
    return mb <= me ? (from & to) : (from | to);
}

// The PC the handler leaves so that the loop's increment lands on target.
void leave_pc_at(sim_core& core, uint32_t target) { reg(core, rw::pc) = target - uint32_t(core.engine.insn_length); }

// A taken branch: the PC left for the target, and the branch-taken debug
// event told.
void branch_to(sim_core& core, uint32_t target) {
    leave_pc_at(core, target);
    sim_debug_branch(core, core.debug);
}

// The branch decision: the replay override when it has one, else the
// simulated condition. `unknown` tells that the simulation decided on
// unknown CTR or CR state.
struct branch_decision {
    bool taken;
    bool unknown;
};

bool cr_bit_value(sim_core& core, uint32_t bi) { return (reg(core, rw::cr) & cr_bit(bi)) != 0; }
bool cr_bit_known(sim_core& core, uint32_t bi) { return (known(core, rw::cr) & cr_bit(bi)) != 0; }

branch_decision decide(sim_core& core, uint32_t bo, uint32_t bi, bool uses_ctr) {
    const uint32_t o = core.engine.branch_override & 0xFF;
    if (o & 6) return {(o & 4) != 0, false};
    bool ctr_ok = true;
    bool unknown = false;
    if (uses_ctr && !(bo & 0x04)) {
        ctr_ok = (bo & 0x02) ? reg(core, rw::ctr) == 0 : reg(core, rw::ctr) != 0;
        unknown = known(core, rw::ctr) != sim_known;
    }
    const bool cond_ok = (bo & 0x10) || cr_bit_value(core, bi) == ((bo & 0x08) != 0);
    if (!(bo & 0x10) && !cr_bit_known(core, bi)) unknown = true;
    return {ctr_ok && cond_ok, unknown};
}

// LR = the address after the branch, known as far as the PC is. Written
// whether or not the branch is taken, as the processors do.
void link(sim_core& core, uint32_t insn) {
    if (insn_rc(insn))
        set_reg(core, rw::lr, reg(core, rw::pc) + uint32_t(core.engine.insn_length), known(core, rw::pc));
}

// --- immediate arithmetic and logic ------------------------------------------

int mulli(sim_core& core, uint32_t i) {
    const uint32_t a = insn_ra(i);
    set_reg(core, int(insn_rd(i)), reg(core, int(a)) * insn_simm(i), known(core, int(a)));
    return sim_executed;
}

int subfic(sim_core& core, uint32_t i) {
    const int a = int(insn_ra(i));
    const uint64_t sum = uint64_t(~reg(core, a)) + insn_simm(i) + 1;
    set_reg(core, int(insn_rd(i)), uint32_t(sum), known(core, a));
    set_ca(core, (sum >> 32) != 0);
    return sim_executed;
}

uint32_t add_carrying(sim_core& core, uint32_t i) {
    const int a = int(insn_ra(i));
    const uint64_t sum = uint64_t(reg(core, a)) + insn_simm(i);
    set_reg(core, int(insn_rd(i)), uint32_t(sum), known(core, a));
    set_ca(core, (sum >> 32) != 0);
    return uint32_t(sum);
}

int addic(sim_core& core, uint32_t i) {
    add_carrying(core, i);
    return sim_executed;
}

int addic_dot(sim_core& core, uint32_t i) {
    const uint32_t result = add_carrying(core, i);
    sim_set_cr0(core, result, known(core, int(insn_rd(i))));
    return sim_executed;
}

void add_immediate(sim_core& core, uint32_t i, uint32_t value) {
    const int a = int(insn_ra(i));
    if (a == 0) {
        set_reg(core, int(insn_rd(i)), value, sim_known);
        return;
    }
    set_reg(core, int(insn_rd(i)), reg(core, a) + value, known(core, a));
}

int addi(sim_core& core, uint32_t i) {
    // addi r1,r1,d with a positive d releases a stack frame of d bytes.
    const int32_t d = int32_t(insn_simm(i));
    if (insn_rd(i) == 1 && insn_ra(i) == 1 && known(core, 1) == sim_known && !core.engine.in_backend && d > 0)
        core.services.hooks.mark_stack_released(reg(core, 1), uint32_t(d));
    add_immediate(core, i, insn_simm(i));
    return sim_executed;
}

int addis(sim_core& core, uint32_t i) {
    add_immediate(core, i, insn_uimm(i) << 16);
    return sim_executed;
}

template <uint32_t (*Op)(uint32_t, uint32_t), int Shift, bool SetsCr>
int logical_immediate(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i)), a = int(insn_ra(i));
    const uint32_t result = Op(reg(core, s), insn_uimm(i) << Shift);
    set_reg(core, a, result, known(core, s));
    if (SetsCr) sim_set_cr0(core, result, known(core, a));
    return sim_executed;
}
constexpr uint32_t op_or(uint32_t a, uint32_t b) { return a | b; }
constexpr uint32_t op_xor(uint32_t a, uint32_t b) { return a ^ b; }
constexpr uint32_t op_and(uint32_t a, uint32_t b) { return a & b; }

// --- compares -----------------------------------------------------------------

int cmpli(sim_core& core, uint32_t i) {
    if (sim_stops_wide_compare(core, i)) return sim_not_executed;
    const int a = int(insn_ra(i));
    sim_set_cr_field(core, insn_crfd(i), sim_compare_unsigned(reg(core, a), insn_uimm(i)), fully_known(known(core, a)));
    return sim_executed;
}

int cmpi(sim_core& core, uint32_t i) {
    if (sim_stops_wide_compare(core, i)) return sim_not_executed;
    const int a = int(insn_ra(i));
    sim_set_cr_field(core, insn_crfd(i), sim_compare_signed(reg(core, a), insn_simm(i)), fully_known(known(core, a)));
    return sim_executed;
}

// --- rotates ------------------------------------------------------------------

void rotate_result(sim_core& core, uint32_t i, uint32_t value, uint32_t mask) {
    const int a = int(insn_ra(i));
    set_reg(core, a, value, mask);
    if (insn_rc(i)) sim_set_cr0(core, value, mask);
}

int rlwimi(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i)), a = int(insn_ra(i));
    const uint32_t m = rotate_mask(insn_mb(i), insn_me(i));
    const uint32_t value = (rotl32(reg(core, s), insn_rb(i)) & m) | (reg(core, a) & ~m);
    rotate_result(core, i, value, m == 0xFFFFFFFFu ? known(core, s) : (known(core, a) & known(core, s)));
    return sim_executed;
}

int rlwinm(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i));
    const uint32_t m = rotate_mask(insn_mb(i), insn_me(i));
    rotate_result(core, i, rotl32(reg(core, s), insn_rb(i)) & m, known(core, s));
    return sim_executed;
}

int rlwnm(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i)), b = int(insn_rb(i));
    const uint32_t m = rotate_mask(insn_mb(i), insn_me(i));
    rotate_result(core, i, rotl32(reg(core, s), reg(core, b)) & m, known(core, s) & known(core, b));
    return sim_executed;
}

// --- branches -------------------------------------------------------------------

int b(sim_core& core, uint32_t i) {
    const uint32_t pc = reg(core, rw::pc);
    link(core, i);
    branch_to(core, insn_aa(i) ? insn_li(i) : pc + insn_li(i));
    return sim_executed;
}

int bc(sim_core& core, uint32_t i) {
    const uint32_t bo = insn_rd(i);
    if (!(bo & 0x04)) reg(core, rw::ctr) -= 1;  // whatever the outcome or override
    const branch_decision d = decide(core, bo, insn_ra(i), true);
    if (d.unknown) known(core, rw::pc) = 0;
    const uint32_t pc = reg(core, rw::pc);
    link(core, i);
    if (d.taken) branch_to(core, insn_aa(i) ? insn_bd(i) : pc + insn_bd(i));
    return sim_executed;
}

int bclr(sim_core& core, uint32_t i) {
    const uint32_t bo = insn_rd(i);
    if (!(bo & 0x04)) reg(core, rw::ctr) -= 1;
    const branch_decision d = decide(core, bo, insn_ra(i), true);
    if (d.unknown) known(core, rw::pc) = 0;
    const uint32_t target = reg(core, rw::lr), target_known = known(core, rw::lr);
    link(core, i);
    if (d.taken) {
        // The low two bits of LR are kept: a core that branches to such an
        // address faults there, and the replay must show that.
        branch_to(core, target);
        known(core, rw::pc) = d.unknown ? 0 : target_known;
    }
    return sim_executed;
}

int bcctr(sim_core& core, uint32_t i) {
    const branch_decision d = decide(core, insn_rd(i), insn_ra(i), false);
    if (d.unknown) known(core, rw::pc) = 0;
    link(core, i);
    if (d.taken) {
        branch_to(core, reg(core, rw::ctr) & ~3u);
        known(core, rw::pc) = d.unknown ? 0 : known(core, rw::ctr);
    }
    return sim_executed;
}

// --- system ---------------------------------------------------------------------

int sc(sim_core& core, uint32_t) {
    sim_save_exception_state(core, reg(core, rw::pc) + uint32_t(core.engine.insn_length), known(core, rw::pc));
    sim_take_exception(core, 0xC00, 8);
    reg(core, rw::pc) -= uint32_t(core.engine.insn_length);
    return sim_executed;
}

template <int Srr0, int Srr1>
int return_from_interrupt(sim_core& core, uint32_t) {
    // The return debug event stops the core before the instruction.
    // rfi and se_rfi take the return debug event, rfci and se_rfci the
    // critical return event.
    if (Srr0 == rw::csrr0 ? sim_debug_critical_return_stop(core) : sim_debug_return_stop(core)) {
        reg(core, rw::pc) -= uint32_t(core.engine.insn_length);
        return sim_executed;
    }
    set_reg(core, rw::msr, reg(core, Srr1), known(core, Srr1));
    sim_backend_interrupts_enabled(core);
    leave_pc_at(core, reg(core, Srr0) & ~3u);
    known(core, rw::pc) = known(core, Srr0);
    return sim_executed;
}

int isync(sim_core&, uint32_t) { return sim_executed; }

// --- CR logic -------------------------------------------------------------------

}  // namespace

// CR field crfD = CR field crfS, with its known nibble.
void sim_move_cr_field(sim_core& core, uint32_t i) {
    const uint32_t s = insn_crfs(i);
    set_cr_nibble(core, insn_crfd(i), field_nibble(reg(core, rw::cr), s), field_nibble(known(core, rw::cr), s) == 0xF);
}

// Bit crbD = op(bit crbA, bit crbB). The XOR forms know their result bit
// when both inputs are known; the others give up on the whole CR.
void sim_cr_logic(sim_core& core, uint32_t i, bool (*op)(bool, bool), bool bit_exact) {
    const uint32_t d = insn_rd(i), a = insn_ra(i), bb = insn_rb(i);
    const bool result = op(cr_bit_value(core, a), cr_bit_value(core, bb));
    set_reg_bits(core, rw::cr, cr_bit(d), result ? sim_known : 0,
                 bit_exact && cr_bit_known(core, a) && cr_bit_known(core, bb));
    if (!bit_exact) known(core, rw::cr) = 0;
}

namespace {

int mcrf(sim_core& core, uint32_t i) {
    sim_move_cr_field(core, i);
    return sim_executed;
}

// --- the list ---------------------------------------------------------------------

constexpr uint32_t primary(uint32_t op) { return op << 26; }
constexpr uint32_t op19(uint32_t xo) { return primary(19) | (xo << 1); }
constexpr uint32_t primary_mask = 0xFC000000u;
constexpr uint32_t op19_mask = 0xFC0007FEu;

constexpr uint16_t branch_flags = sif_branch | sif_ends_block;
constexpr uint16_t conditional_flags = branch_flags | sif_conditional | sif_link;

constexpr sim_insn_desc integer_insns[] = {
    // match        mask          exec                                         flags                          name
    {primary(7), primary_mask, mulli, 0, "mulli"},
    {primary(8), primary_mask, subfic, sif_sets_ca, "subfic"},
    {primary(10), primary_mask, cmpli, sif_sets_cr, "cmpli"},
    {primary(11), primary_mask, cmpi, sif_sets_cr, "cmpi"},
    {primary(12), primary_mask, addic, sif_sets_ca, "addic"},
    {primary(13), primary_mask, addic_dot, sif_sets_ca | sif_sets_cr, "addic."},
    {primary(14), primary_mask, addi, 0, "addi"},
    {primary(15), primary_mask, addis, 0, "addis"},
    {primary(16), primary_mask, bc, conditional_flags, "bc"},
    {primary(17), primary_mask, sc, sif_exception | sif_ends_block, "sc"},
    {primary(18), primary_mask, b, branch_flags | sif_link, "b"},
    {primary(20), primary_mask, rlwimi, sif_record, "rlwimi"},
    {primary(21), primary_mask, rlwinm, sif_record, "rlwinm"},
    {primary(23), primary_mask, rlwnm, sif_record, "rlwnm"},
    {primary(24), primary_mask, logical_immediate<op_or, 0, false>, 0, "ori"},
    {primary(25), primary_mask, logical_immediate<op_or, 16, false>, 0, "oris"},
    {primary(26), primary_mask, logical_immediate<op_xor, 0, false>, 0, "xori"},
    {primary(27), primary_mask, logical_immediate<op_xor, 16, false>, 0, "xoris"},
    {primary(28), primary_mask, logical_immediate<op_and, 0, true>, sif_sets_cr, "andi."},
    {primary(29), primary_mask, logical_immediate<op_and, 16, true>, sif_sets_cr, "andis."},
    {op19(0), op19_mask, mcrf, sif_sets_cr, "mcrf"},
    {op19(16), op19_mask, bclr, conditional_flags | sif_indirect | sif_target_lr, "bclr"},
    {op19(33), op19_mask, sim_cr_logic_insn<cr_nor, false>, sif_sets_cr, "crnor"},
    {op19(50), op19_mask, return_from_interrupt<rw::srr0, rw::srr1>, branch_flags | sif_indirect | sif_privileged, "rfi"},
    {op19(51), op19_mask, return_from_interrupt<rw::csrr0, rw::csrr1>, branch_flags | sif_indirect | sif_privileged, "rfci"},
    {op19(129), op19_mask, sim_cr_logic_insn<cr_andc, false>, sif_sets_cr, "crandc"},
    {op19(150), op19_mask, isync, 0, "isync"},
    {op19(193), op19_mask, sim_cr_logic_insn<cr_xor, true>, sif_sets_cr, "crxor"},
    {op19(225), op19_mask, sim_cr_logic_insn<cr_nand, false>, sif_sets_cr, "crnand"},
    {op19(257), op19_mask, sim_cr_logic_insn<cr_and, false>, sif_sets_cr, "crand"},
    {op19(289), op19_mask, sim_cr_logic_insn<cr_eqv, true>, sif_sets_cr, "creqv"},
    {op19(417), op19_mask, sim_cr_logic_insn<cr_orc, false>, sif_sets_cr, "crorc"},
    {op19(449), op19_mask, sim_cr_logic_insn<cr_or, false>, sif_sets_cr, "cror"},
    {op19(528), op19_mask, bcctr, conditional_flags | sif_indirect | sif_target_ctr, "bcctr"},
};

}  // namespace

void sim_set_cr_field(sim_core& core, uint32_t n, int result, bool field_known) {
    const uint32_t so = (reg(core, rw::xer) & xer_so) ? 8 : 0;
    set_reg_bits(core, rw::cr, cr_field(n), cr_field_table[uint32_t(result) + so] >> (4 * n), field_known);
}

void sim_set_cr0(sim_core& core, uint32_t value, uint32_t value_known) {
    sim_set_cr_field(core, 0, sim_compare_signed(value, 0), fully_known(value_known));
}

void sim_set_overflow(sim_core& core, uint32_t result, uint32_t op_b, uint32_t op_a, uint32_t mask) {
    const bool overflow = int32_t(op_b) < 0 ? (int32_t(op_a) < 0 && int32_t(result) >= 0)
                                            : (int32_t(result) < 0 && int32_t(op_a) >= 0);
    sim_set_ov(core, overflow, fully_known(mask));
}

void sim_set_ov(sim_core& core, bool overflow, bool ov_known) {
    uint32_t& xer = reg(core, rw::xer);
    xer = overflow ? (xer | xer_so | xer_ov) : (xer & ~xer_ov);
    known(core, rw::xer) =
        ov_known ? (known(core, rw::xer) | xer_so | xer_ov) : (known(core, rw::xer) & ~(xer_so | xer_ov));
}

bool sim_stops_wide_compare(sim_core& core, uint32_t i) {
    if (!insn_l(i)) return false;
    sim_stop_illegal(core);
    return true;
}

sim_insn_list sim_integer_insns() { return integer_insns; }

}  // namespace ksx
