// Floating-point instructions of the vector unit, in exact integer
// arithmetic with one rounding to single precision.
#include "sim/sim_altivec_fp.h"

#include <algorithm>
#include <bit>

#include "base/softfloat.h"
#include "sim/sim_altivec.h"
#include "sim/sim_core.h"

namespace ksx {

namespace {

using u128 = unsigned __int128;

constexpr uint32_t sign_bit = 0x80000000u;
constexpr uint32_t quiet_bit = 0x00400000u;
constexpr uint32_t plus_inf = 0x7F800000u;

// --- unpacked singles ----------------------------------------------------------------

enum class fclass : uint8_t { zero, number, inf, nan };

// A single as sign, class and, for a number, m x 2^e (m below 2^24).
struct single {
    fclass c;
    bool neg;
    int32_t e;
    uint32_t m;
};

bool is_nan_bits(uint32_t b) { return (b & 0x7F800000u) == plus_inf && (b & 0x007FFFFFu) != 0; }
uint32_t quiet(uint32_t b) { return b | quiet_bit; }
uint32_t signed_zero(bool neg) { return neg ? sign_bit : 0; }
uint32_t signed_inf(bool neg) { return plus_inf | signed_zero(neg); }

single altivec_unpack_single(uint32_t b, bool nj) {
    const bool neg = (b & sign_bit) != 0;
    const uint32_t exp = (b >> 23) & 0xFF, frac = b & 0x7FFFFF;
    if (exp == 255) return {frac ? fclass::nan : fclass::inf, neg, 0, 0};
    if (exp == 0) {
        if (frac == 0 || nj) return {fclass::zero, neg, 0, 0};
        return {fclass::number, neg, -149, frac};
    }
    return {fclass::number, neg, int32_t(exp) - 150, frac | 0x800000};
}

int bit_length(u128 v) {
    const uint64_t hi = uint64_t(v >> 64);
    return hi ? 128 - std::countl_zero(hi) : 64 - std::countl_zero(uint64_t(v));
}

// v / 2^s rounded to nearest, ties to even (s >= 1).
u128 shift_round(u128 v, int s) {
    if (s >= 128) return 0;  // v is below 2^127: less than a half
    const u128 q = v >> s;
    const u128 rem = v & ((u128(1) << s) - 1);
    const u128 half = u128(1) << (s - 1);
    return rem > half || (rem == half && (q & 1)) ? q + 1 : q;
}

// v / 2^s with the bits shifted out kept as a sticky lowest bit (s >= 0).
u128 shift_sticky(u128 v, int s) {
    if (s == 0) return v;
    if (s >= 127) return v != 0 ? 1 : 0;
    return (v >> s) | ((v & ((u128(1) << s) - 1)) != 0 ? 1 : 0);
}

// The single nearest to mag x 2^e (mag below 2^127, not 0; its lowest bit
// may be a sticky bit standing for more below it). Beyond the range:
// infinity. Below the normal range: a denormal, or with nj a zero of the
// sign (decided on the exact value, before rounding).
uint32_t altivec_pack_single(bool neg, u128 mag, int32_t e, bool nj) {
    const int n = bit_length(mag);
    int32_t top = e + n - 1;  // mag x 2^e lies in [2^top, 2^(top+1))
    const uint32_t sign = signed_zero(neg);
    if (top + 127 >= 1) {
        u128 m = n > 24 ? shift_round(mag, n - 24) : mag << (24 - n);
        if (m >> 24) {
            m >>= 1;
            ++top;
        }
        if (top + 127 >= 255) return sign | plus_inf;
        return sign | (uint32_t(top + 127) << 23) | (uint32_t(m) & 0x7FFFFF);
    }
    if (nj) return sign;
    // Units of 2^-149; a result that rounds up to 2^-126 is the smallest
    // normal, which the same bits encode.
    const int s = -149 - e;
    const u128 m = s > 0 ? shift_round(mag, s) : mag << -s;
    return sign | uint32_t(m);
}

// x + y for numbers or zeros (neither NaN nor infinite), each m x 2^e with
// m below 2^50.
uint32_t exact_sum(bool neg_x, u128 mx, int32_t ex, bool neg_y, u128 my, int32_t ey, bool nj) {
    if (mx == 0 && my == 0) return signed_zero(neg_x && neg_y);
    if (mx == 0) return altivec_pack_single(neg_y, my, ey, nj);
    if (my == 0) return altivec_pack_single(neg_x, mx, ex, nj);
    // Both aligned below 2^125 at the exponent e; the smaller one may lose
    // bits into a sticky bit, far below the result's rounding position.
    const int32_t top = std::max(ex + bit_length(mx), ey + bit_length(my));
    const int32_t e = top - 125;
    auto align = [e](u128 m, int32_t em) { return em >= e ? m << (em - e) : shift_sticky(m, e - em); };
    const u128 ax = align(mx, ex), ay = align(my, ey);
    if (neg_x == neg_y) return altivec_pack_single(neg_x, ax + ay, e, nj);
    if (ax == ay) return 0;  // an exact zero is +0 when rounding to nearest
    return ax > ay ? altivec_pack_single(neg_x, ax - ay, e, nj) : altivec_pack_single(neg_y, ay - ax, e, nj);
}

uint32_t add_parts(const single& x, const single& y, bool nj) {
    if (x.c == fclass::inf || y.c == fclass::inf) {
        if (x.c == fclass::inf && y.c == fclass::inf && x.neg != y.neg) return altivec_default_nan;
        return signed_inf(x.c == fclass::inf ? x.neg : y.neg);
    }
    return exact_sum(x.neg, x.m, x.e, y.neg, y.m, y.e, nj);
}

// a x c + b, negated at the end when negate (NaN results are not negated).
uint32_t fused(uint32_t a, uint32_t b, uint32_t c, bool nj, bool subtract_b, bool negate) {
    for (uint32_t v : {a, b, c})
        if (is_nan_bits(v)) return quiet(v);
    const single x = altivec_unpack_single(a, nj), z = altivec_unpack_single(c, nj);
    single y = altivec_unpack_single(b, nj);
    if (subtract_b) y.neg = !y.neg;
    const bool neg_p = x.neg != z.neg;
    uint32_t r;
    if (x.c == fclass::inf || z.c == fclass::inf) {
        if (x.c == fclass::zero || z.c == fclass::zero) return altivec_default_nan;
        if (y.c == fclass::inf && y.neg != neg_p) return altivec_default_nan;
        r = signed_inf(neg_p);
    } else if (y.c == fclass::inf) {
        r = signed_inf(y.neg);
    } else {
        r = exact_sum(neg_p, u128(x.m) * z.m, x.e + z.e, y.neg, y.m, y.e, nj);
    }
    return negate ? r ^ sign_bit : r;
}

uint32_t nj_of(sim_core& core) { return (reg(core, rw::vscr) & vscr_nj) != 0; }

// --- element-wise drivers ----------------------------------------------------------------

// vD = f(vA, vB) element by element.
template <uint32_t (*F)(uint32_t, uint32_t, bool)>
int binary(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    const bool nj = nj_of(core);
    sim_vector d;
    for (int w = 0; w < 4; ++w) {
        d.w[w] = F(a.w[w], b.w[w], nj);
        d.k[w] = a.k[w] & b.k[w];
    }
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

// vD = f(vA, vB, vC) element by element.
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t, bool)>
int ternary(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i)), c = sim_vr(core, insn_mb(i));
    const bool nj = nj_of(core);
    sim_vector d;
    for (int w = 0; w < 4; ++w) {
        d.w[w] = F(a.w[w], b.w[w], c.w[w], nj);
        d.k[w] = a.k[w] & b.k[w] & c.k[w];
    }
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

// vD = f(vB, UIM) element by element; f may set SAT.
template <uint32_t (*F)(uint32_t, uint32_t, bool, bool&)>
int unary(sim_core& core, uint32_t i) {
    const sim_vector b = sim_vr(core, insn_rb(i));
    const bool nj = nj_of(core);
    bool sat = false;
    sim_vector d;
    for (int w = 0; w < 4; ++w) {
        d.w[w] = F(b.w[w], insn_ra(i), nj, sat);
        d.k[w] = b.k[w];
    }
    sim_set_vr(core, insn_rd(i), d);
    if (sat) sim_set_vscr_sat(core);
    return sim_executed;
}

// --- maximum and minimum ------------------------------------------------------------------

// The ordering of two non-NaN singles: <0, 0 or >0 (zeros of either sign
// equal).
int order(const single& x, const single& y) {
    auto key = [](const single& s) -> int {  // infinities at the ends
        return s.c == fclass::inf ? (s.neg ? -2 : 2) : s.c == fclass::zero ? 0 : (s.neg ? -1 : 1);
    };
    const int kx = key(x), ky = key(y);
    if (kx != ky || kx == 0 || kx == 2 || kx == -2) return kx - ky;
    // Both finite non-zero numbers of one sign: compare magnitudes.
    const int tx = x.e + std::bit_width(x.m), ty = y.e + std::bit_width(y.m);
    int mag;
    if (tx != ty) {
        mag = tx < ty ? -1 : 1;
    } else {
        const uint64_t mx = uint64_t(x.m) << (32 - std::bit_width(x.m)), my = uint64_t(y.m) << (32 - std::bit_width(y.m));
        mag = mx < my ? -1 : mx > my ? 1 : 0;
    }
    return x.neg ? -mag : mag;
}

// The maximum (or minimum): +0 is above -0; NaNs give the first, quietened.
template <bool Max>
uint32_t max_min(uint32_t a, uint32_t b, bool nj) {
    if (is_nan_bits(a)) return quiet(a);
    if (is_nan_bits(b)) return quiet(b);
    const single x = altivec_unpack_single(a, nj), y = altivec_unpack_single(b, nj);
    int o = order(x, y);
    if (o == 0 && x.c == fclass::zero) o = int(y.neg) - int(x.neg);  // -0 below +0
    const bool take_a = Max ? o > 0 : o < 0;
    // A denormal read as zero under NJ is written as that zero.
    const single& r = take_a || o == 0 ? x : y;
    const uint32_t bits = take_a || o == 0 ? a : b;
    return r.c == fclass::zero ? signed_zero(r.neg) : bits;
}

// --- compares -----------------------------------------------------------------------

enum class fcmp : uint8_t { eq, ge, gt };

template <fcmp Kind, bool Record>
int compare(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    const bool nj = nj_of(core);
    sim_vector d;
    for (int w = 0; w < 4; ++w) {
        bool t = false;
        if (!is_nan_bits(a.w[w]) && !is_nan_bits(b.w[w])) {
            const int o = order(altivec_unpack_single(a.w[w], nj), altivec_unpack_single(b.w[w], nj));
            t = Kind == fcmp::eq ? o == 0 : Kind == fcmp::ge ? o >= 0 : o > 0;
        }
        d.w[w] = t ? 0xFFFFFFFFu : 0;
        d.k[w] = a.k[w] & b.k[w];
    }
    sim_set_vr(core, insn_rd(i), d);
    if (Record) sim_vector_record(core, d.w);
    return sim_executed;
}

}  // namespace

uint32_t altivec_add(uint32_t a, uint32_t b, bool nj) {
    if (is_nan_bits(a)) return quiet(a);
    if (is_nan_bits(b)) return quiet(b);
    return add_parts(altivec_unpack_single(a, nj), altivec_unpack_single(b, nj), nj);
}

uint32_t altivec_sub(uint32_t a, uint32_t b, bool nj) {
    if (is_nan_bits(a)) return quiet(a);
    if (is_nan_bits(b)) return quiet(b);
    single y = altivec_unpack_single(b, nj);
    y.neg = !y.neg;
    return add_parts(altivec_unpack_single(a, nj), y, nj);
}

uint32_t altivec_madd(uint32_t a, uint32_t b, uint32_t c, bool nj) { return fused(a, b, c, nj, false, false); }
uint32_t altivec_nmsub(uint32_t a, uint32_t b, uint32_t c, bool nj) { return fused(a, b, c, nj, true, true); }

uint32_t altivec_round(uint32_t b, int mode, bool nj) {
    if (is_nan_bits(b)) return quiet(b);
    const single x = altivec_unpack_single(b, nj);
    if (x.c == fclass::zero) return signed_zero(x.neg);
    if (x.c == fclass::inf || x.e >= 0) return b;  // already integral (2^23 and above)
    const int s = -x.e;
    uint32_t n = s >= 32 ? 0 : x.m >> s;  // the magnitude truncated
    const uint64_t rem = s >= 32 ? x.m : x.m & ((uint64_t(1) << s) - 1);
    const uint64_t half = s >= 33 ? 0 : uint64_t(1) << (s - 1);
    bool up = false;  // magnitude rounded up
    switch (mode) {
    case 0: up = s < 33 && (rem > half || (rem == half && (n & 1))); break;
    case 1: up = false; break;
    case 2: up = !x.neg && rem != 0; break;
    default: up = x.neg && rem != 0; break;
    }
    if (up) ++n;
    if (n == 0) return signed_zero(x.neg);
    return altivec_pack_single(x.neg, n, 0, nj);
}

// --- handlers ----------------------------------------------------------------------------

int sim_vaddfp(sim_core& core, uint32_t i) { return binary<altivec_add>(core, i); }
int sim_vsubfp(sim_core& core, uint32_t i) { return binary<altivec_sub>(core, i); }
int sim_vmaddfp(sim_core& core, uint32_t i) { return ternary<altivec_madd>(core, i); }
int sim_vnmsubfp(sim_core& core, uint32_t i) { return ternary<altivec_nmsub>(core, i); }
int sim_vmaxfp(sim_core& core, uint32_t i) { return binary<max_min<true>>(core, i); }
int sim_vminfp(sim_core& core, uint32_t i) { return binary<max_min<false>>(core, i); }

template <bool Record>
int sim_vcmpeqfp(sim_core& core, uint32_t i) { return compare<fcmp::eq, Record>(core, i); }
template <bool Record>
int sim_vcmpgefp(sim_core& core, uint32_t i) { return compare<fcmp::ge, Record>(core, i); }
template <bool Record>
int sim_vcmpgtfp(sim_core& core, uint32_t i) { return compare<fcmp::gt, Record>(core, i); }

// Bounds: bit 0 set when a > b, bit 1 when a < -b; both for a NaN. The
// recording form sets CR6 to 2 when every element is within its bounds.
template <bool Record>
int sim_vcmpbfp(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    const bool nj = nj_of(core);
    sim_vector d;
    bool all_in = true;
    for (int w = 0; w < 4; ++w) {
        uint32_t r = 0xC0000000u;
        if (!is_nan_bits(a.w[w]) && !is_nan_bits(b.w[w])) {
            const single x = altivec_unpack_single(a.w[w], nj);
            single y = altivec_unpack_single(b.w[w], nj);
            r = order(x, y) > 0 ? 0x80000000u : 0;
            y.neg = !y.neg;
            if (order(x, y) < 0) r |= 0x40000000u;
        }
        d.w[w] = r;
        d.k[w] = a.k[w] & b.k[w];
        all_in = all_in && r == 0;
    }
    sim_set_vr(core, insn_rd(i), d);
    if (Record) sim_set_cr6(core, all_in ? 2 : 0);
    return sim_executed;
}

template int sim_vcmpeqfp<false>(sim_core&, uint32_t);
template int sim_vcmpeqfp<true>(sim_core&, uint32_t);
template int sim_vcmpgefp<false>(sim_core&, uint32_t);
template int sim_vcmpgefp<true>(sim_core&, uint32_t);
template int sim_vcmpgtfp<false>(sim_core&, uint32_t);
template int sim_vcmpgtfp<true>(sim_core&, uint32_t);
template int sim_vcmpbfp<false>(sim_core&, uint32_t);
template int sim_vcmpbfp<true>(sim_core&, uint32_t);

namespace {

// 1 / b, correctly rounded.
uint32_t reciprocal(uint32_t b, uint32_t, bool nj, bool&) {
    if (is_nan_bits(b)) return quiet(b);
    const single x = altivec_unpack_single(b, nj);
    if (x.c == fclass::zero) return signed_inf(x.neg);
    if (x.c == fclass::inf) return signed_zero(x.neg);
    const u128 n = u128(1) << 100;
    const u128 q = n / x.m;
    return altivec_pack_single(x.neg, q | (n % x.m != 0 ? 1 : 0), -100 - x.e, nj);
}

// The integer square root of v (floor).
u128 isqrt(u128 v) {
    u128 r = 0;
    for (int bit = (bit_length(v) - 1) & ~1; bit >= 0; bit -= 2) {
        const u128 t = r + (u128(1) << bit);
        r >>= 1;
        if (v >= t) {
            v -= t;
            r += u128(1) << bit;
        }
    }
    return r;
}

// 1 / sqrt(b), correctly rounded.
uint32_t reciprocal_sqrt(uint32_t b, uint32_t, bool nj, bool&) {
    if (is_nan_bits(b)) return quiet(b);
    const single x = altivec_unpack_single(b, nj);
    if (x.c == fclass::zero) return signed_inf(x.neg);
    if (x.neg) return altivec_default_nan;
    if (x.c == fclass::inf) return 0;
    // b = m x 2^e with e even; 1/sqrt(b) = 2^(-e/2) x 2^64 / sqrt(m x 2^128)
    // and sqrt(2^128 / m) is taken in integers with a sticky bit.
    u128 m = x.m;
    int32_t e = x.e;
    if (e & 1) {
        m <<= 1;
        --e;
    }
    const u128 n = u128(1) << 120;
    const u128 q = n / m;
    const u128 r = isqrt(q);
    const bool exact = n % m == 0 && r * r == q;
    return altivec_pack_single(false, (r << 1) | (exact ? 0 : 1), -60 - 1 - e / 2, nj);
}

// A number as the system's software float (exactly).
fp_value to_fp(const single& x) {
    fp_value v{uint64_t(x.m) << 40, int16_t(x.e - 40), uint8_t(x.neg), fp_digits_text};
    float_normalize(v);
    return v;
}

uint32_t from_fp(fp_value v, bool nj) {
    if (v.p == fp_class_zero) return signed_zero(v.s);
    if (v.p == fp_class_inf) return signed_inf(v.s);
    if (v.p < 0) return altivec_default_nan;
    return altivec_pack_single(v.s != 0, v.m, v.e, nj);
}

// 2^b: exact for integral b.
uint32_t altivec_exp2(uint32_t b, uint32_t, bool nj, bool&) {
    if (is_nan_bits(b)) return quiet(b);
    const single x = altivec_unpack_single(b, nj);
    if (x.c == fclass::zero) return 0x3F800000u;
    if (x.c == fclass::inf) return x.neg ? 0 : plus_inf;
    // An integral exponent (x.m is below 2^24, so a shift of 24 or more
    // leaves a fraction) gives the power exactly; beyond +-1000 it is an
    // infinity or a zero anyway.
    if (x.e >= 0 || (-x.e < 24 && (x.m & ((1u << -x.e) - 1)) == 0)) {
        const int64_t mag = std::min<int64_t>(x.e >= 0 ? (x.e > 10 ? 1000 : int64_t(x.m) << x.e) : x.m >> -x.e, 1000);
        return altivec_pack_single(false, 1, int32_t(x.neg ? -mag : mag), nj);
    }
    return from_fp(fp_exp(fp_mul(to_fp(x), fp_ln2)), nj);
}

// log2(b): exact for powers of two.
uint32_t altivec_log2(uint32_t b, uint32_t, bool nj, bool&) {
    if (is_nan_bits(b)) return quiet(b);
    const single x = altivec_unpack_single(b, nj);
    if (x.c == fclass::zero) return signed_inf(true);
    if (x.neg) return altivec_default_nan;
    if (x.c == fclass::inf) return plus_inf;
    if (std::has_single_bit(x.m)) {
        const int32_t n = x.e + std::bit_width(x.m) - 1;
        if (n == 0) return 0;
        return altivec_pack_single(n < 0, uint32_t(n < 0 ? -n : n), 0, nj);
    }
    return from_fp(fp_mul(fp_log(to_fp(x)), fp_log2e), nj);
}

template <int Mode>
uint32_t round_element(uint32_t b, uint32_t, bool nj, bool&) { return altivec_round(b, Mode, nj); }

// Word to single, divided by 2^UIM, rounded once.
template <bool Signed>
uint32_t convert_from(uint32_t b, uint32_t uim, bool nj, bool&) {
    const bool neg = Signed && int32_t(b) < 0;
    const uint64_t mag = neg ? uint64_t(0) - uint64_t(int64_t(int32_t(b))) : b;
    if (mag == 0) return 0;
    return altivec_pack_single(neg, mag, -int32_t(uim), nj);
}

// Single times 2^UIM to a word, truncated, then saturated (SAT only for
// what is still out of range); a NaN gives 0.
template <bool Signed>
uint32_t convert_to(uint32_t b, uint32_t uim, bool nj, bool& sat) {
    if (is_nan_bits(b)) return 0;
    const single x = altivec_unpack_single(b, nj);
    const int64_t lo = Signed ? INT32_MIN : 0, hi = Signed ? INT32_MAX : UINT32_MAX;
    int64_t t;  // the truncated value, clamped far beyond the word range
    if (x.c == fclass::zero) {
        t = 0;
    } else if (x.c == fclass::inf) {
        t = x.neg ? INT64_MIN : INT64_MAX;
    } else {
        const int32_t e = x.e + int32_t(uim);
        const int64_t mag = e >= 0 ? (e > 20 ? INT64_MAX : int64_t(x.m) << e) : (-e >= 32 ? 0 : int64_t(x.m >> -e));
        t = x.neg ? -mag : mag;
    }
    if (t < lo) {
        sat = true;
        return uint32_t(lo);
    }
    if (t > hi) {
        sat = true;
        return uint32_t(hi);
    }
    return uint32_t(t);
}

}  // namespace

int sim_vrefp(sim_core& core, uint32_t i) { return unary<reciprocal>(core, i); }
int sim_vrsqrtefp(sim_core& core, uint32_t i) { return unary<reciprocal_sqrt>(core, i); }
int sim_vexptefp(sim_core& core, uint32_t i) { return unary<altivec_exp2>(core, i); }
int sim_vlogefp(sim_core& core, uint32_t i) { return unary<altivec_log2>(core, i); }
template <int Mode>
int sim_vrfi(sim_core& core, uint32_t i) { return unary<round_element<Mode>>(core, i); }
template int sim_vrfi<0>(sim_core&, uint32_t);
template int sim_vrfi<1>(sim_core&, uint32_t);
template int sim_vrfi<2>(sim_core&, uint32_t);
template int sim_vrfi<3>(sim_core&, uint32_t);
int sim_vcfux(sim_core& core, uint32_t i) { return unary<convert_from<false>>(core, i); }
int sim_vcfsx(sim_core& core, uint32_t i) { return unary<convert_from<true>>(core, i); }
int sim_vctuxs(sim_core& core, uint32_t i) { return unary<convert_to<false>>(core, i); }
int sim_vctsxs(sim_core& core, uint32_t i) { return unary<convert_to<true>>(core, i); }

}  // namespace ksx
