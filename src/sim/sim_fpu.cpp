// Floating-point instructions of opcodes 63 and 59.
#include "sim/sim_fpu.h"

#include <bit>
#include <cmath>

#include "sim/sim_core.h"

#include "base/ieee_formats.h"
#include "sim/sim_dispatch.h"
#include "sim/sim_integer.h"
#include "sim/sim_loadstore.h"
#include "sim/sim_step.h"

namespace ksx {

namespace {

// --- registers ------------------------------------------------------------------

uint64_t fpr_bits(sim_core& core, uint32_t n) {
    const int w = rw::fpr_high(n);
    return (uint64_t(reg(core, w)) << 32) | reg(core, w + 1);
}

bool fpr_known(sim_core& core, uint32_t n) {
    const int w = rw::fpr_high(n);
    return fully_known(known(core, w)) && fully_known(known(core, w + 1));
}

fp_value fpr(sim_core& core, uint32_t n) { return float_from_ieee_double_bits(fpr_bits(core, n)); }

void set_fpr(sim_core& core, uint32_t n, uint64_t bits, bool value_known) {
    const int w = rw::fpr_high(n);
    set_reg(core, w, uint32_t(bits >> 32), all_or_nothing(value_known));
    set_reg(core, w + 1, uint32_t(bits), all_or_nothing(value_known));
}

float_rounding rounding(sim_core& core) { return float_rounding(reg(core, rw::fpscr) & fpscr_rn); }

// The value rounded to double, or to single and widened back (exactly, so
// that single denormals survive).
uint64_t result_bits(sim_core& core, fp_value v, bool single) {
    if (single) return sim_single_to_double_bits(float_to_ieee_single_bits(v, rounding(core)));
    return float_to_ieee_double_bits(v, rounding(core));
}

// The value of a double for its class: as read, except that a denormal
// (which reads as zero) keeps the class of a number of its sign.
fp_value class_value(uint64_t bits) {
    const bool denormal = ((bits >> 52) & 0x7FF) == 0 && (bits & 0xFFFFFFFFFFFFFull) != 0;
    if (denormal) return fp_value{uint64_t(1) << 63, -1200, uint8_t(bits >> 63), float_digits_double};
    return float_from_ieee_double_bits(bits);
}

// Writes the result, and its class into FPSCR[FPCC] (and CR1). The class
// is that of the value written, so the rounding (to infinity, to zero)
// shows in it.
void write_result(sim_core& core, uint32_t i, fp_value v, bool single, bool value_known) {
    const uint64_t bits = result_bits(core, v, single);
    set_fpr(core, insn_rd(i), bits, value_known);
    sim_fp_result_flags(core, class_value(bits), i, value_known);
}

uint32_t frc(uint32_t i) { return (i >> 6) & 31; }

// --- A-form arithmetic ---------------------------------------------------------------

// 1 / s of a normal s, exact to the last bit: the 64-bit quotient of
// 2^127 by the mantissa with its lowest bit set when a remainder is left, so
// the rounding of the result is the correctly rounded one in every mode.
fp_value reciprocal_exact(fp_value s) {
    using u128 = unsigned __int128;
    const u128 n = u128(1) << 127;
    const u128 q = n / s.m;
    const bool inexact = n % s.m != 0;
    // 1/s = q * 2^(-127 - e); q is 2^64 exactly for a power of two.
    if (q >> 64) return fp_value{uint64_t(1) << 63, int16_t(-127 - int(s.e) + 1), s.s, s.p};
    return fp_value{uint64_t(q) | (inexact ? 1u : 0u), int16_t(-127 - int(s.e)), s.s, s.p};
}

// frsqrte: the square root rounded to double in the current mode, then its
// reciprocal rounded once more (by the result's write), as the reference
// CPU computes the "estimate".
fp_value reciprocal_square_root(sim_core& core, fp_value x) {
    const fp_value s = float_from_ieee_double_bits(float_to_ieee_double_bits(fp_sqrt(x), rounding(core)));
    if (s.p < 0 || s.m == 0) return fp_div(s, fp_one);  // zero, infinity, NaN
    return reciprocal_exact(s);
}

enum class fp_op : uint8_t { div, sub, add, sqrt, mul, rsqrt, msub, madd, nmsub, nmadd, res };

// --- the host's arithmetic for the common case ---------------------------------------
//
// In round-to-nearest, with operands that are normal doubles and a result
// that is a normal double (or single), the host's IEEE arithmetic gives
// the exact result rounded once, which is what the operations on fp_value
// give: those words take it. Everything else (zeros, denormals,
// infinities, NaNs, the other rounding modes, a single result that the
// rounding to double may have moved) takes the general path.

inline bool host_fp(const sim_core& core) { return !core.engine.fp_software_only; }

inline bool normal_bits(uint64_t b) {
    const uint32_t e = uint32_t(b >> 52) & 0x7FF;
    return e != 0 && e != 0x7FF;
}
// A normal double or a zero (an operand whose result is still checked).
inline bool normal_or_zero_bits(uint64_t b) { return normal_bits(b) || (b << 1) == 0; }
inline double as_double(uint64_t b) { return std::bit_cast<double>(b); }

// The host result r (rounded to double) rounded to single: false where
// that second rounding may differ from rounding the exact value once (r on
// the midpoint of two singles) or the single is not normal.
inline bool host_single(double r, uint64_t& bits) {
    const uint64_t rb = std::bit_cast<uint64_t>(r);
    if ((rb & 0x1FFFFFFFu) == 0x10000000u) return false;
    const float f = float(r);
    const uint32_t e = (std::bit_cast<uint32_t>(f) >> 23) & 0xFF;
    if (e == 0 || e == 0xFF) return false;
    bits = std::bit_cast<uint64_t>(double(f));
    return true;
}

// The class field of a normal value of the sign, as sim_fp_class_field
// gives it.
constexpr uint32_t normal_class_field(bool negative) { return sim_fp_normal_field(negative); }
static_assert(sim_fp_normal_field(true) == cr_field_table[1] && sim_fp_normal_field(false) == cr_field_table[2]);

// FPSCR[FPCC] (flags) and, with Rc, CR1 from a normal result's sign.
void normal_flags(sim_core& core, uint32_t i, uint64_t bits, bool k, bool flags) {
    const uint32_t field = normal_class_field((bits >> 63) != 0);
    if (flags) set_reg_bits(core, rw::fpscr, fpscr_fpcc, field >> 16, k);
    if (insn_rc(i)) set_cr_nibble(core, 1, field >> 28, k);
}

template <fp_op Op, bool Single>
bool host_arith(sim_core& core, uint32_t i) {
    if (Op == fp_op::sqrt || Op == fp_op::rsqrt || Op == fp_op::res) return false;
    if (!host_fp(core) || rounding(core) != float_round_nearest) return false;
    const uint32_t a = insn_ra(i), b = insn_rb(i), c = frc(i);
    const bool uses_b = Op != fp_op::mul, uses_c = Op == fp_op::mul || Op >= fp_op::msub;
    const uint64_t A = fpr_bits(core, a), B = uses_b ? fpr_bits(core, b) : 0, C = uses_c ? fpr_bits(core, c) : 0;
    if (!normal_or_zero_bits(A) || (uses_b && !normal_or_zero_bits(B)) || (uses_c && !normal_or_zero_bits(C)))
        return false;
    const double x = as_double(A), y = as_double(B), z = as_double(C);
    double r;
    switch (Op) {
    case fp_op::div: r = x / y; break;
    case fp_op::sub: r = x - y; break;
    case fp_op::add: r = x + y; break;
    case fp_op::mul: r = x * z; break;
    case fp_op::madd: r = std::fma(x, z, y); break;
    case fp_op::msub: r = std::fma(x, z, -y); break;
    case fp_op::nmadd: r = -std::fma(x, z, y); break;
    case fp_op::nmsub: r = -std::fma(x, z, -y); break;
    default: return false;
    }
    uint64_t bits = std::bit_cast<uint64_t>(r);
    if (Single) {
        if (!host_single(r, bits)) return false;
    } else if (!normal_bits(bits)) {
        return false;
    }
    const bool k = fpr_known(core, a) && (!uses_b || fpr_known(core, b)) && (!uses_c || fpr_known(core, c));
    set_fpr(core, insn_rd(i), bits, k);
    normal_flags(core, i, bits, k, true);
    return true;
}

// Operand order of the core's operations: fp_sub(x, y) = y - x and
// fp_div(x, y) = y / x.
template <fp_op Op, bool Single>
int fp_arith(sim_core& core, uint32_t i) {
    if (host_arith<Op, Single>(core, i)) return sim_executed;
    const uint32_t a = insn_ra(i), b = insn_rb(i), c = frc(i);
    fp_value r;
    bool k;
    switch (Op) {
    case fp_op::div: r = fp_div(fpr(core, b), fpr(core, a)); k = fpr_known(core, a) && fpr_known(core, b); break;
    case fp_op::sub: r = fp_sub(fpr(core, b), fpr(core, a)); k = fpr_known(core, a) && fpr_known(core, b); break;
    case fp_op::add: r = fp_add(fpr(core, a), fpr(core, b)); k = fpr_known(core, a) && fpr_known(core, b); break;
    case fp_op::sqrt: r = fp_sqrt(fpr(core, b)); k = fpr_known(core, b); break;
    case fp_op::mul: r = fp_mul(fpr(core, a), fpr(core, c)); k = fpr_known(core, a) && fpr_known(core, c); break;
    case fp_op::rsqrt: r = reciprocal_square_root(core, fpr(core, b)); k = fpr_known(core, b); break;
    case fp_op::res: r = fp_div(fpr(core, b), fp_one); k = fpr_known(core, b); break;
    default: {
        // The fused forms: the product and the sum both in fp_value.
        const fp_value product = fp_mul(fpr(core, a), fpr(core, c));
        const bool madd = Op == fp_op::madd || Op == fp_op::nmadd;
        r = madd ? fp_add(product, fpr(core, b)) : fp_sub(fpr(core, b), product);
        if (Op == fp_op::nmadd || Op == fp_op::nmsub) r = fp_negate(r);
        k = fpr_known(core, a) && fpr_known(core, b) && fpr_known(core, c);
        break;
    }
    }
    write_result(core, i, r, Single, k);
    return sim_executed;
}

// frsp: rounded to single by FPSCR[RN] and widened back.
int frsp(sim_core& core, uint32_t i) {
    const uint32_t b = insn_rb(i);
    if (host_fp(core) && rounding(core) == float_round_nearest && normal_bits(fpr_bits(core, b))) {
        uint64_t bits = 0;
        if (host_single(as_double(fpr_bits(core, b)), bits)) {
            set_fpr(core, insn_rd(i), bits, fpr_known(core, b));
            normal_flags(core, i, bits, fpr_known(core, b), true);
            return sim_executed;
        }
    }
    write_result(core, i, fpr(core, b), true, fpr_known(core, b));
    return sim_executed;
}

// fctiw (FPSCR[RN]) and fctiwz (toward zero): the integer in the low word,
// 0 in the high word; the flags come from frB.
template <bool TowardZero>
int fctiw(sim_core& core, uint32_t i) {
    const uint32_t b = insn_rb(i);
    const uint64_t bits = fpr_bits(core, b);
    if (host_fp(core) && normal_bits(bits) && (TowardZero || rounding(core) == float_round_nearest) &&
        std::fabs(as_double(bits)) < 2147483647.0) {
        const double x = as_double(bits);
        const int32_t n = int32_t(TowardZero ? std::trunc(x) : std::nearbyint(x));
        set_fpr(core, insn_rd(i), uint32_t(n), fpr_known(core, b));
        normal_flags(core, i, bits, fpr_known(core, b), true);
        return sim_executed;
    }
    const fp_value v = fpr(core, b);
    const int32_t n = sim_fp_to_i32(v, TowardZero ? float_round_zero : rounding(core));
    set_fpr(core, insn_rd(i), uint32_t(n), fpr_known(core, b));
    sim_fp_result_flags(core, v, i, fpr_known(core, b));
    return sim_executed;
}

// fsel: frC when frA's sign is clear, else frB.
int fsel(sim_core& core, uint32_t i) {
    const uint32_t a = insn_ra(i);
    const uint32_t chosen = (fpr_bits(core, a) >> 63) == 0 ? frc(i) : insn_rb(i);
    write_result(core, i, fpr(core, chosen), false, fpr_known(core, a) && fpr_known(core, chosen));
    return sim_executed;
}

// --- X-forms ---------------------------------------------------------------------------

// fcmpu, fcmpo: FPSCR[FPCC] and CR field crfD.
int fcmp(sim_core& core, uint32_t i) {
    const uint64_t x = fpr_bits(core, insn_ra(i)), y = fpr_bits(core, insn_rb(i));
    int result;
    if (host_fp(core) && normal_bits(x) && normal_bits(y)) {
        result = as_double(x) < as_double(y) ? 1 : as_double(x) > as_double(y) ? 2 : 4;
    } else {
        const fp_value a = fpr(core, insn_ra(i)), b = fpr(core, insn_rb(i));
        if (a.p == fp_class_nan || b.p == fp_class_nan || a.p == fp_class_snan || b.p == fp_class_snan)
            result = 8;
        else if (float_less(a, b))
            result = 1;
        else if (float_less(b, a))
            result = 2;
        else
            result = 4;
    }
    const uint32_t field = cr_field_table[uint32_t(result)];
    const bool k = fpr_known(core, insn_ra(i)) && fpr_known(core, insn_rb(i));
    set_reg_bits(core, rw::fpscr, fpscr_fpcc, field >> 16, k);
    set_cr_nibble(core, insn_crfd(i), field >> 28, k);
    return sim_executed;
}

// mtfsb1, mtfsb0: FPSCR bit crbD (bit 0 the most significant).
template <bool Set>
int mtfsb(sim_core& core, uint32_t i) {
    set_reg_bits(core, rw::fpscr, cr_bit(insn_rd(i)), Set ? 0xFFFFFFFFu : 0, true);
    return sim_executed;
}

// mcrfs: CR field crfD = FPSCR field crfS; FPSCR unchanged.
int mcrfs(sim_core& core, uint32_t i) {
    const uint32_t s = insn_crfs(i);
    set_cr_nibble(core, insn_crfd(i), field_nibble(reg(core, rw::fpscr), s),
                  field_nibble(known(core, rw::fpscr), s) == 0xF);
    return sim_executed;
}

// mtfsfi: FPSCR field crfD = IMM.
int mtfsfi(sim_core& core, uint32_t i) {
    const uint32_t n = insn_crfd(i);
    set_reg_bits(core, rw::fpscr, cr_field(n), nibble_at_field((i >> 12) & 0xF, n), true);
    return sim_executed;
}

// mtfsf: the fields FM selects (its most significant bit field 0) take
// frB's low word's.
int mtfsf(sim_core& core, uint32_t i) {
    const uint32_t b = insn_rb(i);
    const uint32_t fm = (i >> 17) & 0xFF;
    uint32_t fields = 0;
    for (uint32_t n = 0; n < 8; ++n)
        if (fm & (0x80u >> n)) fields |= cr_field(n);
    set_reg_bits(core, rw::fpscr, fields, uint32_t(fpr_bits(core, b)), fpr_known(core, b));
    sim_fp_cr1(core, fpr(core, b), i, fpr_known(core, b));
    return sim_executed;
}

// fneg, fmr, fnabs, fabs: through fp_value; CR1 from the result.
fp_value fp_same(fp_value v);

template <fp_value (*Op)(fp_value)>
int fp_move(sim_core& core, uint32_t i) {
    const uint32_t b = insn_rb(i);
    const uint64_t from = fpr_bits(core, b);
    if (host_fp(core) && normal_bits(from)) {
        constexpr uint64_t sign = uint64_t(1) << 63;
        const uint64_t bits = Op == fp_negate ? from ^ sign
                              : Op == fp_abs  ? from & ~sign
                              : Op == fp_same ? from
                                              : from | sign;
        set_fpr(core, insn_rd(i), bits, fpr_known(core, b));
        normal_flags(core, i, bits, fpr_known(core, b), false);
        return sim_executed;
    }
    const fp_value r = Op(fpr(core, b));
    const uint64_t bits = float_to_ieee_double_bits(r, rounding(core));
    set_fpr(core, insn_rd(i), bits, fpr_known(core, b));
    sim_fp_cr1(core, class_value(bits), i, fpr_known(core, b));
    return sim_executed;
}
fp_value fp_same(fp_value v) { return v; }

// mffs: frD = 0x00000000 followed by FPSCR.
int mffs(sim_core& core, uint32_t i) {
    const bool k = fully_known(known(core, rw::fpscr));
    set_fpr(core, insn_rd(i), reg(core, rw::fpscr), k);
    sim_fp_cr1(core, fpr(core, insn_rd(i)), i, k);
    return sim_executed;
}

// --- the list ------------------------------------------------------------------------------

constexpr uint32_t a_form(uint32_t op, uint32_t xo) { return (op << 26) | (xo << 1); }
constexpr uint32_t a_mask = 0xFC00003Eu;  // bits 26-30 alone select an A-form
constexpr uint32_t x_form(uint32_t xo) { return (63u << 26) | (xo << 1); }
constexpr uint32_t x_mask = 0xFC0007FEu;

constexpr sim_insn_desc fpu_insns[] = {
    // match          mask     exec                                  flags        name
    {a_form(63, 12), a_mask, frsp, sif_record, "frsp"},
    {a_form(63, 14), a_mask, fctiw<false>, sif_record, "fctiw"},
    {a_form(63, 15), a_mask, fctiw<true>, sif_record, "fctiwz"},
    {a_form(63, 18), a_mask, fp_arith<fp_op::div, false>, sif_record, "fdiv"},
    {a_form(63, 20), a_mask, fp_arith<fp_op::sub, false>, sif_record, "fsub"},
    {a_form(63, 21), a_mask, fp_arith<fp_op::add, false>, sif_record, "fadd"},
    {a_form(63, 22), a_mask, fp_arith<fp_op::sqrt, false>, sif_record, "fsqrt"},
    {a_form(63, 23), a_mask, fsel, sif_record, "fsel"},
    {a_form(63, 25), a_mask, fp_arith<fp_op::mul, false>, sif_record, "fmul"},
    {a_form(63, 26), a_mask, fp_arith<fp_op::rsqrt, false>, sif_record, "frsqrte"},
    {a_form(63, 28), a_mask, fp_arith<fp_op::msub, false>, sif_record, "fmsub"},
    {a_form(63, 29), a_mask, fp_arith<fp_op::madd, false>, sif_record, "fmadd"},
    {a_form(63, 30), a_mask, fp_arith<fp_op::nmsub, false>, sif_record, "fnmsub"},
    {a_form(63, 31), a_mask, fp_arith<fp_op::nmadd, false>, sif_record, "fnmadd"},
    {x_form(0), x_mask, fcmp, sif_sets_cr, "fcmpu"},
    {x_form(32), x_mask, fcmp, sif_sets_cr, "fcmpo"},
    {x_form(38), x_mask, mtfsb<true>, sif_record, "mtfsb1"},
    {x_form(70), x_mask, mtfsb<false>, sif_record, "mtfsb0"},
    {x_form(64), x_mask, mcrfs, sif_sets_cr, "mcrfs"},
    {x_form(134), x_mask, mtfsfi, sif_record, "mtfsfi"},
    {x_form(711), x_mask, mtfsf, sif_record, "mtfsf"},
    {x_form(40), x_mask, fp_move<fp_negate>, sif_record, "fneg"},
    {x_form(72), x_mask, fp_move<fp_same>, sif_record, "fmr"},
    {x_form(136), x_mask, fp_move<fp_neg_abs>, sif_record, "fnabs"},
    {x_form(264), x_mask, fp_move<fp_abs>, sif_record, "fabs"},
    {x_form(583), x_mask, mffs, sif_record, "mffs"},
    {a_form(59, 18), a_mask, fp_arith<fp_op::div, true>, sif_record, "fdivs"},
    {a_form(59, 20), a_mask, fp_arith<fp_op::sub, true>, sif_record, "fsubs"},
    {a_form(59, 21), a_mask, fp_arith<fp_op::add, true>, sif_record, "fadds"},
    {a_form(59, 22), a_mask, fp_arith<fp_op::sqrt, true>, sif_record, "fsqrts"},
    {a_form(59, 24), a_mask, fp_arith<fp_op::res, true>, sif_record, "fres"},
    {a_form(59, 25), a_mask, fp_arith<fp_op::mul, true>, sif_record, "fmuls"},
    {a_form(59, 28), a_mask, fp_arith<fp_op::msub, true>, sif_record, "fmsubs"},
    {a_form(59, 29), a_mask, fp_arith<fp_op::madd, true>, sif_record, "fmadds"},
    {a_form(59, 30), a_mask, fp_arith<fp_op::nmsub, true>, sif_record, "fnmsubs"},
    {a_form(59, 31), a_mask, fp_arith<fp_op::nmadd, true>, sif_record, "fnmadds"},
};

}  // namespace

uint32_t sim_fp_class_field(fp_value v) {
    float_normalize(v);
    if (v.p == fp_class_nan || v.p == fp_class_snan) return cr_field_table[8];
    uint32_t n;
    if (float_is_negative(v))
        n = 1;
    else if (v.p == fp_class_zero)
        n = 4;
    else
        n = 2;
    if (v.p == fp_class_inf) n += 8;
    return cr_field_table[n];
}

void sim_fp_result_flags(sim_core& core, fp_value v, uint32_t insn, bool value_known) {
    set_reg_bits(core, rw::fpscr, fpscr_fpcc, sim_fp_class_field(v) >> 16, value_known);
    sim_fp_cr1(core, v, insn, value_known);
}

void sim_fp_cr1(sim_core& core, fp_value v, uint32_t insn, bool value_known) {
    if (!insn_rc(insn)) return;
    set_cr_nibble(core, 1, sim_fp_class_field(v) >> 28, value_known);
}

int32_t sim_fp_to_i32(fp_value v, uint8_t mode) {
    float_normalize(v);
    if (v.p == fp_class_inf) return v.s ? INT32_MIN : INT32_MAX;
    if (v.p < 0) return 0;  // zero and NaN
    const bool negative = v.s != 0;
    // A magnitude of 2^32 or more saturates whatever the rounding.
    if (v.e > -32) return negative ? INT32_MIN : INT32_MAX;
    const int shift = -v.e;  // 32 or more
    uint64_t magnitude = shift >= 64 ? 0 : v.m >> shift;
    const uint64_t rest = shift >= 64 ? v.m : v.m & ((uint64_t(1) << shift) - 1);
    const uint64_t half = shift > 64 ? 0 : uint64_t(1) << (shift - 1);  // the weight of 0.5 in rest
    bool up = false;
    switch (mode & 3) {
    case float_round_nearest:
        up = shift <= 64 && (rest > half || (rest == half && (magnitude & 1)));
        break;
    case float_round_zero:
        break;
    case float_round_up:
        up = rest != 0 && !negative;
        break;
    case float_round_down:
        up = rest != 0 && negative;
        break;
    }
    magnitude += up ? 1 : 0;
    if (negative) return magnitude >= 0x80000000u ? INT32_MIN : int32_t(0u - uint32_t(magnitude));
    return magnitude > 0x7FFFFFFFu ? INT32_MAX : int32_t(magnitude);
}

int sim_fp63(sim_core& core, uint32_t insn) { return core.tables.ext_exec[3][insn_xo(insn)](core, insn); }
int sim_fp59(sim_core& core, uint32_t insn) { return core.tables.ext_exec[2][insn_xo(insn)](core, insn); }

sim_insn_list sim_fpu_insns() { return fpu_insns; }

void sim_fp_host_arithmetic(sim_core& core, bool on) { core.engine.fp_software_only = !on; }

}  // namespace ksx
