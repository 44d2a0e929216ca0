// SPE integer, multiply, accumulator, load and store instructions, and the
// XO table that spe_execute dispatches through (the floating-point forms
// are in sim_spe_fp.cpp).
#include "sim/sim_spe.h"

#include <array>
#include <bit>
#include <vector>

#include "sim/sim_loadstore.h"
#include "sim/sim_spe_fp.h"
#include "sim/sim_step.h"

namespace ksx {

// OV reflects only the latest operation, while SOV is sticky: a saturating result sets both bits
// for the half, and a later result that fits clears OV but leaves SOV standing. Nothing in this
// function ever clears SOV. Half 0 and half 1 have separate bits, chosen by spefscr_of_half, so
// calls for the two halves do not disturb each other.
void spe_ov_update(sim_core& core, int half, bool saturated) {
    uint32_t& f = reg(core, rw::spefscr);
    const uint32_t ov = spefscr_of_half(spefscr_ov, half);
    const uint32_t sov = spefscr_of_half(spefscr_sov, half);
    f = saturated ? (f | ov | sov) : (f & ~ov);
}

namespace {

// Keeps the low 11 bits, so the result is at most 2047 and fits the 2048-entry table without a
// further range check.
constexpr uint32_t xo_of(uint32_t insn) { return insn & 0x7FF; }

// Both halves of a register with their masks, read before anything is
// written (rD may be one of the sources).
struct halves {
    // Index 0 is the upper 32 bits of the 64-bit register and index 1 the lower, the same order
    // acc64 uses when it joins them.
    uint32_t v[2];
    // Known-bit masks that travel beside the values. Handlers combine them with AND, so a result
    // bit counts as known only if that bit is known in each operand that takes part.
    uint32_t k[2];
};
// Returns a copy, so handlers can write rD half by half even when rD is also rA or rB. Reading the
// registers again inside the write loop would pick up a half that has already been replaced.
halves gpr(sim_core& core, uint32_t r) {
    return {{spe_gpr_get_half(core, r, 0), spe_gpr_get_half(core, r, 1)},
            {spe_gpr_get_half_known(core, r, 0), spe_gpr_get_half_known(core, r, 1)}};
}
// Same snapshot rule as gpr, for the accumulator. The accumulating forms write ACC while they
// still need its old value for the other half's bookkeeping.
halves acc(sim_core& core) {
    return {{spe_acc_get_half(core, 0), spe_acc_get_half(core, 1)},
            {spe_acc_get_half_known(core, 0), spe_acc_get_half_known(core, 1)}};
}
// Value and mask are written as a pair. A handler that stored only the value would leave the mask
// of the previous contents attached to it.
void set_gpr(sim_core& core, uint32_t r, int h, uint32_t v, uint32_t k) {
    spe_gpr_set_half(core, r, h, v);
    spe_gpr_set_half_known(core, r, h, k);
}
// The counterpart of set_gpr for forms that also load the accumulator: rD.h and ACC.h get the same
// value and the same mask.
void set_both(sim_core& core, uint32_t r, int h, uint32_t v, uint32_t k) {
    spe_set_gpr_and_acc_half(core, r, h, v);
    spe_set_gpr_and_acc_half_known(core, r, h, k);
}
// Splits a 64-bit result with the upper word going to half 0. For example, 0x0000000100000002
// writes 1 to half 0 and 2 to half 1, each with its own entry of k.
void set_gpr64(sim_core& core, uint32_t r, uint64_t v, const uint32_t k[2], bool to_acc) {
    for (int h = 0; h < 2; ++h) {
        const uint32_t w = h == 0 ? uint32_t(v >> 32) : uint32_t(v);
        to_acc ? set_both(core, r, h, w, k[h]) : set_gpr(core, r, h, w, k[h]);
    }
}
// Each half is widened before the shift, since shifting a 32-bit value by 32 is undefined in C++.
uint64_t acc64(sim_core& core) {
    return (uint64_t(spe_acc_get_half(core, 0)) << 32) | spe_acc_get_half(core, 1);
}

// The limits are 64-bit constants so that sat_signed compares in 64 bits, before the result is
// narrowed.
constexpr int64_t i32_min = -0x80000000LL;
constexpr int64_t i32_max = 0x7FFFFFFFLL;

// The caller must form r in 64 bits, otherwise the overflow is gone before it can be seen. A sum
// of 0x80000000 returns 0x7FFFFFFF and sets sat. The flag is only raised, never cleared, so a
// clamp reported earlier in the same operation survives.
uint32_t sat_signed(int64_t r, bool& sat) {
    if (r > i32_max) { sat = true; return 0x7FFFFFFFu; }
    if (r < i32_min) { sat = true; return 0x80000000u; }
    return uint32_t(r);
}
// Takes a signed r so that a subtraction below zero is visible: 5 - 6 arrives as -1 and clamps to
// 0, where 32-bit arithmetic would have wrapped to 0xFFFFFFFF.
uint32_t sat_unsigned(int64_t r, bool& sat) {
    if (r > 0xFFFFFFFFLL) { sat = true; return 0xFFFFFFFFu; }
    if (r < 0) { sat = true; return 0; }
    return uint32_t(r);
}

// --- integer vector operations --------------------------------------------------------------

// A per-half operation of rA.h and rB.h (or the immediate of the rA field).
using half_fn = uint32_t (*)(uint32_t a, uint32_t b);

// rD.h = F(rA.h, rB.h), known AND.
template <half_fn F>
int ev_binary(sim_core& core, uint32_t insn) {
    // Both sources are copied before the loop, which lets rD name rA or rB.
    const halves a = gpr(core, insn_ra(insn)), b = gpr(core, insn_rb(insn));
    // F is a template argument, so each operation gets its own handler instance with the plain
    // sim_exec_fn signature that the records need.
    for (int h = 0; h < 2; ++h) set_gpr(core, insn_rd(insn), h, F(a.v[h], b.v[h]), a.k[h] & b.k[h]);
    return sim_executed;
}
// rD.h = F(rA.h, n) with n the rB field (or rB.h when ByRegister; its mask
// takes no part): known(rA.h).
template <half_fn F, bool ByRegister>
int ev_unary(sim_core& core, uint32_t insn) {
    // Single-operand forms such as evabs and evneg come through here as well. Their op functions
    // ignore the second argument, so it does not matter what the rB field holds.
    const halves a = gpr(core, insn_ra(insn)), b = gpr(core, insn_rb(insn));
    for (int h = 0; h < 2; ++h)
        set_gpr(core, insn_rd(insn), h, F(a.v[h], ByRegister ? b.v[h] : insn_rb(insn)), a.k[h]);
    return sim_executed;
}
// rD.h = F(rB.h, UIMM of the rA field): known(rB.h).
template <half_fn F>
int ev_immediate(sim_core& core, uint32_t insn) {
    // The register operand is rB and the immediate sits in the rA field, the reverse of ev_unary.
    // F therefore receives the register value first and the immediate second.
    const halves b = gpr(core, insn_rb(insn));
    for (int h = 0; h < 2; ++h) set_gpr(core, insn_rd(insn), h, F(b.v[h], insn_ra(insn)), b.k[h]);
    return sim_executed;
}

constexpr uint32_t op_add(uint32_t a, uint32_t b) { return a + b; }
// Subtract-from order: rA is taken away from rB, so rA = 3 and rB = 10 give 7.
constexpr uint32_t op_subf(uint32_t a, uint32_t b) { return b - a; }
// Has its own function because ev_immediate passes the register first. With rB = 10 and an
// immediate of 3 the result is 7; op_subf would give 3 - 10 here.
constexpr uint32_t op_sub_imm(uint32_t b, uint32_t u) { return b - u; }
// Negates in unsigned arithmetic, where wrapping is defined. 0x80000000 has no positive
// counterpart and comes back unchanged, with no overflow report.
constexpr uint32_t op_abs(uint32_t a, uint32_t) { return int32_t(a) < 0 ? 0u - a : a; }
constexpr uint32_t op_neg(uint32_t a, uint32_t) { return 0u - a; }
// The cast through int8_t copies bit 7 upwards: 0x80 becomes 0xFFFFFF80 and 0x7F stays 0x7F.
constexpr uint32_t op_extsb(uint32_t a, uint32_t) { return uint32_t(int32_t(int8_t(a & 0xFF))); }
constexpr uint32_t op_extsh(uint32_t a, uint32_t) { return uint32_t(int32_t(int16_t(a & 0xFFFF))); }
// Adds half of the upper halfword's unit and drops the lower halfword: 0x12348000 becomes
// 0x12350000 and 0x12347FFF becomes 0x12340000. The addition wraps, so 0xFFFF8000 gives 0.
constexpr uint32_t op_rndw(uint32_t a, uint32_t) { return (a + 0x8000u) & 0xFFFF0000u; }
// Zero input gives 32, which std::countl_zero defines, so no special case is needed.
constexpr uint32_t op_cntlzw(uint32_t a, uint32_t) { return uint32_t(std::countl_zero(a)); }
// Counts the leading bits equal to the sign bit, the sign bit included: 0xFFFF0000 gives 16, and
// both 0 and 0xFFFFFFFF give 32.
constexpr uint32_t op_cntlsw(uint32_t a, uint32_t) {
    return uint32_t(int32_t(a) < 0 ? std::countl_one(a) : std::countl_zero(a));
}
constexpr uint32_t op_and(uint32_t a, uint32_t b) { return a & b; }
constexpr uint32_t op_andc(uint32_t a, uint32_t b) { return a & ~b; }
constexpr uint32_t op_xor(uint32_t a, uint32_t b) { return a ^ b; }
constexpr uint32_t op_or(uint32_t a, uint32_t b) { return a | b; }
constexpr uint32_t op_nor(uint32_t a, uint32_t b) { return ~(a | b); }
constexpr uint32_t op_eqv(uint32_t a, uint32_t b) { return ~(a ^ b); }
constexpr uint32_t op_orc(uint32_t a, uint32_t b) { return a | ~b; }
constexpr uint32_t op_nand(uint32_t a, uint32_t b) { return ~(a & b); }
// Shifts by a register amount take rB.h & 0x3F: 32 and more shift
// everything out.
constexpr uint32_t op_srwu(uint32_t a, uint32_t n) {
    // The mask keeps six bits, so amounts 32 to 63 remain distinct from 0 to 31, while 64 acts as
    // 0.
    n &= 0x3F;
    // A C++ shift of a 32-bit value by 32 or more is undefined, so those amounts are answered
    // without shifting.
    return n >= 32 ? 0 : a >> n;
}
constexpr uint32_t op_srws(uint32_t a, uint32_t n) {
    n &= 0x3F;
    // Amounts of 32 and more are replaced by 31, which fills the word with the sign bit:
    // 0x80000000 shifted by 40 gives 0xFFFFFFFF, and a non-negative value gives 0.
    return uint32_t(int32_t(a) >> (n >= 32 ? 31 : n));
}
constexpr uint32_t op_slw(uint32_t a, uint32_t n) {
    n &= 0x3F;
    return n >= 32 ? 0 : a << n;
}
// Rotation repeats every 32 bits, so five bits of the amount are enough; 33 rotates by 1.
constexpr uint32_t op_rlw(uint32_t a, uint32_t n) { return rotl32(a, n & 0x1F); }

// Bit-reversed increment, the index step used for FFT buffers. The low 16 bits of rB.1 are the
// mask of index bits and the low 16 bits of rA.1 the current index. With mask 0xF the index runs
// 0, 8, 4, 0xC and so on, and returns to 0 after 0xF.
int brinc(sim_core& core, uint32_t insn) {
    const uint32_t m = spe_gpr_get_half(core, insn_rb(insn), 1) & 0xFFFF;
    const uint32_t a_full = spe_gpr_get_half(core, insn_ra(insn), 1);
    // Bits outside the mask are set to 1 so that the reversed carry passes straight through them
    // to the top index bit. If they were 0, the increment would stop at bit 31 and never reach the
    // index.
    const uint32_t x = (a_full & 0xFFFF) | ~m;
    auto reverse = [](uint32_t v) {
        uint32_t r = 0;
        for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
        return r;
    };
    // Trace for index 8 and mask 0xF: x is 0xFFFFFFF8, reversed 0x1FFFFFFF, plus one 0x20000000,
    // and reversed back 4. When all index bits are set the addition wraps to 0, which restarts the
    // sequence.
    const uint32_t next = reverse(reverse(x) + 1);
    // The upper 16 bits of rA.1 pass through, so a base address kept there survives the step. Only
    // half 1 of rD is written; half 0 keeps its contents.
    set_gpr(core, insn_rd(insn), 1, (a_full & 0xFFFF0000u) | (next & m), sim_known);
    return sim_executed;
}

int evsplati(sim_core& core, uint32_t insn) {
    // Sign-extends the five-bit field by moving its top bit to bit 31 and shifting back
    // arithmetically: 0x0F gives 15, 0x10 gives -16 and 0x1F gives -1.
    const uint32_t v = uint32_t(int32_t(insn_ra(insn) << 27) >> 27);
    for (int h = 0; h < 2; ++h) set_gpr(core, insn_rd(insn), h, v, sim_known);
    return sim_executed;
}
int evsplatfi(sim_core& core, uint32_t insn) {
    // Places the field in the top five bits as a signed fraction: 0x10 gives 0x80000000 and 0x08
    // gives 0x40000000. The bits below are zero.
    const uint32_t v = insn_ra(insn) << 27;
    for (int h = 0; h < 2; ++h) set_gpr(core, insn_rd(insn), h, v, sim_known);
    return sim_executed;
}

// Merges: rD.0 = rA.HA, rD.1 = rB.HB, each with its own mask.
template <int HA, int HB>
int ev_merge(sim_core& core, uint32_t insn) {
    // Copies are essential here. In evmergelohi with rD equal to rA or rB, the first write
    // replaces half 0, which the second write may still need from rB.
    const halves a = gpr(core, insn_ra(insn)), b = gpr(core, insn_rb(insn));
    set_gpr(core, insn_rd(insn), 0, a.v[HA], a.k[HA]);
    set_gpr(core, insn_rd(insn), 1, b.v[HB], b.k[HB]);
    return sim_executed;
}

// Integer compares: the field from both halves, known when all four
// operand halves are.
using compare_fn = bool (*)(uint32_t a, uint32_t b);
constexpr bool gtu(uint32_t a, uint32_t b) { return a > b; }
// The casts alone separate the signed from the unsigned compares: 0xFFFFFFFF is below 1 here but
// above it in gtu.
constexpr bool gts(uint32_t a, uint32_t b) { return int32_t(a) > int32_t(b); }
constexpr bool ltu(uint32_t a, uint32_t b) { return a < b; }
constexpr bool lts(uint32_t a, uint32_t b) { return int32_t(a) < int32_t(b); }
constexpr bool eq(uint32_t a, uint32_t b) { return a == b; }

template <compare_fn F>
int ev_compare(sim_core& core, uint32_t insn) {
    const halves a = gpr(core, insn_ra(insn)), b = gpr(core, insn_rb(insn));
    // One AND over all four masks decides for the whole field, because the field holds bits
    // derived from both halves and is marked known or unknown as a unit.
    const bool k = fully_known(a.k[0] & a.k[1] & b.k[0] & b.k[1]);
    set_cr_nibble(core, insn_crfd(insn), spe_cr_field(F(a.v[0], b.v[0]), F(a.v[1], b.v[1])), k);
    return sim_executed;
}

int evsel(sim_core& core, uint32_t insn) {
    // The selecting CR field number sits in the low three bits of the instruction, which are part
    // of the XO. That is why the evsel record has a narrower mask than the others and fills eight
    // table slots.
    const uint32_t f = field_nibble(reg(core, rw::cr), insn & 7);
    const halves a = gpr(core, insn_ra(insn)), b = gpr(core, insn_rb(insn));
    // Bit 8 of the field chooses the source of half 0 and bit 4 that of half 1, independently. The
    // references point at the local copies, so the first write to rD cannot change what the second
    // one reads.
    const halves& hi = (f & 8) ? a : b;
    const halves& lo = (f & 4) ? a : b;
    set_gpr(core, insn_rd(insn), 0, hi.v[0], hi.k[0]);
    set_gpr(core, insn_rd(insn), 1, lo.v[1], lo.k[1]);
    return sim_executed;
}

// --- multiplies and the accumulator ----------------------------------------------------------------

// A per-half result from rA.h, rB.h and ACC.h; sets sat when it clamped.
using mac_fn = uint32_t (*)(uint32_t a, uint32_t b, uint32_t acc, bool& sat);

// Where a per-half result goes and which masks it takes.
enum spe_half_form : unsigned {
    // The flags are combined into the Form argument of ev_half. Without either mask flag, the
    // result mask is known(rA.h) AND known(rB.h).
    to_acc = 1,       // rD.h and ACC.h receive the result
    ov_report = 2,    // the OV update of each half
    mask_acc = 4,     // known(rA.h) AND known(ACC.h) (the accumulator taken before the write)
    mask_a = 8,       // known(rA.h)
};

template <mac_fn F, unsigned Form>
int ev_half(sim_core& core, uint32_t insn) {
    // The accumulator is read for every form, including those whose F ignores it, so that all
    // mac_fn functions share one signature. It must be read before the loop because set_both
    // overwrites it.
    const halves a = gpr(core, insn_ra(insn)), b = gpr(core, insn_rb(insn)), c = acc(core);
    for (int h = 0; h < 2; ++h) {
        // Reset for each half, so saturation in half 0 does not show up in the report of half 1.
        bool sat = false;
        const uint32_t r = F(a.v[h], b.v[h], c.v[h], sat);
        // mask_acc is tested first and wins if both mask flags are set. rB is left out in these
        // two cases because the acc_add and acc_move functions do not use it.
        const uint32_t k = (Form & mask_acc) ? a.k[h] & c.k[h] : (Form & mask_a) ? a.k[h] : a.k[h] & b.k[h];
        (Form & to_acc) ? set_both(core, insn_rd(insn), h, r, k) : set_gpr(core, insn_rd(insn), h, r, k);
        // Runs even when nothing clamped, since that call is what clears an OV bit left by an
        // earlier instruction.
        if (Form & ov_report) spe_ov_update(core, h, sat);
    }
    return sim_executed;
}

// "Even" is the upper halfword of a word and "odd" the lower. For 0x80001234, even_s gives -32768,
// even_u gives 32768 and both odd forms give 0x1234. The 64-bit return type keeps later products
// and doublings from overflowing.
constexpr int64_t even_s(uint32_t v) { return int16_t(v >> 16); }
constexpr int64_t odd_s(uint32_t v) { return int16_t(v & 0xFFFF); }
constexpr int64_t even_u(uint32_t v) { return v >> 16; }
constexpr int64_t odd_u(uint32_t v) { return v & 0xFFFF; }
using halfword_fn = int64_t (*)(uint32_t);

// The fractional halfword product, clamped when both are 0x8000.
template <halfword_fn H>
int64_t frac_half_sat(uint32_t a, uint32_t b, bool& sat) {
    // The one pair whose doubled product does not fit: -0x8000 squared is 0x40000000, and twice
    // that is 0x80000000, one above the signed maximum.
    if (H(a) == -0x8000 && H(b) == -0x8000) {
        sat = true;
        return 0x7FFFFFFF;
    }
    return (H(a) * H(b)) * 2;
}

// Halfword multiplies: p, p << 1 modulo, or the saturating fraction.
template <halfword_fn H>
uint32_t hw_mul(uint32_t a, uint32_t b, uint32_t, bool&) { return uint32_t(H(a) * H(b)); }
// The modulo fraction does not clamp: 0x8000 times 0x8000 gives 0x80000000 and raises nothing,
// whereas hw_mul_ssf gives 0x7FFFFFFF and sets sat.
template <halfword_fn H>
uint32_t hw_mul_frac(uint32_t a, uint32_t b, uint32_t, bool&) { return uint32_t(H(a) * H(b)) << 1; }
template <halfword_fn H>
uint32_t hw_mul_ssf(uint32_t a, uint32_t b, uint32_t, bool& sat) { return uint32_t(frac_half_sat<H>(a, b, sat)); }

// Halfword multiply-accumulate into words; Sub: ACC.h - p'.
enum mac_kind { mac_modulo, mac_usat, mac_ssat };
// The product is formed in 64 bits and then added to or taken from the accumulator half in the way
// K selects. All arguments are compile-time constants, so each record gets one fixed path.
template <halfword_fn H, bool Frac, mac_kind K, bool Sub>
uint32_t hw_mac(uint32_t a, uint32_t b, uint32_t c, bool& sat) {
    int64_t p;
    // Only the saturating fraction clamps the product itself. Its sat report stays set even if the
    // following sum fits: two 0x8000 halfwords with ACC.h = 0 give 0x7FFFFFFF and still report
    // overflow.
    if (Frac && K == mac_ssat)
        p = frac_half_sat<H>(a, b, sat);
    else
        p = Frac ? (H(a) * H(b)) * 2 : H(a) * H(b);
    // Modulo needs only the low 32 bits, and unsigned arithmetic wraps as defined. Signed and
    // unsigned products are handled alike from here on.
    if (K == mac_modulo) return Sub ? c - uint32_t(p) : c + uint32_t(p);
    if (K == mac_usat) {
        // The accumulator is zero-extended here but sign-extended in the signed case below. Mixing
        // them up would clamp values with the top bit set in the wrong direction.
        const int64_t r = Sub ? int64_t(c) - p : int64_t(c) + p;
        return sat_unsigned(r, sat);
    }
    const int64_t r = Sub ? int64_t(int32_t(c)) - p : int64_t(int32_t(c)) + p;
    return sat_signed(r, sat);
}

// Word multiplies per half.
constexpr int64_t smul(uint32_t a, uint32_t b) { return int64_t(int32_t(a)) * int64_t(int32_t(b)); }
constexpr uint64_t umul(uint32_t a, uint32_t b) { return uint64_t(a) * b; }
uint32_t w_hssf(uint32_t a, uint32_t b, uint32_t, bool& sat) {
    // Word version of the same corner: -1.0 times -1.0 would be +1.0, which the signed fraction
    // cannot hold, so it becomes the largest value below it.
    if (a == 0x80000000u && b == 0x80000000u) {
        sat = true;
        return 0x7FFFFFFFu;
    }
    // Doubling removes the duplicate sign bit before the upper word is taken: 0x40000000 squared,
    // 0.5 times 0.5, yields 0x20000000, which is 0.25. The shift is done unsigned so that the top
    // bit is simply dropped.
    return uint32_t((uint64_t(smul(a, b)) << 1) >> 32);
}
// The low 32 bits of a product are the same for signed and unsigned operands, so one function is
// enough for the low-word multiply.
uint32_t w_lumi(uint32_t a, uint32_t b, uint32_t, bool&) { return uint32_t(umul(a, b)); }
uint32_t w_humi(uint32_t a, uint32_t b, uint32_t, bool&) { return uint32_t(umul(a, b) >> 32); }
uint32_t w_hsmi(uint32_t a, uint32_t b, uint32_t, bool&) { return uint32_t(uint64_t(smul(a, b)) >> 32); }
// Unlike w_hssf, 0x80000000 squared wraps to 0x80000000 here and sat is left alone.
uint32_t w_hsmf(uint32_t a, uint32_t b, uint32_t, bool&) { return uint32_t((uint64_t(smul(a, b)) << 1) >> 32); }

// Word multiply-accumulate per half on the lower 32 bits of the product.
template <mac_kind K, bool Sub>
uint32_t w_mac(uint32_t a, uint32_t b, uint32_t c, bool& sat) {
    // The product is cut to 32 bits before accumulation, so overflow of the multiply itself is not
    // reported; only the later addition or subtraction can clamp.
    const uint32_t low = uint32_t(umul(a, b));
    if (K == mac_modulo) return Sub ? c - low : c + low;
    if (K == mac_usat) return sat_unsigned(Sub ? int64_t(c) - low : int64_t(c) + low, sat);
    // The signed form reads the truncated product as a signed word: 0xFFFFFFFF times 1 leaves
    // 0xFFFFFFFF, which is accumulated as -1.
    const int64_t p = int32_t(low);
    return sat_signed(Sub ? int64_t(int32_t(c)) - p : int64_t(int32_t(c)) + p, sat);
}

// The accumulator forms: ACC.h +/- rA.h.
template <mac_kind K, bool Sub>
uint32_t acc_add(uint32_t a, uint32_t, uint32_t c, bool& sat) {
    // With Sub the register is taken from the accumulator: ACC.h = 10 and rA.h = 3 give 7. rB has
    // no role in any of the three kinds.
    if (K == mac_modulo) return Sub ? c - a : c + a;
    if (K == mac_usat) return sat_unsigned(Sub ? int64_t(c) - a : int64_t(c) + a, sat);
    return sat_signed(Sub ? int64_t(int32_t(c)) - int32_t(a) : int64_t(int32_t(c)) + int32_t(a), sat);
}
// Passes rA through; the transfer to the accumulator comes from the to_acc flag in the evmra
// record.
uint32_t acc_move(uint32_t a, uint32_t, uint32_t, bool&) { return a; }

uint32_t divws(uint32_t a, uint32_t b, uint32_t, bool& sat) {
    const int32_t n = int32_t(a), d = int32_t(b);
    // Division by zero must be caught before the host divides, where it is undefined. The result
    // is the limit with the sign of the dividend, and 0 / 0 counts as positive and gives
    // 0x7FFFFFFF.
    if (d == 0) {
        sat = true;
        return n < 0 ? 0x80000000u : 0x7FFFFFFFu;
    }
    // The other undefined host case: the quotient would be +0x80000000, one more than a signed
    // word holds. The remaining operand pairs divide normally, truncating toward zero.
    if (a == 0x80000000u && d == -1) {
        sat = true;
        return 0x7FFFFFFFu;
    }
    return uint32_t(n / d);
}
uint32_t divwu(uint32_t a, uint32_t b, uint32_t, bool& sat) {
    // The only unsigned case that needs a guard, since no quotient can exceed the dividend.
    if (b == 0) {
        sat = true;
        return 0xFFFFFFFFu;
    }
    return a / b;
}

// 64-bit forms on the lower halves: rD (and ACC) = F(rA.1, rB.1, ACC);
// known per half known(rA.h) AND known(rB.h).
using wide_fn = uint64_t (*)(sim_core& core, uint32_t a, uint32_t b, uint64_t acc);

template <wide_fn F, bool ToAcc>
int ev_wide(sim_core& core, uint32_t insn) {
    const halves a = gpr(core, insn_ra(insn)), b = gpr(core, insn_rb(insn));
    const uint32_t k[2] = {a.k[0] & b.k[0], a.k[1] & b.k[1]};
    // The accumulator is read while the arguments are built, before set_gpr64 writes, so
    // accumulating forms see the old value. F may also update SPEFSCR through wide_ov.
    set_gpr64(core, insn_rd(insn), F(core, a.v[1], b.v[1], acc64(core)), k, ToAcc);
    return sim_executed;
}

// The signed fractional word product of evmwssf and evmwssfaa/n:
// 0x80000000 squared clamps.
uint64_t frac_word_sat(uint32_t a, uint32_t b, bool& sat) {
    // The product is 2^62 and doubling it gives 2^63, one past the signed 64-bit maximum. Every
    // other pair can be doubled without loss.
    if (a == 0x80000000u && b == 0x80000000u) {
        sat = true;
        return 0x7FFFFFFFFFFFFFFFull;
    }
    return uint64_t(smul(a, b)) << 1;
}
// OV and SOV from the lower half's report; OVH cleared.
void wide_ov(sim_core& core, bool sat) {
    // These forms yield a single 64-bit result, so only the lower half's bits carry a report. OVH
    // is cleared by hand because spe_ov_update for half 1 leaves it alone.
    reg(core, rw::spefscr) &= ~spefscr_ovh;
    spe_ov_update(core, 1, sat);
}
uint64_t wssf(sim_core& core, uint32_t a, uint32_t b, uint64_t) {
    bool sat = false;
    const uint64_t r = frac_word_sat(a, b, sat);
    wide_ov(core, sat);
    return r;
}
uint64_t wumi(sim_core&, uint32_t a, uint32_t b, uint64_t) { return umul(a, b); }
uint64_t wsmi(sim_core&, uint32_t a, uint32_t b, uint64_t) { return uint64_t(smul(a, b)); }
uint64_t wsmf(sim_core&, uint32_t a, uint32_t b, uint64_t) { return uint64_t(smul(a, b)) << 1; }

template <bool Sub>
uint64_t wssfa(sim_core& core, uint32_t a, uint32_t b, uint64_t c) {
    bool sat = false;
    // The product is clamped first, then widened. The sum of two 64-bit values can need 65 bits,
    // so 128-bit arithmetic lets the range test below see the true result.
    const __int128 t = int64_t(frac_word_sat(a, b, sat));
    const __int128 r = Sub ? __int128(int64_t(c)) - t : __int128(int64_t(c)) + t;
    int64_t out;
    // With ACC = INT64_MAX and operands 1 and 1, the doubled product is 2 and the sum exceeds the
    // limit, so the result stays INT64_MAX with sat set.
    if (r > __int128(INT64_MAX)) {
        sat = true;
        out = INT64_MAX;
    } else if (r < __int128(INT64_MIN)) {
        sat = true;
        out = INT64_MIN;
    } else {
        out = int64_t(r);
    }
    // One report covers both clamps: the product may have saturated even where the sum then fits.
    // It must come after the range test, which can still set sat.
    wide_ov(core, sat);
    return uint64_t(out);
}
template <wide_fn P, bool Sub>
uint64_t wide_mac(sim_core& core, uint32_t a, uint32_t b, uint64_t c) {
    // P is one of the plain product functions, which ignore c and leave SPEFSCR alone, so these
    // forms report no overflow.
    const uint64_t p = P(core, a, b, c);
    // Wraps modulo 2^64. Unsigned operands make this defined, and the bit pattern is equally right
    // for signed products.
    return Sub ? c - p : c + p;
}
// The guarded halfword products of the lower halves, widened to 64 bits.
template <halfword_fn H, bool Frac>
uint64_t guarded(sim_core&, uint32_t a, uint32_t b, uint64_t) {
    // The product is signed 64-bit, so a negative one is already sign-extended for the
    // accumulation: -1 times 1 becomes 0xFFFFFFFFFFFFFFFF. The guard bits above the product let
    // long sums grow past 32 bits.
    const int64_t p = H(a) * H(b);
    return uint64_t(Frac ? p * 2 : p);
}

// --- loads and stores -----------------------------------------------------------------------

// EA: (rA.1, or 0 for r0) + rB.1 for the indexed (even) XO, + UIMM * scale
// for the immediate (odd) one.
template <uint32_t Scale>
uint32_t spe_ea(sim_core& core, uint32_t insn) {
    // Scale must be the access size of the instruction. With Scale 8 an immediate field of 3 adds
    // 24 bytes.
    const uint32_t ra = insn_ra(insn);
    // Only rA treats register 0 as the constant zero; an rB of 0 in the indexed form reads the
    // register itself.
    const uint32_t base = ra == 0 ? 0 : spe_gpr_get_half(core, ra, 1);
    // The low bit of the instruction is the low bit of the XO, so one handler can serve both
    // records of a pair, such as 0x300 and 0x301. A new record has to keep this even and odd
    // pairing.
    const uint32_t offset = (insn & 1) ? insn_rb(insn) * Scale : spe_gpr_get_half(core, insn_rb(insn), 1);
    return base + offset;
}

// SPE accesses pass a fully known address and make no replay check.
uint32_t load(sim_core& core, uint32_t ea, int width, uint32_t& k) {
    uint32_t v = 0;
    sim_load_value(core, ea, sim_known, width, &v, &k);
    return v;
}
void store(sim_core& core, uint32_t ea, int width, uint32_t v, uint32_t k) {
    sim_store_value(core, ea, sim_known, width, v, k);
}

// Serves the doubleword, word and halfword variants alike: with big-endian element order all three
// put the same eight bytes in the same register positions, so two word reads are enough.
int ev_load_double(sim_core& core, uint32_t insn) {
    const uint32_t ea = spe_ea<8>(core, insn);
    uint32_t k0 = 0, k1 = 0;
    const uint32_t w0 = load(core, ea, 4, k0);
    const uint32_t w1 = load(core, ea + 4, 4, k1);
    // rD is written only after the address is formed and both words are read, so rD may also be
    // the base or index register.
    set_gpr(core, insn_rd(insn), 0, w0, k0);
    set_gpr(core, insn_rd(insn), 1, w1, k1);
    return sim_executed;
}

// One halfword or word read, shaped into both halves by F (half 0 and 1).
using shape_fn = void (*)(uint32_t v, uint32_t out[2]);
template <uint32_t Scale, int Width, shape_fn F>
int ev_load_shaped(sim_core& core, uint32_t insn) {
    uint32_t k = 0;
    // The address is computed with the scale and the read with the width; the records give both
    // the same number, 2 or 4.
    const uint32_t v = load(core, spe_ea<Scale>(core, insn), Width, k);
    uint32_t out[2];
    F(v, out);
    for (int h = 0; h < 2; ++h) set_gpr(core, insn_rd(insn), h, out[h], k);
    return sim_executed;
}
// The halfword goes to the upper part of each half with zeros below, as a fraction: 0x1234 gives
// 0x12340000 twice.
void hhesplat(uint32_t v, uint32_t o[2]) { o[0] = o[1] = v << 16; }
void hhousplat(uint32_t v, uint32_t o[2]) { o[0] = o[1] = v & 0xFFFF; }
void hhossplat(uint32_t v, uint32_t o[2]) { o[0] = o[1] = uint32_t(int32_t(int16_t(v & 0xFFFF))); }
// Each halfword of the word lands in the upper part of its own half: 0x11112222 gives 0x11110000
// and 0x22220000.
void whe(uint32_t v, uint32_t o[2]) {
    o[0] = v & 0xFFFF0000u;
    o[1] = v << 16;
}
void whou(uint32_t v, uint32_t o[2]) {
    o[0] = v >> 16;
    o[1] = v & 0xFFFF;
}
// Same split as whou but sign-extended: 0x80000001 gives 0xFFFF8000 and 1.
void whos(uint32_t v, uint32_t o[2]) {
    o[0] = uint32_t(int32_t(int16_t(v >> 16)));
    o[1] = uint32_t(int32_t(int16_t(v & 0xFFFF)));
}
void wwsplat(uint32_t v, uint32_t o[2]) { o[0] = o[1] = v; }
// Each halfword fills one whole half: 0x11112222 gives 0x11111111 and 0x22222222.
void whsplat(uint32_t v, uint32_t o[2]) {
    o[0] = (v & 0xFFFF0000u) | (v >> 16);
    o[1] = (v << 16) | (v & 0xFFFF);
}

int ev_store_double(sim_core& core, uint32_t insn) {
    const uint32_t ea = spe_ea<8>(core, insn);
    // In a store the rD field names the source register, so it is read and not written.
    const halves s = gpr(core, insn_rd(insn));
    store(core, ea, 4, s.v[0], s.k[0]);
    store(core, ea + 4, 4, s.v[1], s.k[1]);
    return sim_executed;
}
// One word built from both halves (and its mask the same way).
using join_fn = uint32_t (*)(uint32_t h0, uint32_t h1);
template <join_fn F>
int ev_store_word(sim_core& core, uint32_t insn) {
    const halves s = gpr(core, insn_rd(insn));
    // The same F joins values and masks, so every stored bit keeps the mask bit it had in the
    // register. A new join function must therefore only move bits, not compute with them.
    store(core, spe_ea<4>(core, insn), 4, F(s.v[0], s.v[1]), F(s.k[0], s.k[1]));
    return sim_executed;
}
// With halves 0x11112222 and 0x33334444 this gives 0x11113333, and join_ho gives 0x22224444.
constexpr uint32_t join_he(uint32_t h0, uint32_t h1) { return (h0 & 0xFFFF0000u) | (h1 >> 16); }
constexpr uint32_t join_ho(uint32_t h0, uint32_t h1) { return (h0 << 16) | (h1 & 0xFFFF); }
constexpr uint32_t join_we(uint32_t h0, uint32_t) { return h0; }
constexpr uint32_t join_wo(uint32_t, uint32_t h1) { return h1; }

// --- the records ------------------------------------------------------------------------------

constexpr uint32_t xo_mask = 0xFC0007FFu;
// The mask compares the primary opcode, which is 4 here, and the 11 XO bits. The register fields
// between them are left free, so any operands match.
constexpr sim_insn_desc rec(uint32_t xo, sim_exec_fn f, const char* name, uint16_t flags = 0) {
    return {(4u << 26) | xo, xo_mask, f, flags, name};
}

constexpr unsigned plain = 0;
constexpr unsigned acc_ov = to_acc | ov_report;

// This list feeds both the dispatch table and sim_spe_insns, so an instruction added here reaches
// both. Handlers are shared where the result is the same, as with the signed and unsigned modulo
// accumulator forms; saturating forms need acc_ov or ov_report, or their clamp goes unreported.
constexpr sim_insn_desc spe_integer_records[] = {
    rec(0x200, ev_binary<op_add>, "evaddw"),
    rec(0x202, ev_immediate<op_add>, "evaddiw"),
    rec(0x204, ev_binary<op_subf>, "evsubfw"),
    rec(0x206, ev_immediate<op_sub_imm>, "evsubifw"),
    rec(0x208, ev_unary<op_abs, false>, "evabs"),
    rec(0x209, ev_unary<op_neg, false>, "evneg"),
    rec(0x20A, ev_unary<op_extsb, false>, "evextsb"),
    rec(0x20B, ev_unary<op_extsh, false>, "evextsh"),
    rec(0x20C, ev_unary<op_rndw, false>, "evrndw"),
    rec(0x20D, ev_unary<op_cntlzw, false>, "evcntlzw"),
    rec(0x20E, ev_unary<op_cntlsw, false>, "evcntlsw"),
    rec(0x20F, brinc, "brinc"),
    rec(0x211, ev_binary<op_and>, "evand"),
    rec(0x212, ev_binary<op_andc>, "evandc"),
    rec(0x216, ev_binary<op_xor>, "evxor"),
    rec(0x217, ev_binary<op_or>, "evor"),
    rec(0x218, ev_binary<op_nor>, "evnor"),
    rec(0x219, ev_binary<op_eqv>, "eveqv"),
    rec(0x21B, ev_binary<op_orc>, "evorc"),
    rec(0x21E, ev_binary<op_nand>, "evnand"),
    rec(0x220, ev_unary<op_srwu, true>, "evsrwu"),
    rec(0x221, ev_unary<op_srws, true>, "evsrws"),
    rec(0x222, ev_unary<op_srwu, false>, "evsrwiu"),
    rec(0x223, ev_unary<op_srws, false>, "evsrwis"),
    rec(0x224, ev_unary<op_slw, true>, "evslw"),
    rec(0x226, ev_unary<op_slw, false>, "evslwi"),
    rec(0x228, ev_unary<op_rlw, true>, "evrlw"),
    rec(0x229, evsplati, "evsplati"),
    rec(0x22A, ev_unary<op_rlw, false>, "evrlwi"),
    rec(0x22B, evsplatfi, "evsplatfi"),
    rec(0x22C, ev_merge<0, 0>, "evmergehi"),
    rec(0x22D, ev_merge<1, 1>, "evmergelo"),
    rec(0x22E, ev_merge<0, 1>, "evmergehilo"),
    rec(0x22F, ev_merge<1, 0>, "evmergelohi"),
    rec(0x230, ev_compare<gtu>, "evcmpgtu", sif_sets_cr),
    rec(0x231, ev_compare<gts>, "evcmpgts", sif_sets_cr),
    rec(0x232, ev_compare<ltu>, "evcmpltu", sif_sets_cr),
    rec(0x233, ev_compare<lts>, "evcmplts", sif_sets_cr),
    rec(0x234, ev_compare<eq>, "evcmpeq", sif_sets_cr),
    {(4u << 26) | 0x278, 0xFC0007F8u, evsel, 0, "evsel"},

    // loads
    rec(0x300, ev_load_double, "evlddx"),
    rec(0x301, ev_load_double, "evldd"),
    rec(0x302, ev_load_double, "evldwx"),
    rec(0x303, ev_load_double, "evldw"),
    rec(0x304, ev_load_double, "evldhx"),
    rec(0x305, ev_load_double, "evldh"),
    rec(0x308, ev_load_shaped<2, 2, hhesplat>, "evlhhesplatx"),
    rec(0x309, ev_load_shaped<2, 2, hhesplat>, "evlhhesplat"),
    rec(0x30C, ev_load_shaped<2, 2, hhousplat>, "evlhhousplatx"),
    rec(0x30D, ev_load_shaped<2, 2, hhousplat>, "evlhhousplat"),
    rec(0x30E, ev_load_shaped<2, 2, hhossplat>, "evlhhossplatx"),
    rec(0x30F, ev_load_shaped<2, 2, hhossplat>, "evlhhossplat"),
    rec(0x310, ev_load_shaped<4, 4, whe>, "evlwhex"),
    rec(0x311, ev_load_shaped<4, 4, whe>, "evlwhe"),
    rec(0x314, ev_load_shaped<4, 4, whou>, "evlwhoux"),
    rec(0x315, ev_load_shaped<4, 4, whou>, "evlwhou"),
    rec(0x316, ev_load_shaped<4, 4, whos>, "evlwhosx"),
    rec(0x317, ev_load_shaped<4, 4, whos>, "evlwhos"),
    rec(0x318, ev_load_shaped<4, 4, wwsplat>, "evlwwsplatx"),
    rec(0x319, ev_load_shaped<4, 4, wwsplat>, "evlwwsplat"),
    rec(0x31C, ev_load_shaped<4, 4, whsplat>, "evlwhsplatx"),
    rec(0x31D, ev_load_shaped<4, 4, whsplat>, "evlwhsplat"),
    // stores
    rec(0x320, ev_store_double, "evstddx"),
    rec(0x321, ev_store_double, "evstdd"),
    rec(0x322, ev_store_double, "evstdwx"),
    rec(0x323, ev_store_double, "evstdw"),
    rec(0x324, ev_store_double, "evstdhx"),
    rec(0x325, ev_store_double, "evstdh"),
    rec(0x330, ev_store_word<join_he>, "evstwhex"),
    rec(0x331, ev_store_word<join_he>, "evstwhe"),
    rec(0x334, ev_store_word<join_ho>, "evstwhox"),
    rec(0x335, ev_store_word<join_ho>, "evstwho"),
    rec(0x338, ev_store_word<join_we>, "evstwwex"),
    rec(0x339, ev_store_word<join_we>, "evstwwe"),
    rec(0x33C, ev_store_word<join_wo>, "evstwwox"),
    rec(0x33D, ev_store_word<join_wo>, "evstwwo"),

    // halfword multiplies (the a forms also write ACC)
    rec(0x403, ev_half<hw_mul_ssf<even_s>, ov_report>, "evmhessf"),
    rec(0x423, ev_half<hw_mul_ssf<even_s>, acc_ov>, "evmhessfa"),
    rec(0x407, ev_half<hw_mul_ssf<odd_s>, ov_report>, "evmhossf"),
    rec(0x427, ev_half<hw_mul_ssf<odd_s>, acc_ov>, "evmhossfa"),
    rec(0x408, ev_half<hw_mul<even_u>, plain>, "evmheumi"),
    rec(0x428, ev_half<hw_mul<even_u>, to_acc>, "evmheumia"),
    rec(0x409, ev_half<hw_mul<even_s>, plain>, "evmhesmi"),
    rec(0x429, ev_half<hw_mul<even_s>, to_acc>, "evmhesmia"),
    rec(0x40B, ev_half<hw_mul_frac<even_s>, plain>, "evmhesmf"),
    rec(0x42B, ev_half<hw_mul_frac<even_s>, to_acc>, "evmhesmfa"),
    rec(0x40C, ev_half<hw_mul<odd_u>, plain>, "evmhoumi"),
    rec(0x42C, ev_half<hw_mul<odd_u>, to_acc>, "evmhoumia"),
    rec(0x40D, ev_half<hw_mul<odd_s>, plain>, "evmhosmi"),
    rec(0x42D, ev_half<hw_mul<odd_s>, to_acc>, "evmhosmia"),
    rec(0x40F, ev_half<hw_mul_frac<odd_s>, plain>, "evmhosmf"),
    rec(0x42F, ev_half<hw_mul_frac<odd_s>, to_acc>, "evmhosmfa"),
    // word multiplies per half
    rec(0x447, ev_half<w_hssf, ov_report>, "evmwhssf"),
    rec(0x467, ev_half<w_hssf, acc_ov>, "evmwhssfa"),
    rec(0x448, ev_half<w_lumi, plain>, "evmwlumi"),
    rec(0x468, ev_half<w_lumi, to_acc>, "evmwlumia"),
    rec(0x44C, ev_half<w_humi, plain>, "evmwhumi"),
    rec(0x46C, ev_half<w_humi, to_acc>, "evmwhumia"),
    rec(0x44D, ev_half<w_hsmi, plain>, "evmwhsmi"),
    rec(0x46D, ev_half<w_hsmi, to_acc>, "evmwhsmia"),
    rec(0x44F, ev_half<w_hsmf, plain>, "evmwhsmf"),
    rec(0x46F, ev_half<w_hsmf, to_acc>, "evmwhsmfa"),
    // 64-bit word multiplies
    rec(0x453, ev_wide<wssf, false>, "evmwssf"),
    rec(0x473, ev_wide<wssf, true>, "evmwssfa"),
    rec(0x458, ev_wide<wumi, false>, "evmwumi"),
    rec(0x478, ev_wide<wumi, true>, "evmwumia"),
    rec(0x459, ev_wide<wsmi, false>, "evmwsmi"),
    rec(0x479, ev_wide<wsmi, true>, "evmwsmia"),
    rec(0x45B, ev_wide<wsmf, false>, "evmwsmf"),
    rec(0x47B, ev_wide<wsmf, true>, "evmwsmfa"),
    // accumulator forms and divides
    rec(0x4C0, ev_half<acc_add<mac_usat, false>, acc_ov | mask_acc>, "evaddusiaaw"),
    rec(0x4C1, ev_half<acc_add<mac_ssat, false>, acc_ov | mask_acc>, "evaddssiaaw"),
    rec(0x4C2, ev_half<acc_add<mac_usat, true>, acc_ov | mask_acc>, "evsubfusiaaw"),
    rec(0x4C3, ev_half<acc_add<mac_ssat, true>, acc_ov | mask_acc>, "evsubfssiaaw"),
    rec(0x4C4, ev_half<acc_move, to_acc | mask_a>, "evmra"),
    rec(0x4C6, ev_half<divws, ov_report>, "evdivws"),
    rec(0x4C7, ev_half<divwu, ov_report>, "evdivwu"),
    rec(0x4C8, ev_half<acc_add<mac_modulo, false>, to_acc | mask_acc>, "evaddumiaaw"),
    rec(0x4C9, ev_half<acc_add<mac_modulo, false>, to_acc | mask_acc>, "evaddsmiaaw"),
    rec(0x4CA, ev_half<acc_add<mac_modulo, true>, to_acc | mask_acc>, "evsubfumiaaw"),
    rec(0x4CB, ev_half<acc_add<mac_modulo, true>, to_acc | mask_acc>, "evsubfsmiaaw"),
    // halfword multiply-accumulate into words
    rec(0x500, ev_half<hw_mac<even_u, false, mac_usat, false>, acc_ov>, "evmheusiaaw"),
    rec(0x580, ev_half<hw_mac<even_u, false, mac_usat, true>, acc_ov>, "evmheusianw"),
    rec(0x501, ev_half<hw_mac<even_s, false, mac_ssat, false>, acc_ov>, "evmhessiaaw"),
    rec(0x581, ev_half<hw_mac<even_s, false, mac_ssat, true>, acc_ov>, "evmhessianw"),
    rec(0x503, ev_half<hw_mac<even_s, true, mac_ssat, false>, acc_ov>, "evmhessfaaw"),
    rec(0x583, ev_half<hw_mac<even_s, true, mac_ssat, true>, acc_ov>, "evmhessfanw"),
    rec(0x504, ev_half<hw_mac<odd_u, false, mac_usat, false>, acc_ov>, "evmhousiaaw"),
    rec(0x584, ev_half<hw_mac<odd_u, false, mac_usat, true>, acc_ov>, "evmhousianw"),
    rec(0x505, ev_half<hw_mac<odd_s, false, mac_ssat, false>, acc_ov>, "evmhossiaaw"),
    rec(0x585, ev_half<hw_mac<odd_s, false, mac_ssat, true>, acc_ov>, "evmhossianw"),
    rec(0x507, ev_half<hw_mac<odd_s, true, mac_ssat, false>, acc_ov>, "evmhossfaaw"),
    rec(0x587, ev_half<hw_mac<odd_s, true, mac_ssat, true>, acc_ov>, "evmhossfanw"),
    rec(0x508, ev_half<hw_mac<even_u, false, mac_modulo, false>, to_acc>, "evmheumiaaw"),
    rec(0x588, ev_half<hw_mac<even_u, false, mac_modulo, true>, to_acc>, "evmheumianw"),
    rec(0x509, ev_half<hw_mac<even_s, false, mac_modulo, false>, to_acc>, "evmhesmiaaw"),
    rec(0x589, ev_half<hw_mac<even_s, false, mac_modulo, true>, to_acc>, "evmhesmianw"),
    rec(0x50B, ev_half<hw_mac<even_s, true, mac_modulo, false>, to_acc>, "evmhesmfaaw"),
    rec(0x58B, ev_half<hw_mac<even_s, true, mac_modulo, true>, to_acc>, "evmhesmfanw"),
    rec(0x50C, ev_half<hw_mac<odd_u, false, mac_modulo, false>, to_acc>, "evmhoumiaaw"),
    rec(0x58C, ev_half<hw_mac<odd_u, false, mac_modulo, true>, to_acc>, "evmhoumianw"),
    rec(0x50D, ev_half<hw_mac<odd_s, false, mac_modulo, false>, to_acc>, "evmhosmiaaw"),
    rec(0x58D, ev_half<hw_mac<odd_s, false, mac_modulo, true>, to_acc>, "evmhosmianw"),
    rec(0x50F, ev_half<hw_mac<odd_s, true, mac_modulo, false>, to_acc>, "evmhosmfaaw"),
    rec(0x58F, ev_half<hw_mac<odd_s, true, mac_modulo, true>, to_acc>, "evmhosmfanw"),
    // halfword multiply-accumulate into 64 bits (guarded)
    rec(0x528, ev_wide<wide_mac<guarded<even_u, false>, false>, true>, "evmhegumiaa"),
    rec(0x5A8, ev_wide<wide_mac<guarded<even_u, false>, true>, true>, "evmhegumian"),
    rec(0x529, ev_wide<wide_mac<guarded<even_s, false>, false>, true>, "evmhegsmiaa"),
    rec(0x5A9, ev_wide<wide_mac<guarded<even_s, false>, true>, true>, "evmhegsmian"),
    rec(0x52B, ev_wide<wide_mac<guarded<even_s, true>, false>, true>, "evmhegsmfaa"),
    rec(0x5AB, ev_wide<wide_mac<guarded<even_s, true>, true>, true>, "evmhegsmfan"),
    rec(0x52C, ev_wide<wide_mac<guarded<odd_u, false>, false>, true>, "evmhogumiaa"),
    rec(0x5AC, ev_wide<wide_mac<guarded<odd_u, false>, true>, true>, "evmhogumian"),
    rec(0x52D, ev_wide<wide_mac<guarded<odd_s, false>, false>, true>, "evmhogsmiaa"),
    rec(0x5AD, ev_wide<wide_mac<guarded<odd_s, false>, true>, true>, "evmhogsmian"),
    rec(0x52F, ev_wide<wide_mac<guarded<odd_s, true>, false>, true>, "evmhogsmfaa"),
    rec(0x5AF, ev_wide<wide_mac<guarded<odd_s, true>, true>, true>, "evmhogsmfan"),
    // word multiply-accumulate
    rec(0x540, ev_half<w_mac<mac_usat, false>, acc_ov>, "evmwlusiaaw"),
    rec(0x5C0, ev_half<w_mac<mac_usat, true>, acc_ov>, "evmwlusianw"),
    rec(0x541, ev_half<w_mac<mac_ssat, false>, acc_ov>, "evmwlssiaaw"),
    rec(0x5C1, ev_half<w_mac<mac_ssat, true>, acc_ov>, "evmwlssianw"),
    rec(0x548, ev_half<w_mac<mac_modulo, false>, to_acc>, "evmwlumiaaw"),
    rec(0x5C8, ev_half<w_mac<mac_modulo, true>, to_acc>, "evmwlumianw"),
    rec(0x549, ev_half<w_mac<mac_modulo, false>, to_acc>, "evmwlsmiaaw"),
    rec(0x5C9, ev_half<w_mac<mac_modulo, true>, to_acc>, "evmwlsmianw"),
    rec(0x553, ev_wide<wssfa<false>, true>, "evmwssfaa"),
    rec(0x5D3, ev_wide<wssfa<true>, true>, "evmwssfan"),
    rec(0x558, ev_wide<wide_mac<wumi, false>, true>, "evmwumiaa"),
    rec(0x5D8, ev_wide<wide_mac<wumi, true>, true>, "evmwumian"),
    rec(0x559, ev_wide<wide_mac<wsmi, false>, true>, "evmwsmiaa"),
    rec(0x5D9, ev_wide<wide_mac<wsmi, true>, true>, "evmwsmian"),
    rec(0x55B, ev_wide<wide_mac<wsmf, false>, true>, "evmwsmfaa"),
    rec(0x5DB, ev_wide<wide_mac<wsmf, true>, true>, "evmwsmfan"),
};

// Fills every table slot that no record claims. It stops the core as illegal and returns
// sim_not_executed, so callers can tell it apart from a completed handler.
int spe_unimplemented(sim_core& core, uint32_t) {
    sim_stop_illegal(core);
    return sim_not_executed;
}

// The 2048-entry XO table, built once from both record lists.
struct spe_table {
    std::array<sim_exec_fn, 2048> exec;
};
// Built on the first call and then reused; C++ guarantees that a function-local static is
// initialised once even with concurrent callers.
const spe_table& table() {
    static const spe_table t = [] {
        spe_table out;
        // Must come before the records are entered, so that unclaimed slots hold a callable
        // handler and dispatch needs no null test.
        out.exec.fill(spe_unimplemented);
        // Each record is tried against all 2048 XO values, which lets one with free XO bits, such
        // as evsel, claim several slots. Where two records match the same value the later one
        // wins, so floating-point records take precedence over integer ones.
        for (const sim_insn_list& list : {sim_insn_list(spe_integer_records), spe_fp_insns()})
            for (const sim_insn_desc& d : list)
                for (uint32_t xo = 0; xo < 2048; ++xo)
                    if ((((4u << 26) | xo) & d.mask) == d.match) out.exec[xo] = d.exec;
        return out;
    }();
    return t;
}

}  // namespace

// Looks only at the XO bits; the primary opcode is not checked here, so the caller must pass only
// instructions with opcode 4.
int spe_execute(sim_core& core, uint32_t insn) { return table().exec[xo_of(insn)](core, insn); }

sim_insn_list sim_spe_insns() {
    // The joined list is static so that its elements outlive the call and a returned list that
    // refers to them stays valid. Integer records come first, followed by the floating-point ones,
    // the same order the table uses.
    static const std::vector<sim_insn_desc> all = [] {
        std::vector<sim_insn_desc> v(std::begin(spe_integer_records), std::end(spe_integer_records));
        for (const sim_insn_desc& d : spe_fp_insns()) v.push_back(d);
        return v;
    }();
    return all;
}

}  // namespace ksx
