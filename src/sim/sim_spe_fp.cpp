// SPE embedded floating point (evfs* and efs*).
#include "sim/sim_spe_fp.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "sim/sim_spe.h"

namespace ksx {

namespace {

// Computes the single-precision floating-point instructions on register halves in software and
// supplies the table that maps each encoding to its handler. A handler reads the raw halves,
// unpacks them into fp_value and, for arithmetic, settles special operands before any exact
// calculation runs. The exact steps return an unrounded 64-bit mantissa with a sticky lowest bit
// plus a status word, and efp_pack_single rounds once at the end. SPEFSCR is the state shared
// throughout: it supplies the rounding mode and collects the reports. Arithmetic and conversions
// to integers clear its per-operation bits once, before the loop over the halves, so that the
// report of half 0 survives the work on half 1.
constexpr uint32_t sign_bit = 0x80000000u;
// Stands in for infinity when arithmetic overflows or an operand is an infinity or a NaN; the sign
// is added separately.
constexpr uint32_t largest = 0x7F7FFFFFu;  // the largest normal single

bool is_denormal(fp_value v) { return v.p == efp_class_denormal; }
bool is_zero_class(fp_value v) { return v.p == fp_class_zero; }
bool is_inf_or_nan(fp_value v) { return v.p == fp_class_inf || v.p == fp_class_nan; }
// The precision classes are not negative (efp_digits_single is 7), while a special class such as
// efp_class_denormal (-5) is.
bool is_normal(fp_value v) { return v.p >= 0; }

// Zero carries no sign here, so code that needs the sign of a zero must take it from the register
// bits.
fp_value zero_value() { return fp_value{0, 0, 0, fp_class_zero}; }

// A normalised number from a mantissa of up to 128 bits (value = m * 2^e):
// the top 64 bits, the rest folded into the lowest bit (sticky).
fp_value from_wide(unsigned __int128 m, int e, bool negative) {
    // An exact cancellation ends here and gives +0 whatever sign was passed in; it also keeps the
    // shift below within range.
    if (m == 0) return zero_value();
    const uint64_t hi = uint64_t(m >> 64);
    // Leading zeros of the whole 128 bits. For m = 1 this is 127, so shift is -63, the mantissa
    // becomes 2^63 and the exponent drops by 63, which leaves the value unchanged.
    const int lz = hi ? std::countl_zero(hi) : 64 + std::countl_zero(uint64_t(m));
    const int shift = 64 - lz;  // bits below the top 64
    uint64_t top;
    if (shift > 0) {
        top = uint64_t(m >> shift);
        // Any nonzero bit lost below the top 64 must survive as sticky, or an inexact result could
        // pass for an exact one or for a tie.
        if (m & (((unsigned __int128)1 << shift) - 1)) top |= 1;
    } else {
        top = uint64_t(m) << -shift;
    }
    fp_value v;
    v.m = top;
    v.e = int16_t(e + shift);
    v.s = negative ? 1 : 0;
    v.p = efp_digits_single;
    return v;
}

// Guard, sticky and range of a normalised result.
unsigned status_of(fp_value v) {
    // Expects a normalised mantissa: bits 63-40 are the 24 kept bits, bit 39 is the guard and bits
    // 38-0 are sticky.
    if (!is_normal(v)) return 0;
    unsigned st = 0;
    if (v.m & (1ull << 39)) st |= efp_guard;
    if (v.m & ((1ull << 39) - 1)) st |= efp_sticky;
    // The biased exponent of a normalised value is e + 190, so e = 64 gives 254, the largest
    // finite one, and e = -189 gives 1, the smallest normal one. The range is judged before
    // rounding.
    if (v.e > 64) st |= v.s ? efp_overflow_neg : efp_overflow_pos;
    else if (v.e < -189) st |= efp_underflow;
    return st;
}

// Whether a dropped part (guard, sticky) rounds the kept magnitude up.
bool rounds_up(uint32_t mode, bool negative, bool odd, bool guard, bool sticky) {
    switch (mode & 3) {
    // Ties go to the even neighbour: with guard set and sticky clear, only an odd kept mantissa
    // moves up.
    case efp_round_nearest: return guard && (sticky || odd);
    case efp_round_zero: return false;
    case efp_round_up: return !negative && (guard || sticky);
    // Toward minus infinity: the magnitude grows for negative values only, the mirror image of the
    // case above.
    default: return negative && (guard || sticky);
    }
}

// The 24-bit mantissa of a normal value (bit 63 at bit 23).
uint64_t mantissa24(fp_value v) { return v.m >> 40; }

}  // namespace

// The value is m * 2^e with the 24-bit significand at bits 55-32. For 1.0 (0x3F800000) the
// exponent field is 127, so m = 2^55 and e = 127 - 182 = -55.
fp_value efp_unpack_single(uint32_t bits) {
    const uint32_t e = (bits >> 23) & 0xFF, f = bits & 0x7FFFFF;
    fp_value v;
    v.s = (bits & sign_bit) ? 1 : 0;
    // Both zeros give the same unsigned zero; the sign just read is dropped on purpose of the
    // class, so -0 does not pack back to -0.
    if (e == 0 && f == 0) return zero_value();
    v.m = uint64_t(f | 0x800000u) << 32;
    v.e = int16_t(int(e) - 182);
    if (e == 0) {
        // Exponent field 0 is stored as -182, so packing recovers field 0 and the fraction. The
        // hidden bit is set in m all the same, so the class must be tested before the mantissa is
        // used as a number.
        v.e = -182;
        v.p = efp_class_denormal;
    } else if (e == 255) {
        v.p = f == 0 ? fp_class_inf : fp_class_nan;
    } else {
        v.p = efp_digits_single;
    }
    return v;
}

// Specials are rebuilt from their stored fields and skip rounding. A number must have a biased
// exponent of at least 1 once normalised, which is why efp_binary diverts underflow before it
// calls this.
uint32_t efp_pack_single(fp_value v, uint32_t rounding) {
    const uint32_t sign = v.s ? sign_bit : 0;
    if (is_zero_class(v)) return sign;
    if (!is_normal(v))
        return sign | (uint32_t((v.e + 182) & 0xFF) << 23) | (uint32_t(v.m >> 32) & 0x7FFFFF);
    // The guard, sticky and exponent arithmetic below holds only with the leading one at bit 63.
    float_normalize(v);
    if (is_zero_class(v)) return 0;
    uint64_t m = mantissa24(v);
    // Bit 63 has the weight 2^(e+63); adding the bias 127 gives e + 190. For 1.0, e is -63 and the
    // field is 127.
    int e = v.e + 190;
    const bool guard = (v.m >> 39) & 1, sticky = (v.m & ((1ull << 39) - 1)) != 0;
    // The increment runs only when rounding up. A mantissa of 0xFFFFFF then becomes 0x1000000,
    // which is put back as 0x800000 with the exponent one higher.
    if (rounds_up(rounding, v.s != 0, m & 1, guard, sticky) && ++m == (1u << 24)) {
        m = 1u << 23;
        ++e;
    }
    if (e >= 255) return sign | 0x7F800000u;
    return sign | (uint32_t(e) << 23) | (uint32_t(m) & 0x7FFFFF);
}

fp_value efp_read_half(sim_core& core, uint32_t r, int half) {
    return efp_unpack_single(spe_gpr_get_half(core, r, half));
}
// Rounds by the current FRMC and writes the value alone; the known mask of the half stays as it
// was.
void efp_store_half(sim_core& core, uint32_t r, fp_value v, int half) {
    spe_gpr_set_half(core, r, half, efp_pack_single(v, reg(core, rw::spefscr) & spefscr_frmc));
}

// Operands must have at most 24 significant bits, as unpacked singles do, because mantissa24
// discards the rest. A zero operand returns the other one unchanged.
unsigned efp_add(fp_value& out, fp_value a, fp_value b) {
    float_normalize(a);
    float_normalize(b);
    if (is_zero_class(a) || is_zero_class(b)) {
        out = is_zero_class(a) ? b : a;
        return status_of(out);
    }
    // Both as 24-bit integers placed high in 128 bits, the smaller one
    // shifted right to the larger's exponent (what falls off is sticky).
    if (a.e < b.e || (a.e == b.e && a.m < b.m)) std::swap(a, b);
    // After the swap a has the larger magnitude, so d is not negative, the subtraction below
    // cannot wrap, and the result takes the sign of a.
    const int d = a.e - b.e;
    using u128 = unsigned __int128;
    // The top bit lands at bit 123, leaving room for the carry of a sum and 100 bits below for the
    // alignment shift.
    const u128 big = u128(mantissa24(a)) << 100;
    u128 small = u128(mantissa24(b)) << 100;
    if (d >= 126) {
        // The smaller operand lies wholly below the kept bits, but must still count. For 1.0 minus
        // a tiny number, big - 1 is a run of ones: round to nearest gives 1.0 again, round to zero
        // gives 0x3F7FFFFF.
        small = 1;
    } else if (d > 0) {
        const bool lost = (small & ((u128(1) << d) - 1)) != 0;
        small = (small >> d) | (lost ? 1 : 0);
    }
    const u128 sum = a.s == b.s ? big + small : big - small;
    // mantissa24 dropped 40 bits and the placement added 100, hence the exponent e + 40 - 100.
    out = from_wide(sum, a.e + 40 - 100, a.s != 0);
    return status_of(out);
}

// Computes a - b as a + (-b); note that the subtrahend comes first in the argument list. A zero is
// left unflipped because its class has no sign.
unsigned efp_subtract(fp_value& out, fp_value b, fp_value a) {
    if (!is_zero_class(b)) b.s ^= 1;
    return efp_add(out, a, b);
}

unsigned efp_multiply(fp_value& out, fp_value a, fp_value b) {
    float_normalize(a);
    float_normalize(b);
    // The product of two 24-bit numbers has at most 48 bits, so the 64-bit multiplication is
    // exact. Each operand had 40 bits dropped, which gives the 80 in the exponent.
    const unsigned __int128 p = (unsigned __int128)(mantissa24(a) * mantissa24(b));
    out = from_wide(p, a.e + b.e + 80, (a.s ^ b.s) != 0);
    return status_of(out);
}

// The divisor must not be zero: efp_binary settles zero divisors through special_result first,
// since the integer division below would otherwise divide by zero.
unsigned efp_divide(fp_value& out, fp_value divisor, fp_value dividend) {
    float_normalize(divisor);
    float_normalize(dividend);
    using u128 = unsigned __int128;
    // With normalised operands the dividend is at least 2^113 and the divisor below 2^24, so the
    // quotient exceeds 2^89. Its lowest bit is therefore far below the guard and can serve as
    // sticky.
    const u128 n = u128(mantissa24(dividend)) << 90;
    const uint64_t dv = mantissa24(divisor);
    u128 q = n / dv;
    if (n % dv) q |= 1;  // sticky: q has more than 64 significant bits
    out = from_wide(q, dividend.e - divisor.e - 90, (divisor.s ^ dividend.s) != 0);
    return status_of(out);
}

// Reports an infinity, NaN or denormal as invalid and returns 1, without choosing a result. It
// clears guard and sticky of the half, so it has to run before the calculation reports its own.
int efp_check_operand(sim_core& core, fp_value v, int half) {
    if (!is_inf_or_nan(v) && !is_denormal(v)) return 0;
    uint32_t& f = reg(core, rw::spefscr);
    f |= spefscr_of_half(spefscr_finv, half) | spefscr_finvs;
    f &= ~spefscr_of_half(spefscr_fg | spefscr_fx, half);
    return 1;
}

// Clears both halves, even for a scalar form. The sticky summary bits, guard, sticky and the
// rounding mode stay. Calling it inside the loop over the halves would wipe the report of half 0.
void efp_clear_status(sim_core& core) {
    reg(core, rw::spefscr) &= ~(spefscr_ovh | spefscr_finvh | spefscr_fdbzh | spefscr_funfh | spefscr_fovfh |
                                spefscr_ov | spefscr_finv | spefscr_fdbz | spefscr_funf | spefscr_fovf);
}

// FINXS is set unconditionally, so a caller with an in-range result must first check that guard or
// sticky is present.
void efp_set_inexact(sim_core& core, unsigned status, int half) {
    uint32_t& f = reg(core, rw::spefscr);
    f |= spefscr_finxs;
    if (status & efp_sticky) f |= spefscr_of_half(spefscr_fx, half);
    if (status & efp_guard) f |= spefscr_of_half(spefscr_fg, half);
}

// Gives the final register bits for a result out of range, marking it inexact even if no bits were
// dropped.
uint32_t efp_range_result(sim_core& core, unsigned status, int half) {
    efp_set_inexact(core, status, half);
    uint32_t& f = reg(core, rw::spefscr);
    if (efp_overflowed(status)) {
        f |= spefscr_of_half(spefscr_fovf, half) | spefscr_fovfs;
        // Bit 0 separates the overflow codes: 3 is positive and gives 0x7F7FFFFF, 2 is negative
        // and gives 0xFF7FFFFF.
        return (status & 1) ? largest : largest | sign_bit;
    }
    f |= spefscr_of_half(spefscr_funf, half) | spefscr_funfs;
    // Underflow gives +0 for negative results too.
    return 0;
}

void efp_conversion_status(sim_core& core, fp_value v, int half) {
    uint32_t& f = reg(core, rw::spefscr);
    const uint32_t fg = spefscr_of_half(spefscr_fg, half), fx = spefscr_of_half(spefscr_fx, half);
    // Cleared before the class test, so that a converted zero also leaves guard and sticky clear.
    f &= ~(fg | fx);
    if (!is_normal(v)) return;
    const bool guard = (v.m >> 39) & 1, sticky = (v.m & ((1ull << 39) - 1)) != 0;
    if (guard) f |= fg;
    if (sticky) f |= fx;
    if (guard || sticky) f |= spefscr_finxs;
}

namespace {

// The halves an instruction works on: both for the vector forms, the lower
// one for the scalar forms.
template <bool Vector>
constexpr int first_half = Vector ? 0 : 1;

uint32_t frmc(sim_core& core) { return reg(core, rw::spefscr) & spefscr_frmc; }
uint32_t with_sign(uint32_t magnitude, bool negative) { return negative ? magnitude | sign_bit : magnitude; }

// Writes value and known mask together, so a new value is not left with the mask of the old one.
void set_half(sim_core& core, uint32_t r, int h, uint32_t v, uint32_t k) {
    spe_gpr_set_half(core, r, h, v);
    spe_gpr_set_half_known(core, r, h, k);
}

// --- binary arithmetic -----------------------------------------------------------------

enum binary_op { op_add, op_sub, op_mul, op_div };

// The special-operand result of half h, or false when both are numbers.
// sx: the sign bits of the operands' registers differ (a zero's sign
// counts here, so -0 * -2 gives +0).
template <binary_op Op>
bool special_result(sim_core& core, fp_value a, fp_value b, bool sx, int h, uint32_t& out) {
    const bool a_zero = is_zero_class(a), b_zero = is_zero_class(b);
    if constexpr (Op == op_add || Op == op_sub) {
        // The first operand takes precedence: if both are infinities or NaNs, the sign of a
        // decides. The comma expression stores the result and returns true.
        if (is_inf_or_nan(a)) return out = with_sign(largest, a.s), true;
        // Subtraction reverses the sign of b, so 1.0 minus +infinity gives 0xFF7FFFFF. Denormals
        // are not settled here; efp_binary turns them into zeros.
        if (is_inf_or_nan(b)) return out = with_sign(largest, (b.s != 0) != (Op == op_sub)), true;
        return false;
    } else if constexpr (Op == op_mul) {
        // Tested before infinity and NaN, so zero times infinity is a signed zero and not the
        // largest number.
        if (a_zero || b_zero || is_denormal(a) || is_denormal(b)) return out = with_sign(0, sx), true;
        if (is_inf_or_nan(a) || is_inf_or_nan(b)) return out = with_sign(largest, sx), true;
        return false;
    } else {
        uint32_t& f = reg(core, rw::spefscr);
        // Zero over zero is reported as invalid here, since efp_check_operand accepts zeros; the
        // result still comes from the zero-divisor branch below.
        if (a_zero && b_zero) {
            f |= spefscr_of_half(spefscr_finv, h) | spefscr_finvs;
            f &= ~spefscr_of_half(spefscr_fg | spefscr_fx, h);
        }
        // An infinite or NaN divisor wins over the dividend, so infinity over infinity gives a
        // signed zero.
        if (is_inf_or_nan(b)) return out = with_sign(0, sx), true;
        if (is_inf_or_nan(a) || is_denormal(b) || b_zero) {
            // Divide by zero is reported for a normal dividend only; 0/0 and infinity/0 reach the
            // same saturated result without FDBZ.
            if (b_zero && is_normal(a)) f |= spefscr_of_half(spefscr_fdbz, h) | spefscr_fdbzs;
            return out = with_sign(largest, sx), true;
        }
        return false;
    }
}

template <binary_op Op, bool Vector>
int efp_binary(sim_core& core, uint32_t insn) {
    const uint32_t ra = insn_ra(insn), rb = insn_rb(insn), rd = insn_rd(insn);
    // Must come before the operand checks, whose FINV bits it would otherwise erase.
    efp_clear_status(core);
    uint32_t av[2], bv[2], ak[2], bk[2];
    // Both operands are captured before anything is written, so rD may be the same register as rA
    // or rB.
    for (int h = 0; h < 2; ++h) {
        av[h] = spe_gpr_get_half(core, ra, h);
        bv[h] = spe_gpr_get_half(core, rb, h);
        ak[h] = spe_gpr_get_half_known(core, ra, h);
        bk[h] = spe_gpr_get_half_known(core, rb, h);
    }
    for (int h = first_half<Vector>; h < 2; ++h) {
        fp_value a = efp_unpack_single(av[h]), b = efp_unpack_single(bv[h]);
        // The return values are not needed: these calls only report, and special_result picks the
        // value.
        efp_check_operand(core, a, h);
        efp_check_operand(core, b, h);
        uint32_t special = 0;
        // The sign difference comes from the raw bits because unpacking loses the sign of a zero.
        if (special_result<Op>(core, a, b, ((av[h] ^ bv[h]) & sign_bit) != 0, h, special)) {
            set_half(core, rd, h, special, sim_known);
            continue;
        }
        fp_value r;
        unsigned st;
        if constexpr (Op == op_add || Op == op_sub) {
            // Already reported as invalid above, a denormal now counts as +0, so 1.0 plus a
            // denormal is 1.0.
            if (is_denormal(a)) a = zero_value();
            if (is_denormal(b)) b = zero_value();
            st = Op == op_add ? efp_add(r, a, b) : efp_subtract(r, b, a);
        } else if constexpr (Op == op_mul) {
            st = efp_multiply(r, a, b);
        } else {
            // A zero or denormal dividend (a denormal reads as zero) gives +0.
            if (is_zero_class(a) || is_denormal(a)) {
                set_half(core, rd, h, 0, ak[h] & bk[h]);
                continue;
            }
            st = efp_divide(r, b, a);
        }
        // The mask is 0x07, which catches both overflow codes (2 and 3) as well as underflow (4).
        // Such results bypass the packer, whose exponent field could not hold them.
        if (st & (efp_overflow_pos | efp_underflow)) {
            set_half(core, rd, h, efp_range_result(core, st, h), sim_known);
            continue;
        }
        // Guard and sticky come from the unrounded result, so the report does not depend on the
        // rounding mode.
        if (st & (efp_guard | efp_sticky)) efp_set_inexact(core, st, h);
        set_half(core, rd, h, efp_pack_single(r, frmc(core)), ak[h] & bk[h]);
    }
    return sim_executed;
}

// --- sign changes ------------------------------------------------------------------------

// Absolute value, negative absolute value and negation change the sign bit
// alone (of zeros too); an invalid operand is reported.
template <uint32_t Clear, uint32_t Set, uint32_t Flip, bool Vector>
int efp_sign(sim_core& core, uint32_t insn) {
    const uint32_t ra = insn_ra(insn), rd = insn_rd(insn);
    uint32_t av[2], ak[2];
    for (int h = 0; h < 2; ++h) {
        av[h] = spe_gpr_get_half(core, ra, h);
        ak[h] = spe_gpr_get_half_known(core, ra, h);
    }
    for (int h = first_half<Vector>; h < 2; ++h) {
        // Only a report: the sign operation below is applied to infinities, NaNs and denormals as
        // well. Other status bits from earlier instructions are kept.
        efp_check_operand(core, efp_unpack_single(av[h]), h);
        // Clear, then set, then flip, with one of the three nonzero per instruction. For
        // 0xBF800000 the absolute value and the negation both give 0x3F800000, while the negative
        // absolute value leaves it alone.
        set_half(core, rd, h, ((av[h] & ~Clear) | Set) ^ Flip, ak[h]);
    }
    return sim_executed;
}

// --- conversions from integers and fractions ---------------------------------------------------

enum convert_kind { cv_unsigned_int, cv_signed_int, cv_unsigned_frac, cv_signed_frac };

template <convert_kind K, bool Vector>
int efp_from_int(sim_core& core, uint32_t insn) {
    const uint32_t rb = insn_rb(insn), rd = insn_rd(insn);
    uint32_t bv[2], bk[2];
    for (int h = 0; h < 2; ++h) {
        bv[h] = spe_gpr_get_half(core, rb, h);
        bk[h] = spe_gpr_get_half_known(core, rb, h);
    }
    for (int h = first_half<Vector>; h < 2; ++h) {
        const bool is_signed = K == cv_signed_int || K == cv_signed_frac;
        const bool negative = is_signed && int32_t(bv[h]) < 0;
        // Unsigned negation also handles the most negative input: 0x80000000 maps to itself, which
        // is the right magnitude 2^31.
        const uint32_t magnitude = negative ? 0u - bv[h] : bv[h];
        // A fraction has its binary point above bit 31 (unsigned) or just below the sign bit
        // (signed), so 0x80000000 is 0.5 in the first form and -1.0 in the second.
        const int scale = K == cv_unsigned_frac ? -32 : K == cv_signed_frac ? -31 : 0;
        const fp_value v = from_wide(magnitude, scale, negative);
        // Taken from the unrounded mantissa. The integer 0x01000001 needs 25 bits: its last bit
        // becomes the guard, FINXS is set, and round to nearest packs the even neighbour
        // 0x4B800000.
        efp_conversion_status(core, v, h);
        set_half(core, rd, h, efp_pack_single(v, frmc(core)), bk[h]);
    }
    return sim_executed;
}

// --- conversions to integers and fractions -----------------------------------------------------

// x rounded to an integer of at most 33 bits by the mode (Truncate: toward
// zero), with the dropped guard and sticky bits; x is a normal number
// below 2^33.
uint64_t round_to_integer(fp_value x, uint32_t mode, bool& guard, bool& sticky) {
    // value = m * 2^e, m normalised: integer part m >> -e.
    const int shift = -x.e;
    uint64_t whole;
    if (shift >= 64) {
        // The magnitude is below 1. At shift 64 it lies in [0.5, 1), so bit 63 is the guard;
        // beyond that it is below 0.5 and counts as sticky alone. Hence 0.5 rounds to 0 and 0.75
        // to 1 in nearest mode.
        whole = 0;
        guard = shift == 64 ? (x.m >> 63) & 1 : false;
        sticky = shift == 64 ? (x.m & ~(1ull << 63)) != 0 : x.m != 0;
    } else if (shift <= 0) {
        whole = x.m << -shift;
        guard = sticky = false;
    } else {
        // For 2.5 the shift is 62: whole is 2, guard 1 and sticky 0, so the tie stays at the even
        // 2. For 3.5 whole is 3 and the tie goes up to 4.
        whole = x.m >> shift;
        guard = (x.m >> (shift - 1)) & 1;
        sticky = shift > 1 && (x.m & ((1ull << (shift - 1)) - 1)) != 0;
    }
    if (rounds_up(mode, x.s != 0, whole & 1, guard, sticky)) ++whole;
    return whole;
}

template <convert_kind K, bool Truncate, bool Vector>
int efp_to_int(sim_core& core, uint32_t insn) {
    const uint32_t rb = insn_rb(insn), rd = insn_rd(insn);
    efp_clear_status(core);
    uint32_t bv[2];
    for (int h = 0; h < 2; ++h) bv[h] = spe_gpr_get_half(core, rb, h);
    const bool is_signed = K == cv_signed_int || K == cv_signed_frac;
    const bool fraction = K == cv_unsigned_frac || K == cv_signed_frac;
    for (int h = first_half<Vector>; h < 2; ++h) {
        fp_value x = efp_unpack_single(bv[h]);
        float_normalize(x);
        efp_check_operand(core, x, h);
        const bool negative = x.s != 0;
        uint32_t result = 0;
        // In range: |x| below 2^32 (2^31 signed) for integers, below 1.0 for
        // fractions; the signed forms also take the most negative value.
        const int limit_exponent = fraction ? 0 : is_signed ? 31 : 32;  // |x| < 2^limit
        // These give 0 with no saturation. NaNs and denormals were reported by the check above,
        // whereas a negative number in an unsigned form is not reported as invalid.
        if (is_zero_class(x) || is_denormal(x) || x.p == fp_class_nan || (!is_signed && negative && is_normal(x))) {
            result = 0;
        } else {
            const bool infinite = x.p == fp_class_inf;
            const int magnitude_exp = x.e + 63;  // |x| in [2^k, 2^(k+1))
            // -2^31 as an integer and -1.0 as a signed fraction sit exactly on the limit yet fit
            // as 0x80000000, so they must not be reported as saturated.
            const bool most_negative = is_signed && negative && !infinite && magnitude_exp == limit_exponent &&
                                       x.m == (1ull << 63);
            // For example 4294967296.0 has magnitude_exp 32, which reaches the unsigned limit and
            // gives 0xFFFFFFFF with FINV. Negative infinity in an unsigned form gives 0, also with
            // FINV.
            if (infinite || (magnitude_exp >= limit_exponent && !most_negative)) {
                result = is_signed ? (negative ? 0x80000000u : 0x7FFFFFFFu) : (negative ? 0u : 0xFFFFFFFFu);
                uint32_t& f = reg(core, rw::spefscr);
                f |= spefscr_of_half(spefscr_finv, h) | spefscr_finvs;
                f &= ~spefscr_of_half(spefscr_fg | spefscr_fx, h);
            } else if (most_negative) {
                result = 0x80000000u;
            } else {
                fp_value scaled = x;
                // Moves the binary point so that a fraction becomes an integer: unsigned 0.5 times
                // 2^32 is 0x80000000. The range test above had to use the unscaled exponent.
                if (fraction) scaled.e = int16_t(scaled.e + (is_signed ? 31 : 32));
                bool guard = false, sticky = false;
                const uint64_t whole = round_to_integer(scaled, Truncate ? efp_round_zero : frmc(core), guard, sticky);
                if (guard || sticky) efp_set_inexact(core, (guard ? unsigned(efp_guard) : 0u) | (sticky ? unsigned(efp_sticky) : 0u), h);
                if (is_signed) {
                    // Rounding a value just below the limit can reach it.
                    const uint64_t cap = negative ? 0x80000000ull : 0x7FFFFFFFull;
                    // The magnitude was rounded, so negative values are negated last: -2.5 in
                    // nearest mode has whole 2 and gives 0xFFFFFFFE.
                    result = uint32_t(negative ? 0u - uint32_t(std::min(whole, cap)) : std::min(whole, cap));
                } else {
                    result = uint32_t(std::min<uint64_t>(whole, 0xFFFFFFFFull));
                }
            }
        }
        set_half(core, rd, h, result, sim_known);
    }
    return sim_executed;
}

// --- compares ------------------------------------------------------------------------------

enum compare_kind { cmp_gt, cmp_lt, cmp_eq };

template <compare_kind K, bool Test, bool Vector>
int efp_compare(sim_core& core, uint32_t insn) {
    const uint32_t ra = insn_ra(insn), rb = insn_rb(insn);
    // Half 0 stays false in the scalar forms, which never visit it.
    bool result[2] = {false, false};
    uint32_t k = sim_known;
    for (int h = first_half<Vector>; h < 2; ++h) {
        const uint32_t av = spe_gpr_get_half(core, ra, h), bv = spe_gpr_get_half(core, rb, h);
        k &= spe_gpr_get_half_known(core, ra, h) & spe_gpr_get_half_known(core, rb, h);
        // Zeros of either sign compare equal, so the sign bits are masked off and the pair is
        // decided without unpacking.
        if ((av & ~sign_bit) == 0 && (bv & ~sign_bit) == 0) {
            result[h] = K == cmp_eq;
            continue;
        }
        const fp_value a = efp_unpack_single(av), b = efp_unpack_single(bv);
        // The test forms skip the operand report and so leave SPEFSCR untouched.
        if (!Test) {
            efp_check_operand(core, a, h);
            efp_check_operand(core, b, h);
        }
        // Greater-than is less-than with the operands exchanged.
        result[h] = K == cmp_gt ? float_less(b, a) != 0 : K == cmp_lt ? float_less(a, b) != 0 : float_equal(a, b) != 0;
    }
    // A vector compare true in the upper half only gives 8 + 2 = 10; a scalar compare uses just
    // the bit of value 4.
    const uint32_t field = Vector ? spe_cr_field(result[0], result[1]) : (result[1] ? 4u : 0u);
    // The masks of the compared halves were combined into k, so an unknown bit in one operand
    // affects the whole field.
    set_cr_nibble(core, insn_crfd(insn), field, fully_known(k));
    return sim_executed;
}

// Fixes the primary opcode (top 6 bits) and the 11-bit XO (low bits), leaving the register fields
// free to vary.
constexpr uint32_t xo_mask = 0xFC0007FFu;
// Places primary opcode 4 above the XO, so evfsadd (0x280) is matched as 0x10000280.
constexpr sim_insn_desc rec(uint32_t xo, sim_exec_fn f, const char* name, uint16_t flags = 0) {
    return {(4u << 26) | xo, xo_mask, f, flags, name};
}

// Each scalar XO is its vector counterpart plus 0x40, with the same handler and Vector false.
// Records that write a CR field must carry sif_sets_cr. The truncating conversions exist for
// integers only.
constexpr sim_insn_desc spe_fp_records[] = {
    rec(0x280, efp_binary<op_add, true>, "evfsadd"),
    rec(0x281, efp_binary<op_sub, true>, "evfssub"),
    rec(0x284, efp_sign<sign_bit, 0, 0, true>, "evfsabs"),
    rec(0x285, efp_sign<0, sign_bit, 0, true>, "evfsnabs"),
    rec(0x286, efp_sign<0, 0, sign_bit, true>, "evfsneg"),
    rec(0x288, efp_binary<op_mul, true>, "evfsmul"),
    rec(0x289, efp_binary<op_div, true>, "evfsdiv"),
    rec(0x28C, efp_compare<cmp_gt, false, true>, "evfscmpgt", sif_sets_cr),
    rec(0x28D, efp_compare<cmp_lt, false, true>, "evfscmplt", sif_sets_cr),
    rec(0x28E, efp_compare<cmp_eq, false, true>, "evfscmpeq", sif_sets_cr),
    rec(0x290, efp_from_int<cv_unsigned_int, true>, "evfscfui"),
    rec(0x291, efp_from_int<cv_signed_int, true>, "evfscfsi"),
    rec(0x292, efp_from_int<cv_unsigned_frac, true>, "evfscfuf"),
    rec(0x293, efp_from_int<cv_signed_frac, true>, "evfscfsf"),
    rec(0x294, efp_to_int<cv_unsigned_int, false, true>, "evfsctui"),
    rec(0x295, efp_to_int<cv_signed_int, false, true>, "evfsctsi"),
    rec(0x296, efp_to_int<cv_unsigned_frac, false, true>, "evfsctuf"),
    rec(0x297, efp_to_int<cv_signed_frac, false, true>, "evfsctsf"),
    rec(0x298, efp_to_int<cv_unsigned_int, true, true>, "evfsctuiz"),
    rec(0x29A, efp_to_int<cv_signed_int, true, true>, "evfsctsiz"),
    rec(0x29C, efp_compare<cmp_gt, true, true>, "evfststgt", sif_sets_cr),
    rec(0x29D, efp_compare<cmp_lt, true, true>, "evfststlt", sif_sets_cr),
    rec(0x29E, efp_compare<cmp_eq, true, true>, "evfststeq", sif_sets_cr),

    rec(0x2C0, efp_binary<op_add, false>, "efsadd"),
    rec(0x2C1, efp_binary<op_sub, false>, "efssub"),
    rec(0x2C4, efp_sign<sign_bit, 0, 0, false>, "efsabs"),
    rec(0x2C5, efp_sign<0, sign_bit, 0, false>, "efsnabs"),
    rec(0x2C6, efp_sign<0, 0, sign_bit, false>, "efsneg"),
    rec(0x2C8, efp_binary<op_mul, false>, "efsmul"),
    rec(0x2C9, efp_binary<op_div, false>, "efsdiv"),
    rec(0x2CC, efp_compare<cmp_gt, false, false>, "efscmpgt", sif_sets_cr),
    rec(0x2CD, efp_compare<cmp_lt, false, false>, "efscmplt", sif_sets_cr),
    rec(0x2CE, efp_compare<cmp_eq, false, false>, "efscmpeq", sif_sets_cr),
    rec(0x2D0, efp_from_int<cv_unsigned_int, false>, "efscfui"),
    rec(0x2D1, efp_from_int<cv_signed_int, false>, "efscfsi"),
    rec(0x2D2, efp_from_int<cv_unsigned_frac, false>, "efscfuf"),
    rec(0x2D3, efp_from_int<cv_signed_frac, false>, "efscfsf"),
    rec(0x2D4, efp_to_int<cv_unsigned_int, false, false>, "efsctui"),
    rec(0x2D5, efp_to_int<cv_signed_int, false, false>, "efsctsi"),
    rec(0x2D6, efp_to_int<cv_unsigned_frac, false, false>, "efsctuf"),
    rec(0x2D7, efp_to_int<cv_signed_frac, false, false>, "efsctsf"),
    rec(0x2D8, efp_to_int<cv_unsigned_int, true, false>, "efsctuiz"),
    rec(0x2DA, efp_to_int<cv_signed_int, true, false>, "efsctsiz"),
    rec(0x2DC, efp_compare<cmp_gt, true, false>, "efststgt", sif_sets_cr),
    rec(0x2DD, efp_compare<cmp_lt, true, false>, "efststlt", sif_sets_cr),
    rec(0x2DE, efp_compare<cmp_eq, true, false>, "efststeq", sif_sets_cr),
};

}  // namespace

// The table has static storage, so it stays valid for the whole run of the program.
sim_insn_list spe_fp_insns() { return spe_fp_records; }

}  // namespace ksx
