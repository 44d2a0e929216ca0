// VLE instructions of the 16-bit and 32-bit tables.
//
// Known masks follow simple rules: an arithmetic result is fully known when
// every source register is (else unknown); a move copies its source's mask;
// a register loaded with an immediate is fully known; a CR field written by
// a compare or a recording form is known when its operands are fully known.
// Logic with a register operand ANDs the masks; logic with an immediate
// keeps the register's mask.
#include "sim/sim_vle.h"
#include "sim/sim_core.h"
#include "sim/sim_debug.h"
#include "sim/sim_backend.h"

#include <array>
#include <cstddef>

#include "sim/sim_integer.h"
#include "sim/sim_loadstore.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"

namespace ksx {

namespace {

// --- shared pieces ----------------------------------------------------------

int rx(uint32_t i) { return int(vle_rx(i)); }
int ry(uint32_t i) { return int(vle_ry(i)); }
// The length comes from the engine and not from the instruction word, so handlers shared by both
// lengths, such as branch and write_link, need no length of their own.
int len(sim_core& core) { return core.engine.insn_length; }

// The PC the handler leaves so that the loop's increment lands on target.
void leave_pc_at(sim_core& core, uint32_t target) { reg(core, rw::pc) = target - uint32_t(len(core)); }

// A taken branch: the PC left for the target, and the branch-taken debug
// event told.
void branch_to(sim_core& core, uint32_t target) {
    // The PC already holds the target minus the instruction length when the debug event is told,
    // so code that runs after this call no longer sees the address of the branch.
    leave_pc_at(core, target);
    sim_debug_branch(core, core.debug);
}

// LR = the address after the instruction, known as far as the PC is.
void write_link(sim_core& core) {
    // This must run before branch_to, because it reads the PC while it still names the branch. A
    // 2-byte branch at 0x1000 gives LR = 0x1002, a 4-byte one 0x1004.
    set_reg(core, rw::lr, reg(core, rw::pc) + uint32_t(len(core)), known(core, rw::pc));
}

// The replayed outcome of a branch: 4 taken, 2 not taken, 0 none.
uint32_t override_of(sim_core& core) {
    // Just the low byte counts, and in it the taken bit wins: 6 gives taken, 2 gives not taken,
    // while 1 has neither bit and gives 0, so the handler decides from the registers.
    const uint32_t o = core.engine.branch_override & 0xFF;
    return (o & 6) ? (o & 4 ? sim_branch_taken : sim_branch_not_taken) : 0;
}

// Value and known state of a CR bit are read apart, so that a branch can follow the value and
// still mark its outcome as unknown.
bool cr_bit_value(sim_core& core, uint32_t bi) { return (reg(core, rw::cr) & cr_bit(bi)) != 0; }
bool cr_bit_known(sim_core& core, uint32_t bi) { return (known(core, rw::cr) & cr_bit(bi)) != 0; }

// Builds the mask from bit mb through bit me, with bit 0 the most significant; both must be 0-31
// for the shifts to be defined. With mb = 24 and me = 31 it gives 0xFF. When mb is above me the
// run wraps around: mb = 30 and me = 1 gives 0x3 | 0xC0000000 = 0xC0000003, and mb = me + 1 gives
// all ones.
uint32_t rotate_mask(uint32_t mb, uint32_t me) {
    const uint32_t from = 0xFFFFFFFFu >> mb;
    const uint32_t to = 0xFFFFFFFFu << (31 - me);
    return mb <= me ? (from & to) : (from | to);
}

// The upper half of v is dropped before the extension, so 0x00018000 and 0x8000 both give
// 0xFFFF8000.
uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(v & 0xFFFF))); }

// Handlers return this result as their own, so whatever sim_insn_illegal reports reaches the
// caller unchanged.
int illegal(sim_core& core, uint32_t i) { return sim_insn_illegal(core, i); }

// The extended opcode of the D8 forms (bits 16-23).
uint32_t d8_xo(uint32_t i) { return (i >> 8) & 0xFF; }

// --- 16-bit system forms ------------------------------------------------------

int se_illegal(sim_core& core, uint32_t) {
    // A stop like a breakpoint: the models stop and the PC stays here.
    core.services.models.stop(core.services.models.context);
    // The loop adds the length after the handler returns; taking it off first leaves the PC on
    // this instruction.
    reg(core, rw::pc) -= uint32_t(len(core));
    return sim_executed;
}

// It changes no state, so the loop's own increment is all that happens.
int se_isync(sim_core&, uint32_t) { return sim_executed; }

// The saved return address is that of the next instruction, so it has to be computed before the
// exception moves the PC. The final subtraction offsets the loop's increment, which would
// otherwise skip past the start of the exception entry.
int se_sc(sim_core& core, uint32_t) {
    sim_save_exception_state(core, reg(core, rw::pc) + uint32_t(len(core)), known(core, rw::pc));
    sim_take_exception(core, 0xC00, 8);
    reg(core, rw::pc) -= uint32_t(len(core));
    return sim_executed;
}

// se_blr, se_blrl, se_bctr, se_bctrl: bit 0 of the target is cleared and
// known.
template <int Source, bool Link>
int branch_to_register(sim_core& core, uint32_t) {
    // A replayed not-taken outcome leaves before write_link, so LR stays as it was even in the
    // linking forms; e_bc differs here and writes LR either way.
    if (override_of(core) == sim_branch_not_taken) return sim_executed;
    // The target is read before write_link: when Source is LR, the link would overwrite it and
    // se_blrl would jump to the instruction after itself. A source of 0x2003 gives the target
    // 0x2002.
    const uint32_t target = reg(core, Source) & ~1u;
    const uint32_t target_known = known(core, Source) | 1u;
    if (Link) write_link(core);
    branch_to(core, target);
    // The PC's mask is replaced last, since write_link takes LR's mask from the PC's mask as it
    // stood at the branch.
    known(core, rw::pc) = target_known;
    return sim_executed;
}

// One body serves both return pairs. Srr0 also chooses which debug stop is asked about, so the two
// arguments must come from the same pair.
template <int Srr0, int Srr1>
int se_return(sim_core& core, uint32_t) {
    // rfi and se_rfi take the return debug event, rfci and se_rfci the
    // critical return event.
    if (Srr0 == rw::csrr0 ? sim_debug_critical_return_stop(core) : sim_debug_return_stop(core)) {
        // On a debug stop nothing has been restored yet: the MSR keeps its value and the PC is
        // backed up, so the return instruction is still the current one.
        reg(core, rw::pc) -= uint32_t(core.engine.insn_length);
        return sim_executed;
    }
    // The new MSR is in place before the back-end is told, so that anything it derives from the
    // MSR sees the restored value.
    set_reg(core, rw::msr, reg(core, Srr1), known(core, Srr1));
    sim_backend_interrupts_enabled(core);
    // The return address goes through leave_pc_at like any other target, with bit 0 cleared; the
    // next line marks that bit known even when the rest of the source is not.
    leave_pc_at(core, reg(core, Srr0) & ~1u);
    known(core, rw::pc) = known(core, Srr0) | 1u;
    return sim_executed;
}

// se_rfdi: DSRR0 and DSRR1 are special registers the models keep.
int se_rfdi(sim_core& core, uint32_t) {
    // Both registers are read into locals before either is applied, so the reads still happen
    // under the old MSR and PC.
    uint32_t msr = 0, msr_known = 0, pc = 0, pc_known = 0;
    // The address in the SPR space is the register number times 4, here 575 x 4 = 2300 for the MSR
    // image and 574 x 4 = 2296 for the PC. Each read delivers a value and its known mask side by
    // side.
    core.engine.read_fn(575 * 4, sim_kind(sim_space_spr, 4), &msr, sim_known, &msr_known);
    core.engine.read_fn(574 * 4, sim_kind(sim_space_spr, 4), &pc, sim_known, &pc_known);
    set_reg(core, rw::msr, msr, msr_known);
    leave_pc_at(core, pc & ~1u);
    known(core, rw::pc) = pc_known | 1u;
    return sim_executed;
}

// --- 16-bit R forms ------------------------------------------------------------

template <uint32_t (*Op)(uint32_t)>
int unary(sim_core& core, uint32_t i) {
    // Just the value is written, through reg, so RX keeps the known mask it had.
    reg(core, rx(i)) = Op(reg(core, rx(i)));
    return sim_executed;
}
constexpr uint32_t op_not(uint32_t v) { return ~v; }
// Unsigned subtraction wraps instead of overflowing: 0 stays 0, 1 becomes 0xFFFFFFFF and
// 0x80000000 maps to itself.
constexpr uint32_t op_neg(uint32_t v) { return 0u - v; }
constexpr uint32_t op_extzb(uint32_t v) { return v & 0xFF; }
// The casts copy bit 7 into the upper 24 bits: 0x80 becomes 0xFFFFFF80, 0x17F becomes 0x7F.
constexpr uint32_t op_extsb(uint32_t v) { return uint32_t(int32_t(int8_t(v & 0xFF))); }
constexpr uint32_t op_extzh(uint32_t v) { return v & 0xFFFF; }
constexpr uint32_t op_extsh(uint32_t v) { return uint32_t(int32_t(int16_t(v & 0xFFFF))); }

// A move with the source's mask: register words From and To, or -1 for RX.
template <int From, int To>
int move(sim_core& core, uint32_t i) {
    // A negative template argument stands for the register in the RX field, so one body covers
    // moves to and from LR and CTR. The mask travels bit by bit, so a partly known source gives an
    // equally known destination.
    const int from = From < 0 ? rx(i) : From;
    const int to = To < 0 ? rx(i) : To;
    set_reg(core, to, reg(core, from), known(core, from));
    return sim_executed;
}

// --- 16-bit RR forms -------------------------------------------------------------

int se_mr(sim_core& core, uint32_t i) {
    // The mask is copied as it is, not reduced to all or nothing as in arith_rr.
    set_reg(core, rx(i), reg(core, ry(i)), known(core, ry(i)));
    return sim_executed;
}

// The destination comes from the alternate register field. In VLE the plain 16-bit fields reach
// r0-r7 and r24-r31, the alternate ones r8-r23, so vle_arx and vle_rx must not be swapped.
int se_mtar(sim_core& core, uint32_t i) {
    set_reg(core, int(vle_arx(i)), reg(core, ry(i)), known(core, ry(i)));
    return sim_executed;
}

// The mirror of se_mtar: here the source is the alternate register and RX receives it.
int se_mfar(sim_core& core, uint32_t i) {
    const int a = int(vle_ary(i));
    set_reg(core, rx(i), reg(core, a), known(core, a));
    return sim_executed;
}

// RX is both operand and result, so the known state is worked out before the write. One unknown
// bit in either operand makes the whole result unknown, since a carry or product can spread it.
template <uint32_t (*Op)(uint32_t, uint32_t)>
int arith_rr(sim_core& core, uint32_t i) {
    const int x = rx(i), y = ry(i);
    const bool k = fully_known(known(core, x)) && fully_known(known(core, y));
    set_reg(core, x, Op(reg(core, x), reg(core, y)), all_or_nothing(k));
    return sim_executed;
}
constexpr uint32_t op_add(uint32_t x, uint32_t y) { return x + y; }
constexpr uint32_t op_mul(uint32_t x, uint32_t y) { return x * y; }
// The two subtractions differ just in operand order: with RX = 3 and RY = 10, op_sub gives
// 0xFFFFFFF9 and op_subf gives 7.
constexpr uint32_t op_sub(uint32_t x, uint32_t y) { return x - y; }
constexpr uint32_t op_subf(uint32_t x, uint32_t y) { return y - x; }

// Compares into CR0: signed or not, whole words or low halfwords.
template <bool Signed, bool Half>
int compare_rr(sim_core& core, uint32_t i) {
    // The halfword forms widen both operands first, so the same whole-word compare serves all four
    // instructions. With RX = 0x0001FFFF and RY = 1, the signed halfword compare sees -1 below 1,
    // the unsigned one sees 0xFFFF above 1.
    const int x = rx(i), y = ry(i);
    uint32_t a = reg(core, x), b = reg(core, y);
    if (Half) {
        a = Signed ? sext16(a) : (a & 0xFFFF);
        b = Signed ? sext16(b) : (b & 0xFFFF);
    }
    const int r = Signed ? sim_compare_signed(a, b) : sim_compare_unsigned(a, b);
    // Both whole registers must be known, even when just their low halves were compared.
    sim_set_cr_field(core, 0, r, fully_known(known(core, x)) && fully_known(known(core, y)));
    return sim_executed;
}

// --- 16-bit forms of top nibble 2 --------------------------------------------------

template <bool Subtract, bool Record>
int se_addi(sim_core& core, uint32_t i) {
    const int x = rx(i);
    // VLE's OIM5 immediate runs from 1 to 32, not 0 to 31, so it has its own decoder. The sum
    // wraps at 32 bits.
    const uint32_t v = Subtract ? reg(core, x) - vle_oimm(i) : reg(core, x) + vle_oimm(i);
    set_reg(core, x, v, all_or_nothing(fully_known(known(core, x))));
    // known(core, x) is read after set_reg, so CR0 gets the known state of the result and not of
    // the old operand.
    if (Record) sim_set_cr0(core, v, known(core, x));
    return sim_executed;
}

// The unsigned compare takes the 1-32 immediate, unlike se_cmpi below, which takes the plain 0-31
// field.
int se_cmpli(sim_core& core, uint32_t i) {
    const int x = rx(i);
    sim_set_cr_field(core, 0, sim_compare_unsigned(reg(core, x), vle_oimm(i)), fully_known(known(core, x)));
    return sim_executed;
}

// The immediate is a plain five-bit value, so a register holding 0xFFFFFFFF compares as -1 and is
// below each of them.
int se_cmpi(sim_core& core, uint32_t i) {
    const int x = rx(i);
    sim_set_cr_field(core, 0, sim_compare_signed(reg(core, x), vle_ui5(i)), fully_known(known(core, x)));
    return sim_executed;
}

// Sets the low n bits: n = 5 gives 0x1F. A field of 0 stands for all 32 bits and needs its own
// case, because (1 << 0) - 1 would give an empty mask.
int se_bmaski(sim_core& core, uint32_t i) {
    const uint32_t n = vle_ui5(i);
    set_reg(core, rx(i), n == 0 ? 0xFFFFFFFFu : (1u << n) - 1, sim_known);
    return sim_executed;
}

// Here a partly known RX makes the result wholly unknown, unlike sci8_logic and i16l_logic, which
// keep the register's mask.
int se_andi(sim_core& core, uint32_t i) {
    const int x = rx(i);
    set_reg(core, x, reg(core, x) & vle_ui5(i), all_or_nothing(fully_known(known(core, x))));
    return sim_executed;
}

// --- 16-bit forms of top nibble 4 ----------------------------------------------------

// Register shifts by the low six bits of RY.
enum class shift_kind { right, right_algebraic, left };

// The known mask after a shift by n (below 32) with the vacated positions
// known; for an algebraic shift only when the sign bit was known.
template <shift_kind K>
uint32_t shifted_mask(uint32_t mask, uint32_t n) {
    // Callers keep n below 32, as a larger shift count is undefined in C++. For n = 4, a mask of
    // 0xFFFF0000 becomes 0xFFF00000 | 0xF, because the four zeros shifted in are known.
    if (K == shift_kind::left) return n ? (mask << n) | ((1u << n) - 1) : mask;
    if (n == 0) return mask;
    // For n = 4 this is 0xF0000000, the positions that the shift fills from the left.
    const uint32_t vacated = ~(0xFFFFFFFFu >> n);
    if (K == shift_kind::right) return (mask >> n) | vacated;
    // The filled positions are copies of the sign bit, so they are known just when the mask holds
    // bit 0x80000000.
    return (mask >> n) | ((mask & 0x80000000u) ? vacated : 0);
}

// The value after a shift by n (0-63) and, for algebraic shifts, XER[CA].
template <shift_kind K>
uint32_t shift_value(sim_core& core, uint32_t v, uint32_t n) {
    // Counts of 32 and more are answered here because shifting a 32-bit value that far is
    // undefined in C++; the machine's result is zero.
    if (K == shift_kind::left) return n >= 32 ? 0 : v << n;
    if (K == shift_kind::right) return n >= 32 ? 0 : v >> n;
    const bool negative = int32_t(v) < 0;
    // From 32 on, just copies of the sign remain: all ones for a negative value, zero otherwise.
    const uint32_t result = n >= 32 ? (negative ? 0xFFFFFFFFu : 0) : uint32_t(int32_t(v) >> n);
    // CA records that a negative value lost a one bit. With v = -5 and n = 1 the result is -3,
    // lost is 1 and CA is set; with v = -4 the result is -2, lost is 0 and CA is cleared. From 32
    // on the whole value is lost, so a negative v sets CA.
    const uint32_t lost = n >= 32 ? v : (n ? v & ((1u << n) - 1) : 0);
    set_ca(core, negative && lost != 0);
    return result;
}

// The amount and the mask are both taken before RX is written, so the result is right even when RX
// and RY are the same register.
template <shift_kind K>
int shift_rr(sim_core& core, uint32_t i) {
    const int x = rx(i), y = ry(i);
    // Six bits are kept, not five, so that amounts of 32-63 clear the register: RY = 0x21 shifts
    // by 33, not by 1.
    const uint32_t n = reg(core, y) & 63;
    uint32_t mask;
    // shifted_mask holds for amounts below 32 alone, so the long shifts AND the two masks instead.
    // Below 32, an unknown bit among the low five of RY leaves the amount in doubt, and the whole
    // result with it.
    if (n >= 32)
        mask = known(core, x) & known(core, y);
    else if ((known(core, y) & 31) != 31)
        mask = 0;
    else
        mask = shifted_mask<K>(known(core, x), n);
    set_reg(core, x, shift_value<K>(core, reg(core, x), n), mask);
    return sim_executed;
}

// The AND of the masks is taken before the result is stored, since RX is an operand too. It is a
// cautious rule: a known zero in one operand does not make the AND's result bit known when the
// other operand's bit is not.
template <uint32_t (*Op)(uint32_t, uint32_t), bool Record>
int logic_rr(sim_core& core, uint32_t i) {
    const int x = rx(i), y = ry(i);
    const uint32_t v = Op(reg(core, x), reg(core, y));
    set_reg(core, x, v, known(core, x) & known(core, y));
    // The mask read here is the one just stored for the result.
    if (Record) sim_set_cr0(core, v, known(core, x));
    return sim_executed;
}
constexpr uint32_t op_or(uint32_t x, uint32_t y) { return x | y; }
// The operand from RY is the one complemented: x = 0xFF and y = 0x0F give 0xF0.
constexpr uint32_t op_andc(uint32_t x, uint32_t y) { return x & ~y; }
constexpr uint32_t op_and(uint32_t x, uint32_t y) { return x & y; }
constexpr uint32_t op_xor(uint32_t x, uint32_t y) { return x ^ y; }

// The immediate is seven bits without a sign, so the register gets 0-127 and its old value and
// mask no longer matter.
int se_li(sim_core& core, uint32_t i) {
    set_reg(core, rx(i), vle_ui7(i), sim_known);
    return sim_executed;
}

// --- 16-bit forms of top nibble 6 ------------------------------------------------------

uint32_t bit_of(uint32_t i) { return 0x80000000u >> vle_ui5(i); }

// bit_of counts from the most significant end: a field of 0 selects 0x80000000, a field of 31
// selects 1. Just that bit is passed as the mask.
int se_bclri(sim_core& core, uint32_t i) {
    set_reg_bits(core, rx(i), bit_of(i), 0, true);
    return sim_executed;
}

// Unlike its neighbours, this form replaces the whole register, so the result is fully known
// whatever RX held.
int se_bgeni(sim_core& core, uint32_t i) {
    set_reg(core, rx(i), bit_of(i), sim_known);
    return sim_executed;
}

// The value passed is all ones; the mask from bit_of narrows it to the one selected bit.
int se_bseti(sim_core& core, uint32_t i) {
    set_reg_bits(core, rx(i), bit_of(i), 0xFFFFFFFFu, true);
    return sim_executed;
}

// The outcome goes through the same path as a compare result. The whole register has to be known,
// although a single bit is tested.
int se_btsti(sim_core& core, uint32_t i) {
    const int x = rx(i);
    sim_set_cr_field(core, 0, (reg(core, x) & bit_of(i)) ? 2 : 4, fully_known(known(core, x)));
    return sim_executed;
}

// The five-bit field keeps n within 0-31, as shifted_mask requires. The mask is derived from the
// old RX before set_reg replaces it. The algebraic form writes CA even for n = 0, where it clears
// it.
template <shift_kind K>
int shift_immediate(sim_core& core, uint32_t i) {
    const int x = rx(i);
    const uint32_t n = vle_ui5(i);
    const uint32_t mask = shifted_mask<K>(known(core, x), n);
    set_reg(core, x, shift_value<K>(core, reg(core, x), n), mask);
    return sim_executed;
}

// --- loads and stores ---------------------------------------------------------------------

// The effective address of a base register plus displacement after the
// replay check; a base field of 0 means the address zero where the form
// says so (no check, fully known).
sim_effective_address base_ea(sim_core& core, int base, uint32_t d, uint32_t recorded, const char* message,
                              bool zero_is_literal) {
    // With a literal zero base no register takes part, so there is nothing to check against the
    // recording and the displacement is itself the address.
    if (zero_is_literal && base == 0) return {d, sim_known};
    sim_replay_check(core, base, d, recorded, message);
    // The address takes over the base register's mask; the displacement is a constant and adds no
    // unknown bits of its own.
    return {reg(core, base) + d, known(core, base)};
}

// The sign extension works on halfwords alone, so sign may be set just for width 2, as the list
// below does for the lha forms.
void load_into(sim_core& core, int d, sim_effective_address ea, int width, bool sign) {
    uint32_t value = 0, mask = 0;
    sim_load_value(core, ea.ea, ea.known, width, &value, &mask);
    if (sign) value = sext16(value);
    set_reg(core, d, value, mask);
}

// The value is cut to the access width, so a byte store of 0x12345678 passes on 0x78, while the
// register's mask goes along whole.
void store_from(sim_core& core, int s, sim_effective_address ea, int width) {
    sim_store_value(core, ea.ea, ea.known, width, reg(core, s) & sim_width_mask(width), known(core, s));
}

// SD4 forms: EA = RX + SD4 x width.
template <int Width>
int se_load(sim_core& core, uint32_t i) {
    // The displacement is scaled by the width: a field of 15 reaches 15, 30 or 60 bytes. The last
    // argument is false because RX = r0 is a real base here. Loads are checked against the
    // recorded load address, stores against the recorded store address.
    const sim_effective_address ea = base_ea(core, rx(i), vle_sd4(i) * Width, core.engine.replay_address,
                                             sim_msg_load_address, false);
    load_into(core, ry(i), ea, Width, false);
    return sim_executed;
}

template <int Width>
int se_store(sim_core& core, uint32_t i) {
    // In the SD4 forms RX is the base and RY the data register, for stores as for loads.
    const sim_effective_address ea = base_ea(core, rx(i), vle_sd4(i) * Width, core.engine.replay_store_address,
                                             sim_msg_store_address, false);
    store_from(core, ry(i), ea, Width);
    return sim_executed;
}

// D forms: EA = (RA or 0) + EXTS(D).
template <int Width, bool Signed>
int e_load(sim_core& core, uint32_t i) {
    // The last argument is true: an RA field of 0 means address zero, so a displacement of -4 then
    // reaches 0xFFFFFFFC.
    const sim_effective_address ea = base_ea(core, int(insn_ra(i)), insn_simm(i), core.engine.replay_address,
                                             sim_msg_load_address, true);
    load_into(core, int(insn_rd(i)), ea, Width, Signed);
    return sim_executed;
}

template <int Width>
int e_store(sim_core& core, uint32_t i) {
    // The register stored sits in the field that holds RD in the loads.
    const sim_effective_address ea = base_ea(core, int(insn_ra(i)), insn_simm(i),
                                             core.engine.replay_store_address, sim_msg_store_address, true);
    store_from(core, int(insn_rd(i)), ea, Width);
    return sim_executed;
}

// D8 update forms (extended opcode 0-6); RA = 0, and RA = RT for loads,
// are invalid forms.
template <int Width, bool Signed>
int e_load_update(sim_core& core, uint32_t i) {
    const int t = int(insn_rd(i)), a = int(insn_ra(i));
    // This check comes before any access or register write, so an invalid form changes nothing.
    // With RA = RT the loaded word and the updated address would compete for one register.
    if (a == 0 || a == t) return sim_invalid_form;
    const sim_effective_address ea = base_ea(core, a, vle_d8(i), core.engine.replay_address, sim_msg_load_address,
                                             false);
    // The address was already computed into ea, so changing the base first does not disturb the
    // load, and RT is another register by the check above.
    reg(core, a) = ea.ea;
    load_into(core, t, ea, Width, Signed);
    return sim_executed;
}

template <int Width>
int e_store_update(sim_core& core, uint32_t i) {
    const int a = int(insn_ra(i));
    // RS = RA is allowed for a store, so unlike the loads just RA = 0 is refused.
    if (a == 0) return sim_invalid_form;
    const sim_effective_address ea = base_ea(core, a, vle_d8(i), core.engine.replay_store_address,
                                             sim_msg_store_address, false);
    store_from(core, int(insn_rd(i)), ea, Width);
    // The base is updated after the store, so with RS = RA the old register value is what reaches
    // memory.
    reg(core, a) = ea.ea;
    return sim_executed;
}

// A D8 extended opcode that is neither an update form nor lmw/stmw: the
// update forms' checks first, then not executed.
int e_d8_undefined(sim_core& core, uint32_t i) {
    const int a = int(insn_ra(i));
    // Bit 3 of the extended opcode tells the groups apart: 0x07 or 0x10 goes through the checks,
    // 0x0A goes straight to the illegal path. This handler is reached just when no earlier D8
    // record matched.
    if (!(d8_xo(i) & 0x08)) {
        if (a == 0) return sim_invalid_form;
        sim_replay_check(core, a, vle_d8(i), core.engine.replay_address, sim_msg_load_address);
    }
    return illegal(core, i);
}

// e_lmw, e_stmw: in the back-end a misaligned address raises the alignment
// exception and moves nothing; elsewhere the words go through the split.
template <bool Load>
int e_multiple(sim_core& core, uint32_t i) {
    const int t = int(insn_rd(i)), a = int(insn_ra(i));
    // RA at or above RT would put the base among the registers moved. The test also refuses RT = 0
    // outright, since 0 >= 0 holds with RA = 0.
    if (a >= t) return sim_invalid_form;
    // RA = 0 means a zero base here as well, with a fully known address.
    sim_effective_address ea = a == 0 ? sim_effective_address{vle_d8(i), sim_known}
                                      : sim_effective_address{reg(core, a) + vle_d8(i), known(core, a)};
    if (core.engine.in_backend && (ea.ea & 3)) return sim_alignment_exception(core, ea.ea, ea.known);
    // Moves RT through r31 in rising order: RT = 29 takes three words at ea, ea + 4 and ea + 8.
    // The address is carried in ea, so loading registers cannot change it midway.
    for (int r = t; r < 32; ++r, ea.ea += 4) {
        if (Load) {
            uint32_t value = 0, mask = 0;
            sim_load_value(core, ea.ea, ea.known, 4, &value, &mask);
            set_reg(core, r, value, mask);
        } else {
            sim_store_value(core, ea.ea, ea.known, 4, reg(core, r), known(core, r));
        }
        // Set after the first word, so the second and later accesses of the run are made with the
        // flag up; this handler does not clear it.
        core.engine.multiple_access = 1;
    }
    return sim_executed;
}

// --- SCI8 forms (primary 6, bit 16 set) ---------------------------------------------------

uint32_t sci8_rc(uint32_t i) { return (i >> 11) & 1; }

// RD = Op(RA, SCI8), with XER[CA] from the unsigned carry when Carry.
template <uint64_t (*Op)(uint32_t, uint32_t), bool Carry>
int sci8_arith(sim_core& core, uint32_t i) {
    // RD and RA may be the same register: the result is computed before the write, and RA's mask
    // is read as an argument of that write.
    const int d = int(insn_rd(i)), a = int(insn_ra(i));
    // Op works in 64 bits so that the carry out of bit 31 survives as bit 32, which is what the CA
    // line tests.
    const uint64_t r = Op(reg(core, a), vle_sci8(i));
    set_reg(core, d, uint32_t(r), all_or_nothing(fully_known(known(core, a))));
    if (Carry) set_ca(core, (r >> 32) != 0);
    // CR0 takes the mask just written to RD, so its known state follows the result.
    if (sci8_rc(i)) sim_set_cr0(core, uint32_t(r), known(core, d));
    return sim_executed;
}
// 0xFFFFFFFF + 1 gives 0x100000000: a zero result with the carry set.
constexpr uint64_t op_add64(uint32_t a, uint32_t b) { return uint64_t(a) + b; }
// Computes b - a as ~a + b + 1, whose carry means no borrow. With a = 3 and b = 5 it gives
// 0x100000002, so 2 with CA set; with a = 5 and b = 3 it gives 0xFFFFFFFE with CA clear.
constexpr uint64_t op_subf64(uint32_t a, uint32_t b) { return uint64_t(~a) + b + 1; }
// The product is cut to 32 bits before it is widened, so the upper half is zero and holds no
// carry.
constexpr uint64_t op_mul64(uint32_t a, uint32_t b) { return uint32_t(a * b); }

// In the logic forms the first field names the source and RA the destination, the reverse of
// sci8_arith.
template <uint32_t (*Op)(uint32_t, uint32_t)>
int sci8_logic(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i)), a = int(insn_ra(i));
    const uint32_t v = Op(reg(core, s), vle_sci8(i));
    set_reg(core, a, v, known(core, s));
    // The record step reads RA's mask after the write above, which made it equal to the source's.
    if (sci8_rc(i)) sim_set_cr0(core, v, known(core, a));
    return sim_executed;
}

// e_cmpi, e_cmpli: bits 6-8 select, CR field in bits 9-10.
template <bool Signed>
int sci8_compare(sim_core& core, uint32_t i) {
    // The CR field is chosen by the instruction here, while the 16-bit and I16A compares write
    // field 0.
    const int a = int(insn_ra(i));
    const uint32_t v = reg(core, a), imm = vle_sci8(i);
    sim_set_cr_field(core, vle_crd32(i), Signed ? sim_compare_signed(v, imm) : sim_compare_unsigned(v, imm),
                     fully_known(known(core, a)));
    return sim_executed;
}

// --- other 32-bit forms ------------------------------------------------------------------

int e_add16i(sim_core& core, uint32_t i) {
    // r0 is read as a register here, not as zero, which is why twin32 refuses RA = 0 for this
    // form.
    const int a = int(insn_ra(i));
    set_reg(core, int(insn_rd(i)), reg(core, a) + insn_simm(i), all_or_nothing(fully_known(known(core, a))));
    return sim_executed;
}

// The 20-bit immediate fills the whole register, so no earlier content of RD matters.
int e_li(sim_core& core, uint32_t i) {
    set_reg(core, int(insn_rd(i)), vle_li20(i), sim_known);
    return sim_executed;
}

// I16L forms on RD: Op(RD, UI shifted), the mask kept; CR0 when Record.
template <uint32_t (*Op)(uint32_t, uint32_t), int Shift, bool Record>
int i16l_logic(sim_core& core, uint32_t i) {
    // RD is both source and destination. The immediate is widened with zeros, so the shifted AND
    // also clears the low half: 0x12345678 with an immediate of 0xFF00 gives 0x12000000. Writing
    // through reg leaves the mask as it was.
    const int d = int(insn_rd(i));
    const uint32_t v = Op(reg(core, d), vle_i16l(i) << Shift);
    reg(core, d) = v;
    if (Record) sim_set_cr0(core, v, known(core, d));
    return sim_executed;
}

// The low half becomes zero, and known, so a following e_or2i can fill it in.
int e_lis(sim_core& core, uint32_t i) {
    set_reg(core, int(insn_rd(i)), vle_i16l(i) << 16, sim_known);
    return sim_executed;
}

// I16A forms on RA.
template <bool Shifted, bool Record>
int i16a_add(sim_core& core, uint32_t i) {
    // RA is operand and result. An immediate of 0xFFFF adds -1 in the plain form and 0xFFFF0000 in
    // the shifted one.
    const int a = int(insn_ra(i));
    const uint32_t imm = Shifted ? vle_i16a(i) << 16 : sext16(vle_i16a(i));
    const uint32_t v = reg(core, a) + imm;
    set_reg(core, a, v, all_or_nothing(fully_known(known(core, a))));
    if (Record) sim_set_cr0(core, v, known(core, a));
    return sim_executed;
}

// The low 32 bits of a product are the same for signed and unsigned factors, so the unsigned
// multiply is enough and wraps without overflow.
int e_mull2i(sim_core& core, uint32_t i) {
    const int a = int(insn_ra(i));
    set_reg(core, a, reg(core, a) * sext16(vle_i16a(i)), all_or_nothing(fully_known(known(core, a))));
    return sim_executed;
}

// e_cmp16i, e_cmpl16i (whole words) and e_cmph16i, e_cmphl16i (low
// halfwords) into CR0.
template <bool Signed, bool Half>
int i16a_compare(sim_core& core, uint32_t i) {
    // The immediate is sign-extended for the signed compares and zero-extended for the others; the
    // register is narrowed just for the halfword forms. With RA = 0x00018000 and an immediate of
    // 0x8000, the signed halfword compare finds both equal to -32768.
    const int a = int(insn_ra(i));
    uint32_t v = reg(core, a);
    uint32_t imm = Signed ? sext16(vle_i16a(i)) : vle_i16a(i);
    if (Half) v = Signed ? sext16(v) : (v & 0xFFFF);
    const int r = Signed ? sim_compare_signed(v, imm) : sim_compare_unsigned(v, imm);
    sim_set_cr_field(core, 0, r, fully_known(known(core, a)));
    return sim_executed;
}

// e_rlwinm, e_rlwimi (primary 29): the known mask is not rotated.
template <bool Insert>
int e_rotate(sim_core& core, uint32_t i) {
    const int s = int(insn_rd(i)), a = int(insn_ra(i));
    // The rotate amount sits in the RB field. Rotating 0x12345678 left by 8 gives 0x34567812, and
    // mb = 24 with me = 31 then picks out 0x12.
    const uint32_t m = rotate_mask(insn_mb(i), insn_me(i));
    const uint32_t rotated = rotl32(reg(core, s), insn_rb(i));
    // The insert form keeps RA's bits, and their known state, outside the mask. The other form
    // puts zeros there, which are known whatever the source was.
    if (Insert)
        set_reg(core, a, (rotated & m) | (reg(core, a) & ~m), (known(core, s) & m) | (known(core, a) & ~m));
    else
        set_reg(core, a, rotated & m, (known(core, s) & m) | ~m);
    return sim_executed;
}

// --- branches --------------------------------------------------------------------------------

// se_b, se_bl (bits 5-6 must be zero) and e_b, e_bl: the LK bit is the
// halfword's bit 7 or the word's bit 31.
template <bool Short>
int branch(sim_core& core, uint32_t i) {
    // The displacement counts from the branch itself, not from the instruction after it.
    const uint32_t pc = reg(core, rw::pc);
    // A 16-bit instruction sits in the upper half of the word, so its bit 7 is bit 24 here counted
    // from the low end.
    const bool lk = Short ? ((i >> 24) & 1) : (i & 1);
    // The link is written first, because branch_to moves the PC that write_link reads.
    if (lk) write_link(core);
    branch_to(core, pc + (Short ? vle_bd8(i) : vle_bd24(i)));
    return sim_executed;
}

int se_bc(sim_core& core, uint32_t i) {
    // A replayed outcome bypasses the CR entirely, so an unknown CR bit then leaves the PC's mask
    // alone.
    const uint32_t o = override_of(core);
    bool taken;
    if (o) {
        taken = o == sim_branch_taken;
    } else {
        const uint32_t bi = vle_bi16(i);
        // The branch is taken when the bit's value agrees with BO: 1 asks for a set bit, 0 for a
        // clear one.
        taken = cr_bit_value(core, bi) == (vle_bo16(i) != 0);
        // With the deciding bit unknown, either path could be the real one, so the whole PC
        // becomes unknown even when the branch falls through.
        if (!cr_bit_known(core, bi)) known(core, rw::pc) = 0;
    }
    if (taken) branch_to(core, reg(core, rw::pc) + vle_bd8(i));
    return sim_executed;
}

int e_bc(sim_core& core, uint32_t i) {
    // BO has four cases: 0 and 1 test the CR bit for clear and set, 2 and 3 decrement CTR and test
    // it for nonzero and zero. Bit 1 of BO therefore marks the CTR forms.
    const uint32_t bo = vle_bo32(i), bi = vle_bi32(i);
    // A replayed outcome decrements CTR too, or later iterations of the loop would start from a
    // wrong count. A CTR of 0 wraps to 0xFFFFFFFF.
    if (bo & 2) reg(core, rw::ctr) -= 1;  // whatever the outcome
    const uint32_t o = override_of(core);
    bool taken;
    if (o) {
        taken = o == sim_branch_taken;
    } else {
        // The CTR cases test the value after the decrement: starting from CTR = 1, case 2 falls
        // through and case 3 branches.
        switch (bo) {
        case 0: taken = !cr_bit_value(core, bi); break;
        case 1: taken = cr_bit_value(core, bi); break;
        case 2: taken = reg(core, rw::ctr) != 0; break;
        default: taken = reg(core, rw::ctr) == 0; break;
        }
        // A CTR form needs all of CTR known to settle its test, a CR form just the one bit it
        // looks at.
        const bool decidable = (bo & 2) ? fully_known(known(core, rw::ctr)) : cr_bit_known(core, bi);
        if (!decidable) known(core, rw::pc) = 0;
    }
    // e_bcl writes LR whether or not it branches, as bcl does.
    const uint32_t pc = reg(core, rw::pc);
    // This comes after the known state was settled, so an undecided branch leaves LR unknown as
    // well, and before branch_to, which moves the PC.
    if (i & 1) write_link(core);
    if (taken) branch_to(core, pc + vle_bd15(i));
    return sim_executed;
}

// --- the list ----------------------------------------------------------------------------------

constexpr uint32_t H(uint32_t half) { return half << 16; }
// Match and mask are both shifted up because a 16-bit instruction is held in the upper half of the
// 32-bit word.
constexpr uint32_t hm(uint32_t mask) { return mask << 16; }
constexpr uint32_t P(uint32_t op) { return op << 26; }
constexpr uint32_t pm = 0xFC000000u;
// The extended opcode fills bits 16-23, the same bits that d8_xo extracts and d8m compares.
constexpr uint32_t D8(uint32_t xo) { return P(6) | (xo << 8); }
constexpr uint32_t d8m = 0xFC00FF00u;
// The codes used are 8 to 14, so bit 16 of the word comes out set; that bit separates these
// records from the D8 ones under the same primary opcode.
constexpr uint32_t SCI8(uint32_t xo, uint32_t rc) { return P(6) | (xo << 12) | (rc << 11); }
constexpr uint32_t sci8m = 0xFC00F800u;
// The selectors used start at 0x11, so bit 16 is set here too, which keeps these records apart
// from e_li, whose mask requires it clear.
constexpr uint32_t I16(uint32_t sel) { return P(28) | (sel << 11); }
constexpr uint32_t i16m = 0xFC00F800u;

// The flag sets build on one another: each later one adds to the plain branch, which also ends the
// block.
constexpr uint16_t branch_flags = sif_branch | sif_ends_block;
constexpr uint16_t cond_flags = branch_flags | sif_conditional;
constexpr uint16_t indirect_flags = branch_flags | sif_indirect;
constexpr uint16_t rfi_flags = branch_flags | sif_indirect | sif_privileged;
constexpr uint8_t vle = sim_set_vle;

// The first matching record in list order wins, so a catch-all must stand after the narrower
// records it overlaps, as e_d8_undefined does after the D8 forms. A record's match may have no
// bits outside its mask, or it could not match at all. The list is constexpr because the indexes
// below are computed from it during compilation.
constexpr sim_insn_desc vle_list[] = {
    // 16-bit system forms
    {H(0x0000), hm(0xFFFF), se_illegal, sif_ends_block, "se_illegal", vle},
    {H(0x0001), hm(0xFFFF), se_isync, 0, "se_isync", vle},
    {H(0x0002), hm(0xFFFF), se_sc, sif_exception | sif_ends_block, "se_sc", vle},
    {H(0x0004), hm(0xFFFF), branch_to_register<rw::lr, false>, indirect_flags | sif_target_lr, "se_blr", vle},
    {H(0x0005), hm(0xFFFF), branch_to_register<rw::lr, true>, indirect_flags | sif_target_lr | sif_link, "se_blrl",
     vle},
    {H(0x0006), hm(0xFFFF), branch_to_register<rw::ctr, false>, indirect_flags | sif_target_ctr, "se_bctr", vle},
    {H(0x0007), hm(0xFFFF), branch_to_register<rw::ctr, true>, indirect_flags | sif_target_ctr | sif_link,
     "se_bctrl", vle},
    {H(0x0008), hm(0xFFFF), se_return<rw::srr0, rw::srr1>, rfi_flags, "se_rfi", vle},
    {H(0x0009), hm(0xFFFF), se_return<rw::csrr0, rw::csrr1>, rfi_flags, "se_rfci", vle},
    {H(0x000A), hm(0xFFFF), se_rfdi, rfi_flags, "se_rfdi", vle},
    // 16-bit R forms
    {H(0x0020), hm(0xFFF0), unary<op_not>, 0, "se_not", vle},
    {H(0x0030), hm(0xFFF0), unary<op_neg>, 0, "se_neg", vle},
    {H(0x0080), hm(0xFFF0), move<rw::lr, -1>, 0, "se_mflr", vle},
    {H(0x0090), hm(0xFFF0), move<-1, rw::lr>, 0, "se_mtlr", vle},
    {H(0x00A0), hm(0xFFF0), move<rw::ctr, -1>, 0, "se_mfctr", vle},
    {H(0x00B0), hm(0xFFF0), move<-1, rw::ctr>, 0, "se_mtctr", vle},
    {H(0x00C0), hm(0xFFF0), unary<op_extzb>, 0, "se_extzb", vle},
    {H(0x00D0), hm(0xFFF0), unary<op_extsb>, 0, "se_extsb", vle},
    {H(0x00E0), hm(0xFFF0), unary<op_extzh>, 0, "se_extzh", vle},
    {H(0x00F0), hm(0xFFF0), unary<op_extsh>, 0, "se_extsh", vle},
    // 16-bit RR forms
    {H(0x0100), hm(0xFF00), se_mr, 0, "se_mr", vle},
    {H(0x0200), hm(0xFF00), se_mtar, 0, "se_mtar", vle},
    {H(0x0300), hm(0xFF00), se_mfar, 0, "se_mfar", vle},
    {H(0x0400), hm(0xFF00), arith_rr<op_add>, 0, "se_add", vle},
    {H(0x0500), hm(0xFF00), arith_rr<op_mul>, 0, "se_mullw", vle},
    {H(0x0600), hm(0xFF00), arith_rr<op_sub>, 0, "se_sub", vle},
    {H(0x0700), hm(0xFF00), arith_rr<op_subf>, 0, "se_subf", vle},
    {H(0x0C00), hm(0xFF00), compare_rr<true, false>, sif_sets_cr, "se_cmp", vle},
    {H(0x0D00), hm(0xFF00), compare_rr<false, false>, sif_sets_cr, "se_cmpl", vle},
    {H(0x0E00), hm(0xFF00), compare_rr<true, true>, sif_sets_cr, "se_cmph", vle},
    {H(0x0F00), hm(0xFF00), compare_rr<false, true>, sif_sets_cr, "se_cmphl", vle},
    // top nibble 2
    {H(0x2000), hm(0xFE00), se_addi<false, false>, 0, "se_addi", vle},
    {H(0x2200), hm(0xFE00), se_cmpli, sif_sets_cr, "se_cmpli", vle},
    {H(0x2400), hm(0xFE00), se_addi<true, false>, 0, "se_subi", vle},
    {H(0x2600), hm(0xFE00), se_addi<true, true>, sif_sets_cr, "se_subi.", vle},
    {H(0x2A00), hm(0xFE00), se_cmpi, sif_sets_cr, "se_cmpi", vle},
    {H(0x2C00), hm(0xFE00), se_bmaski, 0, "se_bmaski", vle},
    {H(0x2E00), hm(0xFE00), se_andi, 0, "se_andi", vle},
    // top nibble 4
    {H(0x4000), hm(0xFF00), shift_rr<shift_kind::right>, 0, "se_srw", vle},
    {H(0x4100), hm(0xFF00), shift_rr<shift_kind::right_algebraic>, sif_sets_ca, "se_sraw", vle},
    {H(0x4200), hm(0xFF00), shift_rr<shift_kind::left>, 0, "se_slw", vle},
    {H(0x4400), hm(0xFF00), logic_rr<op_or, false>, 0, "se_or", vle},
    {H(0x4500), hm(0xFF00), logic_rr<op_andc, false>, 0, "se_andc", vle},
    {H(0x4600), hm(0xFF00), logic_rr<op_and, false>, 0, "se_and", vle},
    {H(0x4700), hm(0xFF00), logic_rr<op_and, true>, sif_sets_cr, "se_and.", vle},
    {H(0x4800), hm(0xF800), se_li, 0, "se_li", vle},
    // top nibble 6
    {H(0x6000), hm(0xFE00), se_bclri, 0, "se_bclri", vle},
    {H(0x6200), hm(0xFE00), se_bgeni, 0, "se_bgeni", vle},
    {H(0x6400), hm(0xFE00), se_bseti, 0, "se_bseti", vle},
    {H(0x6600), hm(0xFE00), se_btsti, sif_sets_cr, "se_btsti", vle},
    {H(0x6800), hm(0xFE00), shift_immediate<shift_kind::right>, 0, "se_srwi", vle},
    {H(0x6A00), hm(0xFE00), shift_immediate<shift_kind::right_algebraic>, sif_sets_ca, "se_srawi", vle},
    {H(0x6C00), hm(0xFE00), shift_immediate<shift_kind::left>, 0, "se_slwi", vle},
    // SD4 loads and stores
    {H(0x8000), hm(0xF000), se_load<1>, 0, "se_lbz", vle},
    {H(0x9000), hm(0xF000), se_store<1>, 0, "se_stb", vle},
    {H(0xA000), hm(0xF000), se_load<2>, 0, "se_lhz", vle},
    {H(0xB000), hm(0xF000), se_store<2>, 0, "se_sth", vle},
    {H(0xC000), hm(0xF000), se_load<4>, 0, "se_lwz", vle},
    {H(0xD000), hm(0xF000), se_store<4>, 0, "se_stw", vle},
    // BD8 branches
    {H(0xE000), hm(0xF800), se_bc, cond_flags, "se_bc", vle},
    {H(0xE800), hm(0xFF00), branch<true>, branch_flags, "se_b", vle},
    {H(0xE900), hm(0xFF00), branch<true>, branch_flags | sif_link, "se_bl", vle},

    // D8 forms (primary 6, bit 16 clear)
    {D8(0x00), d8m, e_load_update<1, false>, 0, "e_lbzu", vle},
    {D8(0x01), d8m, e_load_update<2, false>, 0, "e_lhzu", vle},
    {D8(0x02), d8m, e_load_update<4, false>, 0, "e_lwzu", vle},
    {D8(0x03), d8m, e_load_update<2, true>, 0, "e_lhau", vle},
    {D8(0x04), d8m, e_store_update<1>, 0, "e_stbu", vle},
    {D8(0x05), d8m, e_store_update<2>, 0, "e_sthu", vle},
    {D8(0x06), d8m, e_store_update<4>, 0, "e_stwu", vle},
    {D8(0x08), d8m, e_multiple<true>, 0, "e_lmw", vle},
    {D8(0x09), d8m, e_multiple<false>, 0, "e_stmw", vle},
    // any other D8 extended opcode: not executed, after the update forms' checks
    {P(6), 0xFC008000u, e_d8_undefined, sif_unimplemented, "e_d8_undefined", vle},
    // SCI8 forms (primary 6, bit 16 set)
    {SCI8(8, 0), sci8m, sci8_arith<op_add64, false>, 0, "e_addi", vle},
    {SCI8(8, 1), sci8m, sci8_arith<op_add64, false>, sif_sets_cr, "e_addi.", vle},
    {SCI8(9, 0), sci8m, sci8_arith<op_add64, true>, sif_sets_ca, "e_addic", vle},
    {SCI8(9, 1), sci8m, sci8_arith<op_add64, true>, sif_sets_ca | sif_sets_cr, "e_addic.", vle},
    {SCI8(10, 0), sci8m, sci8_arith<op_mul64, false>, 0, "e_mulli", vle},
    {SCI8(10, 1), sci8m | 0x03800000u, sci8_compare<true>, sif_sets_cr, "e_cmpi", vle},
    {SCI8(10, 1) | 0x00800000u, sci8m | 0x03800000u, sci8_compare<false>, sif_sets_cr, "e_cmpli", vle},
    {SCI8(11, 0), sci8m, sci8_arith<op_subf64, true>, sif_sets_ca, "e_subfic", vle},
    {SCI8(11, 1), sci8m, sci8_arith<op_subf64, true>, sif_sets_ca | sif_sets_cr, "e_subfic.", vle},
    {SCI8(12, 0), sci8m, sci8_logic<op_and>, 0, "e_andi", vle},
    {SCI8(12, 1), sci8m, sci8_logic<op_and>, sif_sets_cr, "e_andi.", vle},
    {SCI8(13, 0), sci8m, sci8_logic<op_or>, 0, "e_ori", vle},
    {SCI8(13, 1), sci8m, sci8_logic<op_or>, sif_sets_cr, "e_ori.", vle},
    {SCI8(14, 0), sci8m, sci8_logic<op_xor>, 0, "e_xori", vle},
    {SCI8(14, 1), sci8m, sci8_logic<op_xor>, sif_sets_cr, "e_xori.", vle},
    // D forms
    {P(7), pm, e_add16i, 0, "e_add16i", vle},
    {P(12), pm, e_load<1, false>, 0, "e_lbz", vle},
    {P(13), pm, e_store<1>, 0, "e_stb", vle},
    {P(14), pm, e_load<2, true>, 0, "e_lha", vle},
    {P(20), pm, e_load<4, false>, 0, "e_lwz", vle},
    {P(21), pm, e_store<4>, 0, "e_stw", vle},
    {P(22), pm, e_load<2, false>, 0, "e_lhz", vle},
    {P(23), pm, e_store<2>, 0, "e_sth", vle},
    // primary 28: LI20, I16A, I16L
    {P(28), 0xFC008000u, e_li, 0, "e_li", vle},
    {I16(0x11), i16m, i16a_add<false, true>, sif_sets_cr, "e_add2i.", vle},
    {I16(0x12), i16m, i16a_add<true, false>, 0, "e_add2is", vle},
    {I16(0x13), i16m, i16a_compare<true, false>, sif_sets_cr, "e_cmp16i", vle},
    {I16(0x14), i16m, e_mull2i, 0, "e_mull2i", vle},
    {I16(0x15), i16m, i16a_compare<false, false>, sif_sets_cr, "e_cmpl16i", vle},
    {I16(0x16), i16m, i16a_compare<true, true>, sif_sets_cr, "e_cmph16i", vle},
    {I16(0x17), i16m, i16a_compare<false, true>, sif_sets_cr, "e_cmphl16i", vle},
    {I16(0x18), i16m, i16l_logic<op_or, 0, false>, 0, "e_or2i", vle},
    {I16(0x19), i16m, i16l_logic<op_and, 0, true>, sif_sets_cr, "e_and2i.", vle},
    {I16(0x1A), i16m, i16l_logic<op_or, 16, false>, 0, "e_or2is", vle},
    {I16(0x1C), i16m, e_lis, 0, "e_lis", vle},
    {I16(0x1D), i16m, i16l_logic<op_and, 16, true>, sif_sets_cr, "e_and2is.", vle},
    // primary 29: rotates
    {P(29), 0xFC000001u, e_rotate<true>, 0, "e_rlwimi", vle},
    {P(29) | 1, 0xFC000001u, e_rotate<false>, 0, "e_rlwinm", vle},
    // primary 30: branches
    {P(30), 0xFE000001u, branch<false>, branch_flags, "e_b", vle},
    {P(30) | 1, 0xFE000001u, branch<false>, branch_flags | sif_link, "e_bl", vle},
    {P(30) | (8u << 22), 0xFFC00001u, e_bc, cond_flags, "e_bc", vle},
    {P(30) | (8u << 22) | 1, 0xFFC00001u, e_bc, cond_flags | sif_link, "e_bcl", vle},
    // AltiVec and SPE words in VLE code do nothing
    {P(4), pm, sim_vle_skip, 0, "vle_skip_4", vle},
    {P(5), pm, sim_vle_skip, 0, "vle_skip_5", vle},
};

// The indexes store record numbers as uint16_t, so the count has to stay within that range.
constexpr size_t vle_count = sizeof vle_list / sizeof vle_list[0];

// Tells the lengths apart from the top nibble alone: its high bit must be clear and its low bit
// set, so 1, 3, 5 and 7 mean 32 bits. Primary 7 starts with nibble 1 and is long; H(0x8000) starts
// with 8 and is short.
constexpr bool record_is_32bit(const sim_insn_desc& d) { return ((d.match >> 28) & 9) == 1; }

// Candidate indexes: slot s lists the records of its key in list order,
// candidates[start[s] .. start[s + 1]). 16-bit records are keyed by the
// halfword's first byte (their masks cover at least its top four bits),
// 32-bit ones by the primary opcode.
template <size_t Slots>
struct vle_index {
    // One entry more than there are slots, so that start[s + 1] also exists for the last slot.
    std::array<uint16_t, Slots + 1> start{};
    // One pool for all slots. A record counts once for each slot it reaches, so the pool must be
    // larger than the list; running past its end would stop compilation, as the index is a
    // constant.
    std::array<uint16_t, 512> candidates{};
};

template <size_t Slots, bool Long>
constexpr vle_index<Slots> build_index() {
    vle_index<Slots> ix{};
    // Moves a slot number to where its key sits in the word: the top byte for short records, the
    // top six bits for long ones.
    constexpr int shift = Long ? 26 : 24;
    auto reaches = [](const sim_insn_desc& d, uint32_t s) {
        // Compares just those key bits that the record's mask covers, so a record that leaves some
        // free lands in several slots: se_lbz, with mask 0xF000, goes into all sixteen from 0x80
        // to 0x8F, and se_li into 0x48 to 0x4F.
        return record_is_32bit(d) == Long && (((s << shift) ^ d.match) & d.mask & (uint32_t(Slots - 1) << shift)) == 0;
    };
    size_t n = 0;
    // Slots form the outer loop and records the inner one, which keeps each slot's candidates
    // adjacent and in list order, as the first-match rule needs.
    for (uint32_t s = 0; s < Slots; ++s) {
        ix.start[s] = uint16_t(n);
        for (size_t r = 0; r < vle_count; ++r)
            if (reaches(vle_list[r], s)) ix.candidates[n++] = uint16_t(r);
    }
    // Closes the last slot; sim_vle_entry16 and sim_vle_entry32 also read this entry as the end of
    // their final range.
    ix.start[Slots] = uint16_t(n);
    return ix;
}

constexpr vle_index<256> index16 = build_index<256, false>();
constexpr vle_index<64> index32 = build_index<64, true>();

// The slot must be the key of insn itself, since a wrong one would hide the matching record. An
// empty slot skips the loop and gives nullptr, as does a word that no candidate matches.
template <size_t Slots>
const sim_insn_desc* walk(const vle_index<Slots>& ix, uint32_t slot, uint32_t insn) {
    for (uint32_t c = ix.start[slot]; c < ix.start[slot + 1]; ++c) {
        const sim_insn_desc& d = vle_list[ix.candidates[c]];
        if ((insn & d.mask) == d.match) return &d;
    }
    return nullptr;
}

}  // namespace

// Holds the same extraction as d8_xo but outside the unnamed namespace; twin32 reads the opcode
// through it.
uint32_t vle_d8_xo(uint32_t i) { return (i >> 8) & 0xFF; }

// The list has no record for primary opcode 31, so those words get nullptr without a walk. For a
// 16-bit instruction the low half of the word is no part of it and is cleared before the match.
const sim_insn_desc* sim_vle_lookup(uint32_t insn, int length) {
    if (length == 4) return insn_primary(insn) == 31 ? nullptr : walk(index32, insn >> 26, insn);
    return walk(index16, insn >> 24, insn & 0xFFFF0000u);
}

// The match uses the cleared word, but the handler receives insn as it came. A word without a
// record ends on the illegal path instead of returning nullptr as the lookup does.
int sim_vle_group16(sim_core& core, uint32_t insn) {
    const sim_insn_desc* d = walk(index16, insn >> 24, insn & 0xFFFF0000u);
    return d ? d->exec(core, insn) : illegal(core, insn);
}

// Serves the primary opcodes that several records share, such as 6, 28, 29 and 30.
int sim_vle_group32(sim_core& core, uint32_t insn) {
    const sim_insn_desc* d = walk(index32, insn >> 26, insn);
    return d ? d->exec(core, insn) : illegal(core, insn);
}

// Reports success without touching any state, so the loop just steps over the word.
int sim_vle_skip(sim_core&, uint32_t) { return sim_executed; }

// A nibble spans sixteen slots of the byte index: nibble 8 covers start[0x80] to start[0x90], and
// nibble 15 ends on the closing entry. Nibbles without records, such as 1 and 3, give nullptr.
sim_exec_fn sim_vle_entry16(uint32_t nibble) {
    const uint32_t first = index16.start[nibble << 4], end = index16.start[(nibble + 1) << 4];
    if (first == end) return nullptr;
    // One record over the whole nibble is its own entry.
    const sim_insn_desc& d = vle_list[index16.candidates[first]];
    // Nibble 8 thus returns the se_lbz handler directly and saves the walk, while nibble 4 has
    // narrower masks and goes through sim_vle_group16. The record shows up once per slot, so the
    // number of candidates says nothing here.
    if (d.mask == 0xF0000000u) return d.exec;
    return sim_vle_group16;
}

// A primary opcode is exactly one slot, so one candidate with a mask over the opcode alone settles
// the decode: primary 12 returns its load handler, primary 6 goes to sim_vle_group32.
sim_exec_fn sim_vle_entry32(uint32_t primary) {
    const uint32_t first = index32.start[primary], end = index32.start[primary + 1];
    if (first == end) return nullptr;
    const sim_insn_desc& d = vle_list[index32.candidates[first]];
    if (end - first == 1 && d.mask == 0xFC000000u) return d.exec;
    return sim_vle_group32;
}

// --- classic twins -----------------------------------------------------------------------------

namespace {

// The classic primary opcodes and extended codes the twins are made of.
enum classic_primary : uint32_t {
    cp_mulli = 7, cp_subfic = 8, cp_cmpli = 10, cp_cmpi = 11, cp_addic = 12, cp_addic_record = 13, cp_addi = 14,
    cp_addis = 15, cp_bc = 16, cp_b = 18, cp_rlwimi = 20, cp_rlwinm = 21, cp_ori = 24, cp_oris = 25,
    cp_xori = 26, cp_xoris = 27, cp_andi_record = 28, cp_andis_record = 29, cp_x = 31, cp_lwz = 32, cp_lwzu = 33,
    cp_lbz = 34, cp_lbzu = 35, cp_stw = 36, cp_stwu = 37, cp_stb = 38, cp_stbu = 39, cp_lhz = 40, cp_lhzu = 41,
    cp_lha = 42, cp_lhau = 43, cp_sth = 44, cp_sthu = 45, cp_lmw = 46, cp_stmw = 47, cp_cr = 19, cp_rlwnm = 23,
};
enum classic_extended : uint32_t {
    cx_cmp = 0, cx_slw = 24, cx_and = 28, cx_cmpl = 32, cx_subf = 40, cx_andc = 60, cx_neg = 104, cx_nor = 124,
    cx_mullw = 235, cx_add = 266, cx_mfspr = 339, cx_or = 444, cx_mtspr = 467, cx_srw = 536, cx_sraw = 792,
    cx_srawi = 824, cx_extsh = 922, cx_extsb = 954,
};
// Opcode 31's words of VLE code only, and the classic mcrf (opcode 19).
enum vle_extended : uint32_t {
    vx_mcrf = 16, vx_crnor = 33, vx_slwi = 56, vx_crandc = 129, vx_crxor = 193, vx_crnand = 225, vx_crand = 257,
    vx_rlw = 280, vx_creqv = 289, vx_rlwi = 312, vx_crorc = 417, vx_cror = 449, vx_srwi = 568,
};
constexpr uint32_t cx19_mcrf = 0;
// The split SPR field of LR and CTR (their numbers are below 32).
enum classic_spr : uint32_t { spr_lr = 8, spr_ctr = 9 };
// BO of the classic conditional branches the VLE ones are.
enum classic_bo : uint32_t { bo_if_clear = 4, bo_if_set = 12, bo_ctr_nonzero = 16, bo_ctr_zero = 18 };

// Builds a classic D-form word. The immediate is cut to 16 bits without a check, so callers must
// test its range themselves: -4 becomes 0xFFFC, but 0x12345 would silently become 0x2345.
constexpr uint32_t cd(uint32_t op, uint32_t rt, uint32_t ra, uint32_t imm) {
    return (op << 26) | (rt << 21) | (ra << 16) | (imm & 0xFFFF);
}
// The extended opcode starts one bit up, above the record bit. In the logic and shift forms the rt
// position holds the source and ra the destination; in compares a zero there selects CR field 0.
constexpr uint32_t cx(uint32_t xo, uint32_t rt, uint32_t ra, uint32_t rb, uint32_t rc = 0) {
    return (cp_x << 26) | (rt << 21) | (ra << 16) | (rb << 11) | (xo << 1) | rc;
}
// Each field is reduced to five bits, which callers rely on: a shift of 32 - 0 becomes 0, and a
// mask end of 0 - 1 becomes 31.
constexpr uint32_t cm(uint32_t rs, uint32_t ra, uint32_t sh, uint32_t mb, uint32_t me) {
    return (cp_rlwinm << 26) | (rs << 21) | (ra << 16) | ((sh & 31) << 11) | ((mb & 31) << 6) | ((me & 31) << 1);
}
// The two low bits of the displacement are cleared, as the classic word uses them for other flags.
// A VLE offset that is a multiple of 2 but not of 4 cannot be expressed, so callers test bit 1.
constexpr uint32_t cbc(uint32_t bo, uint32_t bi, uint32_t bd, uint32_t lk = 0) {
    return (cp_bc << 26) | (bo << 21) | (bi << 16) | (bd & 0xFFFC) | lk;
}
// rlwinm with its record bit.
constexpr uint32_t cm_rc(uint32_t rs, uint32_t ra, uint32_t sh, uint32_t mb, uint32_t me, uint32_t rc) {
    return cm(rs, ra, sh, mb, me) | rc;
}
// The range a sign-extended 16-bit field can hold: 0x7FFF and 0xFFFF8000 pass, 0x8000 does not.
constexpr bool fits_signed16(uint32_t v) { return int32_t(v) >= -0x8000 && int32_t(v) <= 0x7FFF; }

// Builds the classic word with the same effect as a 16-bit VLE one. On false, c may already hold a
// word that must not be used, since several cases write it before they test whether it fits.
bool twin16(uint32_t i, uint32_t& c) {
    const uint32_t half = i >> 16, x = vle_rx(i), y = vle_ry(i);
    switch (half >> 8) {
    case 0x00:
        switch ((half >> 4) & 15) {
        // NOR of a register with itself is its complement.
        case 2: c = cx(cx_nor, x, x, x); return true;
        case 3: c = cx(cx_neg, x, x, 0); return true;
        case 8: c = cx(cx_mfspr, x, spr_lr, 0); return true;
        case 9: c = cx(cx_mtspr, x, spr_lr, 0); return true;
        case 10: c = cx(cx_mfspr, x, spr_ctr, 0); return true;
        case 11: c = cx(cx_mtspr, x, spr_ctr, 0); return true;
        // A rotate by zero with the mask 24-31 keeps the low byte; the halfword case below uses
        // 16-31 in the same way.
        case 12: c = cm(x, x, 0, 24, 31); return true;
        case 13: c = cx(cx_extsb, x, x, 0); return true;
        case 14: c = cm(x, x, 0, 16, 31); return true;
        case 15: c = cx(cx_extsh, x, x, 0); return true;
        default: return false;
        }
    // A move is an OR of RY with itself, so RY stands in both source positions and RX receives the
    // result.
    case 0x01: c = cx(cx_or, y, x, y); return true;
    case 0x04: c = cx(cx_add, x, x, y); return true;
    case 0x05: c = cx(cx_mullw, x, x, y); return true;
    // Classic subf computes RB - RA, so RX - RY needs RY in the RA position; se_subf in the next
    // case has the operands the other way round.
    case 0x06: c = cx(cx_subf, x, y, x); return true;
    case 0x07: c = cx(cx_subf, x, x, y); return true;
    case 0x0C: c = cx(cx_cmp, 0, x, y); return true;
    case 0x0D: c = cx(cx_cmpl, 0, x, y); return true;
    case 0x40: c = cx(cx_srw, x, x, y); return true;
    case 0x41: c = cx(cx_sraw, x, x, y); return true;
    case 0x42: c = cx(cx_slw, x, x, y); return true;
    case 0x44: c = cx(cx_or, x, x, y); return true;
    case 0x45: c = cx(cx_andc, x, x, y); return true;
    case 0x46: c = cx(cx_and, x, x, y); return true;
    case 0x47: c = cx(cx_and, x, x, y, 1); return true;
    // se_b moves in steps of 2 bytes and the classic branch in steps of 4, so an offset of 6 has
    // no twin while 8 has.
    case 0xE8: c = (cp_b << 26) | (vle_bd8(i) & 0x03FFFFFC); return (vle_bd8(i) & 2) == 0;
    default: break;
    }
    const uint32_t n = vle_ui5(i);
    switch (half >> 12) {
    case 0x2:
        switch ((half >> 9) & 7) {
        // addi reads zero for r0 where se_addi reads r0.
        case 0: c = cd(cp_addi, x, x, vle_oimm(i)); return x != 0;
        case 1: c = cd(cp_cmpli, 0, x, vle_oimm(i)); return true;
        // Subtraction becomes an addition of the negated immediate: 32 turns into 0xFFE0 in the
        // field.
        case 2: c = cd(cp_addi, x, x, 0u - vle_oimm(i)); return x != 0;
        case 5: c = cd(cp_cmpi, 0, x, n); return true;
        default: return false;
        }
    case 0x4:
        if ((half & 0x0800) == 0) return false;
        // RA = 0 reads as zero in classic addi, which turns the addition into a load of the
        // immediate.
        c = cd(cp_addi, x, 0, vle_ui7(i));  // se_li
        return true;
    case 0x6:
        switch ((half >> 9) & 7) {
        // The mask runs from n + 1 around to n - 1: n = 5 gives 6 to 4, n = 0 gives 1 to 31, and n
        // = 31 gives 0 to 30 after the reduction in cm.
        case 0: c = cm(x, x, 0, n + 1, n - 1); return true;  // se_bclri: every bit but n
        // The selected bit lies in the upper half for n below 16 and needs oris: n = 3 gives
        // 0x1000. For n = 20 it is ori with 0x8000 >> 4 = 0x0800.
        case 2: c = n < 16 ? cd(cp_oris, x, x, 0x8000u >> n) : cd(cp_ori, x, x, 0x8000u >> (n - 16)); return true;
        // A right shift by n is a left rotate by 32 - n that keeps bits n to 31; n = 0 reduces to
        // a rotate by 0 with a full mask.
        case 4: c = cm(x, x, 32 - n, n, 31); return true;
        // Both forms also set CA, so the twin keeps that side effect.
        case 5: c = cx(cx_srawi, x, x, n); return true;
        case 6: c = cm(x, x, n, 0, 31 - n); return true;
        default: return false;
        }
    case 0x8: case 0x9: case 0xA: case 0xB: case 0xC: case 0xD: {
        // SD4 loads and stores: EA = RX + SD4 x width, RX = r0 included.
        static constexpr uint32_t op[] = {cp_lbz, cp_stb, cp_lhz, cp_sth, cp_lwz, cp_stw};
        static constexpr uint32_t width[] = {1, 1, 2, 2, 4, 4};
        // k runs from 0 to 5 and indexes both tables, which therefore have to follow the order of
        // the opcodes from nibble 8 to 13.
        const uint32_t k = (half >> 12) - 0x8;
        c = cd(op[k], y, x, vle_sd4(i) * width[k]);
        // Classic loads and stores read RA = 0 as zero, whereas the VLE form uses r0's content.
        return x != 0;
    }
    case 0xE:
        // se_bl has no twin: it links to the address 2 bytes on, while a classic linking branch
        // stores the one 4 bytes on.
        if ((half & 0x0800) != 0) return false;  // se_b and se_bl are above
        c = cbc(vle_bo16(i) ? bo_if_set : bo_if_clear, vle_bi16(i), vle_bd8(i));
        return (vle_bd8(i) & 2) == 0;
    default: return false;
    }
}

bool twin31(uint32_t i, uint32_t& c);

bool twin32(uint32_t i, uint32_t& c) {
    // low26 is everything below the primary opcode; forms with the same field layout get their
    // twin by a change of that opcode alone.
    const uint32_t rd = insn_rd(i), ra = insn_ra(i), low26 = i & 0x03FFFFFFu;
    switch (i >> 26) {
    case 6: {
        if ((i & 0x8000) == 0) {
            // D8 update forms, the invalid ones (RA 0, RA = RT of a load) left out.
            static constexpr uint32_t op[] = {cp_lbzu, cp_lhzu, cp_lwzu, cp_lhau, cp_stbu, cp_sthu, cp_stwu};
            const uint32_t xo = vle_d8_xo(i);
            if (xo == 8 || xo == 9) {
                // e_lmw, e_stmw as lmw, stmw (RA at or above RT is an invalid form).
                c = cd(xo == 8 ? cp_lmw : cp_stmw, rd, ra, vle_d8(i));
                // The same condition as in e_multiple, seen from the valid side.
                return ra < rd;
            }
            // Opcodes 0 to 3 are the loads, where RA = RT is invalid; for the stores 4 to 6 it is
            // allowed.
            if (xo > 6 || ra == 0 || (xo < 4 && ra == rd)) return false;
            c = cd(op[xo], rd, ra, vle_d8(i));
            return true;
        }
        const uint32_t v = vle_sci8(i), record = (i >> 11) & 1;
        switch ((i >> 12) & 15) {
        // Three things rule the twin out: classic addi has no record form, reads r0 as zero, and
        // holds just 16 signed bits.
        case 8: c = cd(cp_addi, rd, ra, v); return record == 0 && ra != 0 && fits_signed16(v);
        // Classic addic reads r0 as a register, so RA = 0 needs no exception here.
        case 9: c = cd(record ? cp_addic_record : cp_addic, rd, ra, v); return fits_signed16(v);
        case 10:
            if (record == 0) {
                c = cd(cp_mulli, rd, ra, v);
                return fits_signed16(v);
            }
            if ((i & 0x03800000u) == 0) {
                // The CR field number occupies the upper three bits of the five-bit RT position:
                // field 2 is passed as 8.
                c = cd(cp_cmpi, vle_crd32(i) << 2, ra, v);
                return fits_signed16(v);
            }
            if ((i & 0x03800000u) == 0x00800000u) {
                c = cd(cp_cmpli, vle_crd32(i) << 2, ra, v);
                // Classic cmpli zero-extends its immediate, so the limit is 0xFFFF instead of the
                // signed range.
                return v <= 0xFFFF;
            }
            return false;
        case 11: c = cd(cp_subfic, rd, ra, v); return record == 0 && fits_signed16(v);
        case 12:
            // Both classic AND-immediate forms write CR0, so the form without recording has no
            // twin.
            if (record == 0) return false;
            // An immediate within one half can be carried: 0xFF goes to the low form, 0x00FF0000
            // to the shifted one as 0xFF. A value with bits in both halves, such as 0x00FF00FF,
            // has no twin.
            c = v <= 0xFFFF ? cd(cp_andi_record, rd, ra, v) : cd(cp_andis_record, rd, ra, v >> 16);
            return v <= 0xFFFF || (v & 0xFFFF) == 0;
        case 13: case 14: {
            // The classic OR and XOR immediates do not record, so here it is the recording forms
            // that drop out.
            if (record != 0) return false;
            const bool o = ((i >> 12) & 15) == 13;
            c = v <= 0xFFFF ? cd(o ? cp_ori : cp_xori, rd, ra, v) : cd(o ? cp_oris : cp_xoris, rd, ra, v >> 16);
            return v <= 0xFFFF || (v & 0xFFFF) == 0;
        }
        default: return false;
        }
    }
    case 7: c = (cp_addi << 26) | low26; return ra != 0;  // e_add16i reads r0 as a register
    // The D-form loads and stores need no test of RA, since both encodings take RA = 0 as address
    // zero.
    case 12: c = (cp_lbz << 26) | low26; return true;
    case 13: c = (cp_stb << 26) | low26; return true;
    case 14: c = (cp_lha << 26) | low26; return true;
    case 20: c = (cp_lwz << 26) | low26; return true;
    case 21: c = (cp_stw << 26) | low26; return true;
    case 22: c = (cp_lhz << 26) | low26; return true;
    case 23: c = (cp_sth << 26) | low26; return true;
    case 28: {
        if ((i & 0x8000) == 0) {
            // A small value becomes addi and one with an empty low half addis: -5 is stored as
            // 0xFFFB and 0x30000 as 3. 0x12345 fits neither and is refused.
            const uint32_t v = vle_li20(i);
            c = fits_signed16(v) ? cd(cp_addi, rd, 0, v) : cd(cp_addis, rd, 0, v >> 16);
            return fits_signed16(v) || (v & 0xFFFF) == 0;
        }
        const uint32_t a = vle_i16a(i), l = vle_i16l(i);
        switch ((i >> 11) & 31) {
        // e_add2is adds to r0 itself when RA is 0, where classic addis would add to zero.
        case 0x12: c = cd(cp_addis, ra, ra, a); return ra != 0;
        case 0x13: c = cd(cp_cmpi, 0, ra, a); return true;
        // Classic mulli does read r0 as a register, so no test is needed.
        case 0x14: c = cd(cp_mulli, ra, ra, a); return true;
        case 0x15: c = cd(cp_cmpli, 0, ra, a); return true;
        case 0x18: c = cd(cp_ori, rd, rd, l); return true;
        case 0x19: c = cd(cp_andi_record, rd, rd, l); return true;
        case 0x1A: c = cd(cp_oris, rd, rd, l); return true;
        // The zero in the RA position makes addis a plain load of the upper half.
        case 0x1C: c = cd(cp_addis, rd, 0, l); return true;
        case 0x1D: c = cd(cp_andis_record, rd, rd, l); return true;
        default: return false;
        }
    }
    case 31: return twin31(i, c);
    // In VLE the last bit tells rlwinm from rlwimi, but in the classic word it is the record bit.
    // It is cleared after choosing the opcode, or the twin of e_rlwinm would write CR0.
    case 29: c = ((i & 1) ? cp_rlwinm << 26 : cp_rlwimi << 26) | (low26 & ~1u); return true;
    case 30:
        if ((i & 0x02000000u) == 0) {
            // The link bit can be carried over, because e_bl and its twin are both 4 bytes long
            // and so store the same return address.
            c = (cp_b << 26) | (vle_bd24(i) & 0x03FFFFFC) | (i & 1);
            return (vle_bd24(i) & 2) == 0;
        }
        if (((i >> 22) & 15) == 8) {
            // Indexed by the VLE BO of 0 to 3, in the order of the cases in e_bc.
            static constexpr uint32_t bo[] = {bo_if_clear, bo_if_set, bo_ctr_nonzero, bo_ctr_zero};
            c = cbc(bo[vle_bo32(i)], vle_bi32(i), vle_bd15(i), i & 1);
            return (vle_bd15(i) & 2) == 0;
        }
        return false;
    default: return false;
    }
}

// Opcode 31's VLE-only words: the rotates and shifts by an immediate as
// rlwinm (e_rlw as rlwnm), whole-word masks; the CR logic as opcode 19's
// with the same bit fields; e_mcrf as mcrf (its reserved bits clear).
bool twin31(uint32_t i, uint32_t& c) {
    // rb is used as a shift amount in the immediate forms and as a register number in the rotate
    // by register.
    const uint32_t rs = insn_rd(i), ra = insn_ra(i), rb = insn_rb(i), rc = i & 1;
    switch (insn_xo(i)) {
    // A shift left by 4 becomes a rotate by 4 with the mask 0 to 27, which drops the bits that
    // wrapped around.
    case vx_slwi: c = cm_rc(rs, ra, rb, 0, 31 - rb, rc); return true;
    // A shift of 0 gives 32 - 0, which cm reduces to a rotate by 0.
    case vx_srwi: c = cm_rc(rs, ra, 32 - rb, rb, 31, rc); return true;
    case vx_rlwi: c = cm_rc(rs, ra, rb, 0, 31, rc); return true;
    // The mask begin is left at 0 and the end set to 31, so the rotated word passes whole.
    case vx_rlw: c = (cp_rlwnm << 26) | (rs << 21) | (ra << 16) | (rb << 11) | (31u << 1) | rc; return true;
    case vx_crnor: case vx_crandc: case vx_crxor: case vx_crnand: case vx_crand: case vx_creqv: case vx_crorc:
    case vx_cror:
        // The extended opcode is carried over along with the bit fields; just the primary opcode
        // changes and the last bit is cleared.
        c = (cp_cr << 26) | (i & 0x03FFFFFEu);
        return true;
    case vx_mcrf:
        if (i & 0x0063F800u) return false;  // an invalid form on the records
        // The mask keeps the two CR field numbers and nothing else, so other set bits do not reach
        // the classic word.
        c = (cp_cr << 26) | (i & 0x039C0000u) | (cx19_mcrf << 1);
        return true;
    default: return false;
    }
}

}  // namespace

// classic is meaningful just when this returns true; on false it may be untouched or hold an
// unusable word.
bool sim_vle_classic_twin(uint32_t insn, int length, uint32_t& classic) {
    return length == 4 ? twin32(insn, classic) : twin16(insn, classic);
}

// Covers forms that sim_vle_classic_twin refuses because their base or operand is r0. The word
// built has 0 in the RA position, which classic instructions of these kinds read as zero, so it
// computes the VLE result just while r0 holds zero; a caller has to make sure of that.
bool sim_vle_r0_twin(uint32_t insn, int length, uint32_t& classic) {
    if (length == 2) {
        const uint32_t half = insn >> 16;
        // Any other RX already has its twin from twin16.
        if (vle_rx(insn) != 0) return false;
        const uint32_t top = half >> 12;
        if (top == 0x2 && ((half >> 9) & 7) == 0) {  // se_addi r0
            // With r0 = 0 and an immediate of 5, both se_addi and this word leave 5 in r0.
            classic = cd(cp_addi, 0, 0, vle_oimm(insn));
            return true;
        }
        if (top == 0x2 && ((half >> 9) & 7) == 2) {  // se_subi r0
            classic = cd(cp_addi, 0, 0, 0u - vle_oimm(insn));
            return true;
        }
        if (top >= 0x8 && top <= 0xD) {  // SD4 forms through r0
            static constexpr uint32_t op[] = {cp_lbz, cp_stb, cp_lhz, cp_sth, cp_lwz, cp_stw};
            static constexpr uint32_t width[] = {1, 1, 2, 2, 4, 4};
            // RY stays the data register and may be r0 too; the scaled displacement alone forms
            // the address.
            classic = cd(op[top - 0x8], vle_ry(insn), 0, vle_sd4(insn) * width[top - 0x8]);
            return true;
        }
        return false;
    }
    // The 32-bit forms are of interest here just when their RA field names r0.
    if (insn_ra(insn) != 0) return false;
    const uint32_t rd = insn_rd(insn);
    switch (insn >> 26) {
    case 7: classic = (cp_addi << 26) | (insn & 0x03FFFFFFu); return true;  // e_add16i
    case 6: {
        // e_addi (no record) with an immediate the classic field holds.
        if ((insn & 0x8000) == 0 || ((insn >> 12) & 15) != 8 || ((insn >> 11) & 1) != 0) return false;
        const uint32_t v = vle_sci8(insn);
        classic = cd(cp_addi, rd, 0, v);
        // As in twin32, classic is written before the range is tested, so the result must be
        // checked first.
        return fits_signed16(v);
    }
    case 28:  // e_add2is
        if ((insn & 0x8000) == 0 || ((insn >> 11) & 31) != 0x12) return false;
        // e_add2is has RA as source and destination, so both register fields are 0 in the twin.
        classic = cd(cp_addis, 0, 0, vle_i16a(insn));
        return true;
    default: return false;
    }
}

// Hands out the whole table in its matching order, so a user that searches it must also take the
// first match.
sim_insn_list sim_vle_insns() { return vle_list; }

}  // namespace ksx
