// The AltiVec interpreter: integer, logical, permute, pack and compare
// instructions, the VSCR moves, the decoding of opcode 4 and the vector
// loads and stores. The floating-point members are in sim_altivec_fp.cpp.
#include "sim/sim_altivec.h"

#include <algorithm>

#include "sim/sim_altivec_fp.h"
#include "sim/sim_core.h"
#include "sim/sim_dispatch.h"
#include "sim/sim_loadstore.h"

namespace ksx {

namespace {

// Interprets AltiVec instructions in two steps: a lookup in tables built at compile time, then a
// handler that copies its source registers, computes a result and writes it back. Values travel as
// sim_vector, four words w (word 0 the most significant) beside four masks k that say which bits
// are known, so a handler here has to produce both. sim_altivec is the way in for opcode 4, while
// the load and store members form their address with vector_ea and go through sim_load_value or
// sim_store_value. What the handlers share is held in the core: the vector registers, VSCR with
// its saturation bit, and CR field 6. Because the sources are copied before the destination is
// written, vD may name the same register as a source.
constexpr uint32_t K = sim_known;

// --- elements ------------------------------------------------------------------

template <int W>
constexpr uint32_t emask = W == 32 ? 0xFFFFFFFFu : (1u << W) - 1;

// Element e (0 the most significant) of W bits of a vector's words.
template <int W>
uint32_t get(const uint32_t* w, int e) {
    // With W = 8 and e = 5, per is 4, so the byte is in word 1 and the shift is 32 - 8 * 2 = 16,
    // giving bits 23 to 16. The result is zero-extended, which clamp_u, shr and rotl depend on.
    constexpr int per = 32 / W;
    return (w[e / per] >> (32 - W * (e % per + 1))) & emask<W>;
}

// Replaces one element and leaves the rest of its word alone. The value is cut to W bits here, so
// the operations below may return carries or sign bits above the element without masking them
// first.
template <int W>
void put(uint32_t* w, int e, uint32_t v) {
    constexpr int per = 32 / W;
    const int shift = 32 - W * (e % per + 1);
    w[e / per] = (w[e / per] & ~(emask<W> << shift)) | ((v & emask<W>) << shift);
}

// Flips the sign bit and then subtracts its weight: for W = 8, 0xFF becomes 0x7F, and 127 - 128 =
// -1. The input must have no bits set above W, as get delivers it. The 64-bit result leaves room
// for sums and products of 32-bit elements.
template <int W>
int64_t sext(uint32_t v) {
    if constexpr (W == 32) return int32_t(v);
    return int64_t(v ^ (1u << (W - 1))) - (int64_t(1) << (W - 1));
}

// Limits a 64-bit intermediate to 0 .. 2^W - 1. The flag sat is set on a clamp and never cleared
// here, so one flag can gather the outcome of a whole vector.
template <int W>
uint32_t clamp_u(int64_t v, bool& sat) {
    if (v < 0) {
        sat = true;
        return 0;
    }
    if (v > int64_t(emask<W>)) {
        sat = true;
        return emask<W>;
    }
    return uint32_t(v);
}

// Limits to the signed W-bit range, with sat handled as in clamp_u. A negative result keeps its
// sign bits above W (for W = 8, -200 gives 0xFFFFFF80), and put drops them when the element is
// stored.
template <int W>
uint32_t clamp_s(int64_t v, bool& sat) {
    constexpr int64_t lo = -(int64_t(1) << (W - 1)), hi = (int64_t(1) << (W - 1)) - 1;
    if (v < lo) {
        sat = true;
        return uint32_t(lo);
    }
    if (v > hi) {
        sat = true;
        return uint32_t(hi);
    }
    return uint32_t(v);
}

// Zero counts as a known value, so all masks are set. Handlers that fill just some words start
// from this and get correct masks for the words they leave alone.
sim_vector vzero() { return {{0, 0, 0, 0}, {K, K, K, K}}; }

// --- element-wise operations -----------------------------------------------------------------

using elem_op = uint32_t (*)(uint32_t a, uint32_t b, bool& sat);

// The modulo forms need no reduction of their own: 0xFF + 1 for bytes gives 0x100, and put stores
// 0x00.
template <int W> uint32_t add_mod(uint32_t a, uint32_t b, bool&) { return a + b; }
template <int W> uint32_t sub_mod(uint32_t a, uint32_t b, bool&) { return a - b; }
// Widening a to 64 bits before the operation lets the clamp see the true sum or difference. For
// bytes, 200 + 100 = 300 becomes 255, and in sub_us 5 - 9 = -4 becomes 0; both set the flag.
template <int W> uint32_t add_us(uint32_t a, uint32_t b, bool& s) { return clamp_u<W>(int64_t(a) + b, s); }
template <int W> uint32_t add_ss(uint32_t a, uint32_t b, bool& s) { return clamp_s<W>(sext<W>(a) + sext<W>(b), s); }
template <int W> uint32_t sub_us(uint32_t a, uint32_t b, bool& s) { return clamp_u<W>(int64_t(a) - b, s); }
template <int W> uint32_t sub_ss(uint32_t a, uint32_t b, bool& s) { return clamp_s<W>(sext<W>(a) - sext<W>(b), s); }
// The result is the carry itself, 0 or 1, not the sum: 0xFFFFFFFF + 1 gives 1. It is written for
// 32-bit elements, because the carry is taken from bit 32.
uint32_t add_carry(uint32_t a, uint32_t b, bool&) { return uint32_t((uint64_t(a) + b) >> 32); }
// Follows the PowerPC carry convention for subtraction, where 1 means that no borrow was needed;
// equal operands therefore give 1.
uint32_t sub_carry(uint32_t a, uint32_t b, bool&) { return a >= b ? 1 : 0; }
// Adding 1 before the shift rounds halves up, so 1 and 2 average to 2. The sum is 64 bits wide
// because two 32-bit elements can carry out of 32 bits.
template <int W> uint32_t avg_u(uint32_t a, uint32_t b, bool&) { return uint32_t((uint64_t(a) + b + 1) >> 1); }
// The shift is arithmetic, so halves round toward plus infinity for negative sums too: -3 and -2
// give (-5 + 1) >> 1 = -2.
template <int W> uint32_t avg_s(uint32_t a, uint32_t b, bool&) { return uint32_t((sext<W>(a) + sext<W>(b) + 1) >> 1); }
template <int W> uint32_t max_u(uint32_t a, uint32_t b, bool&) { return std::max(a, b); }
template <int W> uint32_t min_u(uint32_t a, uint32_t b, bool&) { return std::min(a, b); }
// The comparison uses the sign-extended values, but the original element bits are returned.
template <int W> uint32_t max_s(uint32_t a, uint32_t b, bool&) { return sext<W>(a) > sext<W>(b) ? a : b; }
template <int W> uint32_t min_s(uint32_t a, uint32_t b, bool&) { return sext<W>(a) < sext<W>(b) ? a : b; }
// The count is taken modulo W. A count of zero returns early, since for W = 32 the right shift by
// W - n would be a shift by 32, which is undefined. For bytes, 0x81 rotated by 9 uses n = 1 and
// gives 0x102 | 1, stored as 0x03.
template <int W> uint32_t rotl(uint32_t a, uint32_t b, bool&) {
    const uint32_t n = b & (W - 1);
    return n == 0 ? a : (a << n) | (a >> (W - n));
}
template <int W> uint32_t shl(uint32_t a, uint32_t b, bool&) { return a << (b & (W - 1)); }
// Zeros enter from the left because a arrives zero-extended; sra below sign-extends first. For the
// byte 0x80 shifted by 1, this gives 0x40 and sra gives 0xC0.
template <int W> uint32_t shr(uint32_t a, uint32_t b, bool&) { return a >> (b & (W - 1)); }
template <int W> uint32_t sra(uint32_t a, uint32_t b, bool&) { return uint32_t(sext<W>(a) >> (b & (W - 1))); }
uint32_t op_and(uint32_t a, uint32_t b, bool&) { return a & b; }
uint32_t op_andc(uint32_t a, uint32_t b, bool&) { return a & ~b; }
uint32_t op_or(uint32_t a, uint32_t b, bool&) { return a | b; }
uint32_t op_xor(uint32_t a, uint32_t b, bool&) { return a ^ b; }
uint32_t op_nor(uint32_t a, uint32_t b, bool&) { return ~(a | b); }
// True is all ones at full width and put trims it to the element, so an element is either all ones
// or all zeros. sim_vector_record depends on that to judge whole words whatever the element size.
template <int W> uint32_t cmp_eq(uint32_t a, uint32_t b, bool&) { return a == b ? 0xFFFFFFFFu : 0; }
template <int W> uint32_t cmp_gtu(uint32_t a, uint32_t b, bool&) { return a > b ? 0xFFFFFFFFu : 0; }
template <int W> uint32_t cmp_gts(uint32_t a, uint32_t b, bool&) { return sext<W>(a) > sext<W>(b) ? 0xFFFFFFFFu : 0; }

// vD = op(vA, vB) element by element; masks word by word.
template <int W, elem_op Op>
int elementwise(sim_core& core, uint32_t i) {
    // Both sources are copied out before sim_set_vr runs, so an instruction whose vD is also vA or
    // vB still reads the old values in each round of the loop.
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    sim_vector d = vzero();
    bool sat = false;
    // All elements share one flag, so a single clamped element is enough to raise the saturation
    // bit once, after the result is stored.
    for (int e = 0; e < 128 / W; ++e) put<W>(d.w, e, Op(get<W>(a.w, e), get<W>(b.w, e), sat));
    for (int w = 0; w < 4; ++w) d.k[w] = a.k[w] & b.k[w];
    sim_set_vr(core, insn_rd(i), d);
    if (sat) sim_set_vscr_sat(core);
    return sim_executed;
}

// A compare, and with Record its CR6 summary.
template <int W, elem_op Op, bool Record>
int compare(sim_core& core, uint32_t i) {
    // The result has to be in vD before the summary, which reads the register back instead of
    // receiving the vector.
    elementwise<W, Op>(core, i);
    if (Record) sim_vector_record(core, sim_vr(core, insn_rd(i)).w);
    return sim_executed;
}

// vminsw: each result word takes the mask of the word it chose.
int vminsw(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    sim_vector d;
    for (int w = 0; w < 4; ++w) {
        // The comparison is strict, so on equal words both the value and the mask come from vB.
        const bool take_a = int32_t(a.w[w]) < int32_t(b.w[w]);
        d.w[w] = take_a ? a.w[w] : b.w[w];
        d.k[w] = take_a ? a.k[w] : b.k[w];
    }
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

// Multiply even (Odd false) or odd elements into double-width elements.
template <int W, bool Signed, bool Odd>
int multiply(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    sim_vector d = vzero();
    for (int j = 0; j < 64 / W; ++j) {
        // Elements are numbered from the most significant end, so the even one is the left of each
        // pair. For W = 8 and j = 3 the sources are byte 6 or 7, and the product fills halfword 3,
        // the same 16 bits that the pair occupied.
        const int e = 2 * j + (Odd ? 1 : 0);
        const int64_t x = Signed ? sext<W>(get<W>(a.w, e)) : get<W>(a.w, e);
        const int64_t y = Signed ? sext<W>(get<W>(b.w, e)) : get<W>(b.w, e);
        // A product always fits in 2 * W bits, so nothing is lost and no saturation is needed: the
        // extremes for bytes are 255 * 255 = 65025 unsigned and -128 * -128 = 16384 signed.
        put<2 * W>(d.w, j, uint32_t(x * y));
    }
    for (int w = 0; w < 4; ++w) d.k[w] = a.k[w] & b.k[w];
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

// --- whole-register shifts -----------------------------------------------------------------

using u128 = unsigned __int128;

// Word 0 goes to the top of the 128-bit value, so a left shift moves bits from word w + 1 into
// word w, as it does in the register.
u128 to128(const uint32_t* w) {
    return (u128(w[0]) << 96) | (u128(w[1]) << 64) | (u128(w[2]) << 32) | w[3];
}
// Fills from word 3 upward, taking the low 32 bits each time and then shifting them out.
void from128(uint32_t* w, u128 v) {
    for (int j = 3; j >= 0; --j, v >>= 32) w[j] = uint32_t(v);
}

// vsl and vsr: by the low three bits of the last byte of vB's word 0. A
// result word's mask is its source word's AND the neighbour's whose bits
// move into it; counts that differ between vB's bytes (by the XOR tests)
// leave every mask 0.
template <bool Left>
int shift_bits(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    const uint32_t n = b.w[0] & 7;
    sim_vector d;
    from128(d.w, Left ? to128(a.w) << n : to128(a.w) >> n);
    for (int w = 0; w < 4; ++w) {
        const int from = Left ? w + 1 : w - 1;
        // The end word that has no neighbour on the incoming side receives zeros, which are known,
        // so K is used in place of a neighbour's mask.
        d.k[w] = a.k[w] & (from >= 0 && from < 4 ? a.k[from] : K);
    }
    const uint32_t w0 = b.w[0];
    const bool inconsistent = ((b.w[0] ^ b.w[1] ^ b.w[2] ^ b.w[3]) & 7) != 0 ||
                              (((w0 >> 24) ^ (w0 >> 16) ^ (w0 >> 8) ^ w0) & 7) != 0;
    if (inconsistent)
        for (uint32_t& k : d.k) k = 0;
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

// vslo and vsro: by whole bytes, the count in bits 3-6 of vB's word 3. A
// word that receives only zeros is known; the others take the masks of the
// words they receive bytes from and of vB's word 3.
template <bool Left>
int shift_octets(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    // The count is in bytes, 0 to 15, so the largest shift is 120 bits and stays below the width
    // of u128. A word 3 of 0x28, for example, gives s = 5.
    const int s = int((b.w[3] >> 3) & 15);
    sim_vector d;
    from128(d.w, Left ? to128(a.w) << (8 * s) : to128(a.w) >> (8 * s));
    for (int w = 0; w < 4; ++w) {
        uint32_t k = K;
        bool any = false;
        for (int p = 4 * w; p < 4 * w + 4; ++p) {
            // Traces each result byte back to its source byte. With a left shift of 5, word 2
            // holds bytes 8 to 11 and draws on 13, 14 and 15, so its mask comes from vA's word 3;
            // word 3 would need bytes 17 to 20, finds none and stays known.
            const int src = Left ? p + s : p - s;
            if (src < 0 || src > 15) continue;
            k &= a.k[src / 4];
            any = true;
        }
        d.k[w] = any ? k & b.k[3] : K;
    }
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

// One mask for results whose words can draw on several source words: a bit stays known only if it
// is known in all eight words of both registers.
uint32_t and8(const sim_vector& a, const sim_vector& b) {
    uint32_t k = K;
    for (int w = 0; w < 4; ++w) k &= a.k[w] & b.k[w];
    return k;
}

// vsldoi: bytes SH..SH+15 of vA || vB; every mask the AND of all eight.
int vsldoi(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    const int sh = int(insn_vsh(i));
    sim_vector d;
    // With sh = 5, result byte 10 is vA's byte 15 and result byte 11 is vB's byte 0. A shift of 0
    // returns vA unchanged.
    for (int p = 0; p < 16; ++p) put<8>(d.w, p, p + sh < 16 ? get<8>(a.w, p + sh) : get<8>(b.w, p + sh - 16));
    const uint32_t k = and8(a, b);
    for (uint32_t& m : d.k) m = k;
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

// --- four-operand forms ----------------------------------------------------------------

struct sources3 {
    // Copies, not references, so write3 can still read the source masks after the result has been
    // computed.
    sim_vector a, b, c;
};
// The vC field occupies the same instruction bits as the MB field of the rotate instructions,
// hence insn_mb. vsldoi does not use this helper, as it has a shift count in place of a third
// register.
sources3 read3(sim_core& core, uint32_t i) {
    return {sim_vr(core, insn_ra(i)), sim_vr(core, insn_rb(i)), sim_vr(core, insn_mb(i))};
}
// Common ending of the four-operand forms: it fills in d's masks itself, so callers need to supply
// just the words of d and the saturation flag.
void write3(sim_core& core, uint32_t i, const sources3& s, sim_vector& d, bool sat) {
    for (int w = 0; w < 4; ++w) d.k[w] = s.a.k[w] & s.b.k[w] & s.c.k[w];
    sim_set_vr(core, insn_rd(i), d);
    if (sat) sim_set_vscr_sat(core);
}

// vsel: vB's bit where vC's is 1, else vA's.
int vsel(sim_core& core, uint32_t i) {
    const sources3 s = read3(core, i);
    sim_vector d;
    for (int w = 0; w < 4; ++w) d.w[w] = (s.a.w[w] & ~s.c.w[w]) | (s.b.w[w] & s.c.w[w]);
    write3(core, i, s, d, false);
    return sim_executed;
}

// vperm: byte i = byte (vC byte i AND 31) of vA || vB.
int vperm(sim_core& core, uint32_t i) {
    const sources3 s = read3(core, i);
    sim_vector d;
    for (int p = 0; p < 16; ++p) {
        // Five bits address the 32 bytes of the two registers, and higher bits of the control byte
        // are ignored: 0x11 is 17 and picks vB's byte 1, and so does 0xF1.
        const int x = int(get<8>(s.c.w, p) & 31);
        put<8>(d.w, p, x < 16 ? get<8>(s.a.w, x) : get<8>(s.b.w, x - 16));
    }
    write3(core, i, s, d, false);
    return sim_executed;
}

// Halfword multiply-adds: (a x b [+ 0x4000]) >> 15 + c saturated, or the
// low half of a x b + c.
enum class mhadd : uint8_t { high, high_round, low };
template <mhadd Kind>
int multiply_add_half(sim_core& core, uint32_t i) {
    const sources3 s = read3(core, i);
    sim_vector d = vzero();
    bool sat = false;
    for (int e = 0; e < 8; ++e) {
        const uint32_t a = get<16>(s.a.w, e), b = get<16>(s.b.w, e), c = get<16>(s.c.w, e);
        uint32_t r;
        if (Kind == mhadd::low) {
            // Unsigned elements are enough here, because the low 16 bits of a product and sum do
            // not depend on the sign. Even 65535 * 65535 + 65535 fits in 32 bits.
            r = a * b + c;
        } else {
            // Adding 0x4000, half of 2^15, before the shift rounds to nearest; without it the
            // shift rounds down. A product of 0x4000 thus contributes 1 in the rounding form and 0
            // in the other.
            const int64_t p = sext<16>(a) * sext<16>(b) + (Kind == mhadd::high_round ? 0x4000 : 0);
            // The clamp comes after vC is added, so the intermediate may pass the limit and come
            // back. -32768 * -32768 gives 32768 after the shift: with c = 0 it saturates to 32767,
            // but with c = -1 it is exactly 32767 and sets no flag.
            r = clamp_s<16>((p >> 15) + sext<16>(c), sat);
        }
        put<16>(d.w, e, r);
    }
    write3(core, i, s, d, sat);
    return sim_executed;
}

// Multiply-sums: word i = vC word i + the products of the W-bit elements
// of word i of vA and vB; modulo, or saturated (Sat).
template <int W, bool SignedA, bool SignedB, bool Sat>
int multiply_sum(sim_core& core, uint32_t i) {
    const sources3 s = read3(core, i);
    sim_vector d;
    bool sat = false;
    constexpr int per = 32 / W;
    for (int w = 0; w < 4; ++w) {
        // vC's word is read as signed only when both factors are. The mixed form, vmsummbm, is
        // modulo, and there either reading leaves the same low 32 bits.
        const bool signed_sum = SignedA && SignedB;
        int64_t sum = signed_sum ? int64_t(int32_t(s.c.w[w])) : int64_t(s.c.w[w]);
        for (int e = w * per; e < (w + 1) * per; ++e) {
            const int64_t x = SignedA ? sext<W>(get<W>(s.a.w, e)) : get<W>(s.a.w, e);
            const int64_t y = SignedB ? sext<W>(get<W>(s.b.w, e)) : get<W>(s.b.w, e);
            sum += x * y;
        }
        // The sum is exact in 64 bits and is reduced once, after all products are in. For
        // vmsumuhs, two products of 65535 * 65535 exceed 32 bits and the word becomes 0xFFFFFFFF
        // with the flag set.
        d.w[w] = !Sat ? uint32_t(sum) : signed_sum ? clamp_s<32>(sum, sat) : clamp_u<32>(sum, sat);
    }
    write3(core, i, s, d, sat);
    return sim_executed;
}

// --- sums across ----------------------------------------------------------------------

// vsum4ubs, vsum4sbs, vsum4shs: word i = the elements of vA word i + vB
// word i, saturated.
template <int W, bool Signed>
int sum4(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    sim_vector d;
    bool sat = false;
    constexpr int per = 32 / W;
    for (int w = 0; w < 4; ++w) {
        int64_t sum = Signed ? int64_t(int32_t(b.w[w])) : int64_t(b.w[w]);
        // The accumulator starts from vB's word, and 64 bits hold the whole sum, so the clamp is
        // applied once to the final total and not after each element.
        for (int e = w * per; e < (w + 1) * per; ++e) sum += Signed ? sext<W>(get<W>(a.w, e)) : get<W>(a.w, e);
        d.w[w] = Signed ? clamp_s<32>(sum, sat) : clamp_u<32>(sum, sat);
        d.k[w] = a.k[w] & b.k[w];
    }
    sim_set_vr(core, insn_rd(i), d);
    if (sat) sim_set_vscr_sat(core);
    return sim_executed;
}

// Adds each pair of vA words to the odd-numbered vB word to their right. Results go to words 1 and
// 3; words 0 and 2 remain the zeros from vzero.
int vsum2sws(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    sim_vector d = vzero();
    bool sat = false;
    for (int w : {1, 3}) {
        // Only the first term is cast to 64 bits, which is enough: the additions run from left to
        // right, so the later terms are widened as well.
        const int64_t sum = int64_t(int32_t(a.w[w - 1])) + int32_t(a.w[w]) + int32_t(b.w[w]);
        d.w[w] = clamp_s<32>(sum, sat);
        d.k[w] = a.k[w] & b.k[w];
    }
    sim_set_vr(core, insn_rd(i), d);
    if (sat) sim_set_vscr_sat(core);
    return sim_executed;
}

// Adds all four words of vA and word 3 of vB into word 3, leaving zeros in the others. Five 32-bit
// values cannot overflow the 64-bit sum, so a partial sum outside the 32-bit range does no harm if
// the total returns to it.
int vsumsws(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    sim_vector d = vzero();
    bool sat = false;
    int64_t sum = int32_t(b.w[3]);
    for (uint32_t w : a.w) sum += int32_t(w);
    d.w[3] = clamp_s<32>(sum, sat);
    d.k[3] = a.k[3] & b.k[3];
    sim_set_vr(core, insn_rd(i), d);
    if (sat) sim_set_vscr_sat(core);
    return sim_executed;
}

// --- merges, splats ----------------------------------------------------------------------

// Interleave the upper (Low false) or lower halves' elements of vA and vB.
template <int W, bool Low>
int merge(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    sim_vector d;
    constexpr int half = 64 / W;
    for (int j = 0; j < half; ++j) {
        // Even result elements come from vA and odd ones from vB. For bytes with Low, half is 8,
        // so the result begins with vA byte 8, vB byte 8, vA byte 9, vB byte 9.
        put<W>(d.w, 2 * j, get<W>(a.w, (Low ? half : 0) + j));
        put<W>(d.w, 2 * j + 1, get<W>(b.w, (Low ? half : 0) + j));
    }
    if (W == 32) {
        // Each word keeps the mask of the word it came from.
        for (int j = 0; j < 2; ++j) {
            d.k[2 * j] = a.k[(Low ? 2 : 0) + j];
            d.k[2 * j + 1] = b.k[(Low ? 2 : 0) + j];
        }
    } else {
        // With smaller elements each result word mixes parts of both registers, so the masks are
        // not followed element by element; one unknown bit in either source clears that bit in all
        // four words.
        const uint32_t k = and8(a, b);
        for (uint32_t& m : d.k) m = k;
    }
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

// Every element = element UIMM of vB; word i keeps vB's word i mask.
template <int W>
int splat(sim_core& core, uint32_t i) {
    const sim_vector b = sim_vr(core, insn_rb(i));
    // The index is reduced to the number of elements, 16, 8 or 4, so higher bits of the field
    // cannot reach outside the register: for words, a field of 5 selects word 1.
    const uint32_t v = get<W>(b.w, int(insn_ra(i) & (128 / W - 1)));
    sim_vector d = b;
    for (int e = 0; e < 128 / W; ++e) put<W>(d.w, e, v);
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

// Every element = SIMM (vA field) sign-extended; fully known.
template <int W>
int splat_immediate(sim_core& core, uint32_t i) {
    // The field holds five bits, giving -16 to 15: a field of 31 becomes -1 and fills every
    // element with ones, while 15 stays 15.
    const uint32_t v = uint32_t(sext<5>(insn_ra(i)));
    sim_vector d = vzero();
    for (int e = 0; e < 128 / W; ++e) put<W>(d.w, e, v);
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

// --- pack and unpack ------------------------------------------------------------------------

enum class pack : uint8_t { modulo, unsigned_sat, signed_to_unsigned, signed_sat };

// W-bit elements of vA then vB to W/2-bit elements. Masks: result word 0
// from vA words 0 and 1, 1 from vA 2 and 3, 2 from vB 0 and 1, 3 from vB 2
// and 3.
template <int W, pack Kind>
int pack_elements(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    sim_vector d;
    bool sat = false;
    constexpr int n = 128 / W;
    for (int e = 0; e < 2 * n; ++e) {
        // The first n elements come from vA and the rest from vB. For W = 32, n is 4, so e = 5
        // reads vB's word 1 and fills halfword 5.
        const uint32_t v = get<W>(e < n ? a.w : b.w, e % n);
        uint32_t r = v;
        switch (Kind) {
        case pack::modulo: break;
        // The element is taken as unsigned here and as signed in the next case, which matters for
        // large values: the halfword 0xFFFF is 65535 and clamps to 255 here, but is -1 and clamps
        // to 0 there. Both set the flag.
        case pack::unsigned_sat: r = clamp_u<W / 2>(int64_t(v), sat); break;
        case pack::signed_to_unsigned: r = clamp_u<W / 2>(sext<W>(v), sat); break;
        case pack::signed_sat: r = clamp_s<W / 2>(sext<W>(v), sat); break;
        }
        // In the modulo case nothing has reduced r yet; put keeps its low half.
        put<W / 2>(d.w, e, r);
    }
    for (int w = 0; w < 4; ++w) {
        const sim_vector& s = w < 2 ? a : b;
        d.k[w] = s.k[2 * (w % 2)] & s.k[2 * (w % 2) + 1];
    }
    sim_set_vr(core, insn_rd(i), d);
    if (sat) sim_set_vscr_sat(core);
    return sim_executed;
}

// vpkpx: each word to a pixel: the lowest bit of byte 0, then
// the five upper bits of bytes 1, 2 and 3.
int vpkpx(sim_core& core, uint32_t i) {
    const sim_vector a = sim_vr(core, insn_ra(i)), b = sim_vr(core, insn_rb(i));
    sim_vector d;
    for (int e = 0; e < 8; ++e) {
        const uint32_t v = e < 4 ? a.w[e] : b.w[e - 4];
        // Each field lands just below the previous one, filling bits 15, 14-10, 9-5 and 4-0. For
        // 0x01FF8008 the parts are 1, 31, 16 and 1, which make 0xFE01.
        const uint32_t px = ((v >> 24) & 1) << 15 | ((v >> 19) & 31) << 10 | ((v >> 11) & 31) << 5 | ((v >> 3) & 31);
        put<16>(d.w, e, px);
    }
    for (int w = 0; w < 4; ++w) {
        const sim_vector& s = w < 2 ? a : b;
        d.k[w] = s.k[2 * (w % 2)] & s.k[2 * (w % 2) + 1];
    }
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

// Unpack the upper (Low false) or lower half of vB: W-bit elements sign-
// extended, or (Pixel) 16-bit pixels to words. Each result word takes the
// mask of the source word its elements come from.
template <int W, bool Low, bool Pixel>
int unpack(sim_core& core, uint32_t i) {
    const sim_vector b = sim_vr(core, insn_rb(i));
    sim_vector d;
    constexpr int n = 64 / W, first = Low ? 64 / W : 0;
    for (int e = 0; e < n; ++e) {
        const uint32_t v = get<W>(b.w, first + e);
        uint32_t r;
        // The top bit spreads over the whole first byte, and each five-bit field goes to the
        // bottom of its own byte without being scaled: 0xFC01 becomes 0xFF1F0001. This is not an
        // exact inverse of vpkpx, which reads the upper five bits of a byte.
        if (Pixel)
            r = ((v & 0x8000) ? 0xFF000000u : 0) | ((v >> 10) & 31) << 16 | ((v >> 5) & 31) << 8 | (v & 31);
        else
            r = uint32_t(sext<W>(v));
        put<2 * W>(d.w, e, r);
    }
    // Two result words share one source word because elements double in width. The index works out
    // as 0, 0, 1, 1 for the upper half and 2, 2, 3, 3 for the lower, for both element widths.
    for (int w = 0; w < 4; ++w) d.k[w] = b.k[(first + w * (16 / W)) * W / 32];
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

// --- VSCR moves -----------------------------------------------------------------------------

int mfvscr(sim_core& core, uint32_t i) {
    // VSCR is right-aligned in the vector: it goes to word 3 with its own mask, and the three
    // words before it are known zeros.
    sim_vector d = vzero();
    d.w[3] = reg(core, rw::vscr);
    d.k[3] = known(core, rw::vscr);
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

// Replaces the whole of VSCR, value and mask, from word 3. Since sim_set_vscr_sat can only set the
// saturation bit, this is the instruction in the list below that a program uses to clear it.
int mtvscr(sim_core& core, uint32_t i) {
    const sim_vector b = sim_vr(core, insn_rb(i));
    set_reg(core, rw::vscr, b.w[3], b.k[3]);
    return sim_executed;
}

// --- the instruction list ------------------------------------------------------------------

constexpr uint32_t op4 = 4u << 26;
// A VA form is identified by the primary opcode and the low six bits; the five bits above those
// hold vC or a shift count and must stay out of the match.
constexpr uint32_t va_mask = 0xFC00003Fu;
// A VX form uses all eleven low bits as its extended opcode. The two masks also tell build_tables
// which table a row belongs to.
constexpr uint32_t vx_mask = 0xFC0007FFu;
// In the compares this bit asks for the CR6 summary, so vcmpequb at 6 has its recording form at
// 1030. Outside the compares it is an ordinary opcode bit, as in vsububm at 1024.
constexpr uint32_t record_bit = 1024;

constexpr sim_insn_desc va(uint32_t xo, sim_exec_fn f, const char* name) { return {op4 | xo, va_mask, f, 0, name}; }
constexpr sim_insn_desc vx(uint32_t xo, sim_exec_fn f, const char* name, uint16_t flags = 0) {
    return {op4 | xo, vx_mask, f, flags, name};
}

// The single source for both decoding tables and for sim_altivec_insns. A VA row needs a value
// from 32 to 47 to fit its table, and values must be unique within a form, since a later row would
// replace an earlier one in the table. Recording compares carry sif_sets_cr.
constexpr sim_insn_desc altivec_insns[] = {
    // Four-operand forms.
    va(32, multiply_add_half<mhadd::high>, "vmhaddshs"),
    va(33, multiply_add_half<mhadd::high_round>, "vmhraddshs"),
    va(34, multiply_add_half<mhadd::low>, "vmladduhm"),
    va(36, multiply_sum<8, false, false, false>, "vmsumubm"),
    va(37, multiply_sum<8, true, false, false>, "vmsummbm"),
    va(38, multiply_sum<16, false, false, false>, "vmsumuhm"),
    va(39, multiply_sum<16, false, false, true>, "vmsumuhs"),
    va(40, multiply_sum<16, true, true, false>, "vmsumshm"),
    va(41, multiply_sum<16, true, true, true>, "vmsumshs"),
    va(42, vsel, "vsel"),
    va(43, vperm, "vperm"),
    va(44, vsldoi, "vsldoi"),
    va(46, sim_vmaddfp, "vmaddfp"),
    va(47, sim_vnmsubfp, "vnmsubfp"),
    // Modulo and saturating adds and subtracts, carries.
    vx(0, elementwise<8, add_mod<8>>, "vaddubm"),
    vx(64, elementwise<16, add_mod<16>>, "vadduhm"),
    vx(128, elementwise<32, add_mod<32>>, "vadduwm"),
    vx(1024, elementwise<8, sub_mod<8>>, "vsububm"),
    vx(1088, elementwise<16, sub_mod<16>>, "vsubuhm"),
    vx(1152, elementwise<32, sub_mod<32>>, "vsubuwm"),
    vx(512, elementwise<8, add_us<8>>, "vaddubs"),
    vx(576, elementwise<16, add_us<16>>, "vadduhs"),
    vx(640, elementwise<32, add_us<32>>, "vadduws"),
    vx(768, elementwise<8, add_ss<8>>, "vaddsbs"),
    vx(832, elementwise<16, add_ss<16>>, "vaddshs"),
    vx(896, elementwise<32, add_ss<32>>, "vaddsws"),
    vx(1536, elementwise<8, sub_us<8>>, "vsububs"),
    vx(1600, elementwise<16, sub_us<16>>, "vsubuhs"),
    vx(1664, elementwise<32, sub_us<32>>, "vsubuws"),
    vx(1792, elementwise<8, sub_ss<8>>, "vsubsbs"),
    vx(1856, elementwise<16, sub_ss<16>>, "vsubshs"),
    vx(1920, elementwise<32, sub_ss<32>>, "vsubsws"),
    vx(384, elementwise<32, add_carry>, "vaddcuw"),
    vx(1408, elementwise<32, sub_carry>, "vsubcuw"),
    // Averages, maxima, minima.
    vx(1026, elementwise<8, avg_u<8>>, "vavgub"),
    vx(1090, elementwise<16, avg_u<16>>, "vavguh"),
    vx(1154, elementwise<32, avg_u<32>>, "vavguw"),
    vx(1282, elementwise<8, avg_s<8>>, "vavgsb"),
    vx(1346, elementwise<16, avg_s<16>>, "vavgsh"),
    vx(1410, elementwise<32, avg_s<32>>, "vavgsw"),
    vx(2, elementwise<8, max_u<8>>, "vmaxub"),
    vx(66, elementwise<16, max_u<16>>, "vmaxuh"),
    vx(130, elementwise<32, max_u<32>>, "vmaxuw"),
    vx(258, elementwise<8, max_s<8>>, "vmaxsb"),
    vx(322, elementwise<16, max_s<16>>, "vmaxsh"),
    vx(386, elementwise<32, max_s<32>>, "vmaxsw"),
    vx(514, elementwise<8, min_u<8>>, "vminub"),
    vx(578, elementwise<16, min_u<16>>, "vminuh"),
    vx(642, elementwise<32, min_u<32>>, "vminuw"),
    vx(770, elementwise<8, min_s<8>>, "vminsb"),
    vx(834, elementwise<16, min_s<16>>, "vminsh"),
    vx(898, vminsw, "vminsw"),
    // Multiply even and odd.
    vx(520, multiply<8, false, false>, "vmuleub"),
    vx(584, multiply<16, false, false>, "vmuleuh"),
    vx(776, multiply<8, true, false>, "vmulesb"),
    vx(840, multiply<16, true, false>, "vmulesh"),
    vx(8, multiply<8, false, true>, "vmuloub"),
    vx(72, multiply<16, false, true>, "vmulouh"),
    vx(264, multiply<8, true, true>, "vmulosb"),
    vx(328, multiply<16, true, true>, "vmulosh"),
    // Rotates and shifts by element.
    vx(4, elementwise<8, rotl<8>>, "vrlb"),
    vx(68, elementwise<16, rotl<16>>, "vrlh"),
    vx(132, elementwise<32, rotl<32>>, "vrlw"),
    vx(260, elementwise<8, shl<8>>, "vslb"),
    vx(324, elementwise<16, shl<16>>, "vslh"),
    vx(388, elementwise<32, shl<32>>, "vslw"),
    vx(516, elementwise<8, shr<8>>, "vsrb"),
    vx(580, elementwise<16, shr<16>>, "vsrh"),
    vx(644, elementwise<32, shr<32>>, "vsrw"),
    vx(772, elementwise<8, sra<8>>, "vsrab"),
    vx(836, elementwise<16, sra<16>>, "vsrah"),
    vx(900, elementwise<32, sra<32>>, "vsraw"),
    // Whole-register shifts.
    vx(452, shift_bits<true>, "vsl"),
    vx(708, shift_bits<false>, "vsr"),
    vx(1036, shift_octets<true>, "vslo"),
    vx(1100, shift_octets<false>, "vsro"),
    // Logical.
    vx(1028, elementwise<32, op_and>, "vand"),
    vx(1092, elementwise<32, op_andc>, "vandc"),
    vx(1156, elementwise<32, op_or>, "vor"),
    vx(1220, elementwise<32, op_xor>, "vxor"),
    vx(1284, elementwise<32, op_nor>, "vnor"),
    // Integer compares and their recording forms.
    vx(6, compare<8, cmp_eq<8>, false>, "vcmpequb"),
    vx(70, compare<16, cmp_eq<16>, false>, "vcmpequh"),
    vx(134, compare<32, cmp_eq<32>, false>, "vcmpequw"),
    vx(518, compare<8, cmp_gtu<8>, false>, "vcmpgtub"),
    vx(582, compare<16, cmp_gtu<16>, false>, "vcmpgtuh"),
    vx(646, compare<32, cmp_gtu<32>, false>, "vcmpgtuw"),
    vx(774, compare<8, cmp_gts<8>, false>, "vcmpgtsb"),
    vx(838, compare<16, cmp_gts<16>, false>, "vcmpgtsh"),
    vx(902, compare<32, cmp_gts<32>, false>, "vcmpgtsw"),
    vx(6 + record_bit, compare<8, cmp_eq<8>, true>, "vcmpequb.", sif_sets_cr),
    vx(70 + record_bit, compare<16, cmp_eq<16>, true>, "vcmpequh.", sif_sets_cr),
    vx(134 + record_bit, compare<32, cmp_eq<32>, true>, "vcmpequw.", sif_sets_cr),
    vx(518 + record_bit, compare<8, cmp_gtu<8>, true>, "vcmpgtub.", sif_sets_cr),
    vx(582 + record_bit, compare<16, cmp_gtu<16>, true>, "vcmpgtuh.", sif_sets_cr),
    vx(646 + record_bit, compare<32, cmp_gtu<32>, true>, "vcmpgtuw.", sif_sets_cr),
    vx(774 + record_bit, compare<8, cmp_gts<8>, true>, "vcmpgtsb.", sif_sets_cr),
    vx(838 + record_bit, compare<16, cmp_gts<16>, true>, "vcmpgtsh.", sif_sets_cr),
    vx(902 + record_bit, compare<32, cmp_gts<32>, true>, "vcmpgtsw.", sif_sets_cr),
    // Sums across.
    vx(1544, sum4<8, false>, "vsum4ubs"),
    vx(1800, sum4<8, true>, "vsum4sbs"),
    vx(1608, sum4<16, true>, "vsum4shs"),
    vx(1672, vsum2sws, "vsum2sws"),
    vx(1928, vsumsws, "vsumsws"),
    // Merges and splats.
    vx(12, merge<8, false>, "vmrghb"),
    vx(76, merge<16, false>, "vmrghh"),
    vx(140, merge<32, false>, "vmrghw"),
    vx(268, merge<8, true>, "vmrglb"),
    vx(332, merge<16, true>, "vmrglh"),
    vx(396, merge<32, true>, "vmrglw"),
    vx(524, splat<8>, "vspltb"),
    vx(588, splat<16>, "vsplth"),
    vx(652, splat<32>, "vspltw"),
    vx(780, splat_immediate<8>, "vspltisb"),
    vx(844, splat_immediate<16>, "vspltish"),
    vx(908, splat_immediate<32>, "vspltisw"),
    // Pack and unpack.
    vx(14, pack_elements<16, pack::modulo>, "vpkuhum"),
    vx(78, pack_elements<32, pack::modulo>, "vpkuwum"),
    vx(142, pack_elements<16, pack::unsigned_sat>, "vpkuhus"),
    vx(206, pack_elements<32, pack::unsigned_sat>, "vpkuwus"),
    vx(270, pack_elements<16, pack::signed_to_unsigned>, "vpkshus"),
    vx(334, pack_elements<32, pack::signed_to_unsigned>, "vpkswus"),
    vx(398, pack_elements<16, pack::signed_sat>, "vpkshss"),
    vx(462, pack_elements<32, pack::signed_sat>, "vpkswss"),
    vx(782, vpkpx, "vpkpx"),
    vx(526, unpack<8, false, false>, "vupkhsb"),
    vx(590, unpack<16, false, false>, "vupkhsh"),
    vx(654, unpack<8, true, false>, "vupklsb"),
    vx(718, unpack<16, true, false>, "vupklsh"),
    vx(846, unpack<16, false, true>, "vupkhpx"),
    vx(974, unpack<16, true, true>, "vupklpx"),
    // VSCR moves.
    vx(1540, mfvscr, "mfvscr"),
    vx(1604, mtvscr, "mtvscr"),
    // Floating point.
    vx(10, sim_vaddfp, "vaddfp"),
    vx(74, sim_vsubfp, "vsubfp"),
    vx(1034, sim_vmaxfp, "vmaxfp"),
    vx(1098, sim_vminfp, "vminfp"),
    vx(198, sim_vcmpeqfp<false>, "vcmpeqfp"),
    vx(454, sim_vcmpgefp<false>, "vcmpgefp"),
    vx(710, sim_vcmpgtfp<false>, "vcmpgtfp"),
    vx(966, sim_vcmpbfp<false>, "vcmpbfp"),
    vx(198 + record_bit, sim_vcmpeqfp<true>, "vcmpeqfp.", sif_sets_cr),
    vx(454 + record_bit, sim_vcmpgefp<true>, "vcmpgefp.", sif_sets_cr),
    vx(710 + record_bit, sim_vcmpgtfp<true>, "vcmpgtfp.", sif_sets_cr),
    vx(966 + record_bit, sim_vcmpbfp<true>, "vcmpbfp.", sif_sets_cr),
    vx(266, sim_vrefp, "vrefp"),
    vx(330, sim_vrsqrtefp, "vrsqrtefp"),
    vx(394, sim_vexptefp, "vexptefp"),
    vx(458, sim_vlogefp, "vlogefp"),
    vx(522, sim_vrfi<0>, "vrfin"),
    vx(586, sim_vrfi<1>, "vrfiz"),
    vx(650, sim_vrfi<2>, "vrfip"),
    vx(714, sim_vrfi<3>, "vrfim"),
    vx(778, sim_vcfux, "vcfux"),
    vx(842, sim_vcfsx, "vcfsx"),
    vx(906, sim_vctuxs, "vctuxs"),
    vx(970, sim_vctsxs, "vctsxs"),
};

// The decoding tables, built from the list when the program is built: VA
// values 32-47 (null where the VX table decides: 35, 45), and the VX table
// by bits 21-31, whose free slots stop as illegal.
struct altivec_tables {
    // Indexed by the low six bits minus 32.
    sim_exec_fn va[16];
    // Indexed by all eleven low bits; it has no null entries, so it can be called without a test.
    sim_exec_fn vx[2048];
};

// Defaults go in first and the rows of altivec_insns then overwrite them, so the order matters.
// The function runs at compile time, where an index outside either table is a compile error and
// not a stray write.
constexpr altivec_tables build_tables() {
    altivec_tables t{};
    for (auto& f : t.va) f = nullptr;
    for (auto& f : t.vx) f = sim_insn_illegal;
    for (const sim_insn_desc& d : altivec_insns) {
        // The mask alone decides the table. For vperm, match & 63 is 43, which becomes slot 11 of
        // va.
        if (d.mask == va_mask)
            t.va[(d.match & 63) - 32] = d.exec;
        else
            t.vx[d.match & 0x7FF] = d.exec;
    }
    return t;
}

// Being constexpr, the tables need no initialisation at run time and can be used by code that runs
// before main.
constexpr altivec_tables tables = build_tables();

// --- vector loads and stores ---------------------------------------------------------------

sim_effective_address vector_ea(sim_core& core, uint32_t i) {
    const int a = int(insn_ra(i)), b = int(insn_rb(i));
    // As in other PowerPC indexed addressing, a zero in the rA field means the value 0 and not
    // register 0, so the contents and mask of r0 must not enter the address.
    if (a == 0) return {reg(core, b), known(core, b)};
    return {reg(core, a) + reg(core, b), known(core, a) & known(core, b)};
}

}  // namespace

// Returns a copy, so later writes to the register do not change a vector already read. Handlers
// count on this when vD is also one of their sources.
sim_vector sim_vr(sim_core& core, uint32_t n) {
    sim_vector v;
    for (int w = 0; w < 4; ++w) {
        v.w[w] = reg(core, vr_word(n, w));
        v.k[w] = known(core, vr_word(n, w));
    }
    return v;
}

// Writes each word together with its mask; a caller that changes part of a register has to read it
// first and pass the untouched words back, as sim_lve does.
void sim_set_vr(sim_core& core, uint32_t n, const sim_vector& v) {
    for (int w = 0; w < 4; ++w) set_reg(core, vr_word(n, w), v.w[w], v.k[w]);
}

// The bit is sticky: it is ORed in, so results that do not saturate leave an earlier saturation
// standing.
void sim_set_vscr_sat(sim_core& core) { reg(core, rw::vscr) |= vscr_sat; }

// Clears the four bits of field 6 before inserting the new ones, so the other seven CR fields keep
// their values.
void sim_set_cr6(sim_core& core, uint32_t nibble) {
    reg(core, rw::cr) = (reg(core, rw::cr) & ~cr_field(6)) | nibble_at_field(nibble, 6);
}

// Sets CR6 to 8 when all elements are true, 2 when none is and 0 for a mixture. Testing whole
// words suffices because true elements are all ones: a byte compare yielding 0xFFFFFF00 in one
// word is neither all nor none, and gives 0.
void sim_vector_record(sim_core& core, const uint32_t w[4]) {
    bool all = true, none = true;
    for (int j = 0; j < 4; ++j) {
        all = all && w[j] == 0xFFFFFFFFu;
        none = none && w[j] == 0;
    }
    sim_set_cr6(core, all ? 8 : none ? 2 : 0);
}

int sim_altivec(sim_core& core, uint32_t insn) {
    const uint32_t form = insn & 63;
    // The VA table must be asked first. In those forms the upper bits of the eleven-bit index
    // belong to vC, so going straight to vx would pick a different slot for each vC register.
    if (form >= 32 && form < 48 && tables.va[form - 32]) return tables.va[form - 32](core, insn);
    return tables.vx[insn & 0x7FF](core, insn);
}

// Hands out the same rows the tables were built from, so names and flags cannot drift from what is
// executed.
sim_insn_list sim_altivec_insns() { return altivec_insns; }

int sim_lvx(sim_core& core, uint32_t i) {
    const sim_effective_address ea = vector_ea(core, i);
    sim_vector d;
    // The low four address bits are dropped, so the access is always to an aligned 16-byte block:
    // address 0x1007 reads the words at 0x1000, 0x1004, 0x1008 and 0x100C into words 0 to 3.
    for (int w = 0; w < 4; ++w) sim_load_value(core, (ea.ea & ~15u) + 4 * w, ea.known, 4, &d.w[w], &d.k[w]);
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

int sim_stvx(sim_core& core, uint32_t i) {
    const sim_effective_address ea = vector_ea(core, i);
    // In a store the vD field names the source register. The address is aligned as in sim_lvx, and
    // each word is passed on with its own mask.
    const sim_vector s = sim_vr(core, insn_rd(i));
    for (int w = 0; w < 4; ++w) sim_store_value(core, (ea.ea & ~15u) + 4 * w, ea.known, 4, s.w[w], s.k[w]);
    return sim_executed;
}

// Loads one element of Width bytes into the place in the register that matches its address within
// the 16-byte block. For Width 2 and address 0x100B, at is 0x100A and e is 10 / 2 = 5, the low
// half of word 2.
template <int Width>
int sim_lve(sim_core& core, uint32_t i) {
    const sim_effective_address ea = vector_ea(core, i);
    const uint32_t at = ea.ea & ~uint32_t(Width - 1);
    uint32_t value = 0, mask = 0;
    sim_load_value(core, at, ea.known, Width, &value, &mask);
    // The old register is read so that the elements not loaded keep both their values and their
    // masks; the mask is inserted with the same element number as the value.
    sim_vector d = sim_vr(core, insn_rd(i));
    const int e = int(at & 15) / Width;
    put<8 * Width>(d.w, e, value);
    put<8 * Width>(d.k, e, mask);
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}

// The counterpart of sim_lve: the address selects which element is stored, not the instruction.
// For Width 1 and an address ending in 3, byte 3 of the register goes out with its eight mask
// bits.
template <int Width>
int sim_stve(sim_core& core, uint32_t i) {
    const sim_effective_address ea = vector_ea(core, i);
    const uint32_t at = ea.ea & ~uint32_t(Width - 1);
    const sim_vector s = sim_vr(core, insn_rd(i));
    const int e = int(at & 15) / Width;
    sim_store_value(core, at, ea.known, Width, get<8 * Width>(s.w, e), get<8 * Width>(s.k, e));
    return sim_executed;
}

// The two templates are defined in this source file, so other translation units can link just to
// the widths instantiated here: bytes, halfwords and words.
template int sim_lve<1>(sim_core&, uint32_t);
template int sim_lve<2>(sim_core&, uint32_t);
template int sim_lve<4>(sim_core&, uint32_t);
template int sim_stve<1>(sim_core&, uint32_t);
template int sim_stve<2>(sim_core&, uint32_t);
template int sim_stve<4>(sim_core&, uint32_t);

namespace {
// The permute control of lvsl (from = sh) and lvsr (from = 16 - sh):
// bytes from, from + 1, ...; known when the address's low four bits are.
int shift_control(sim_core& core, uint32_t i, bool right) {
    const sim_effective_address ea = vector_ea(core, i);
    const uint32_t sh = ea.ea & 15;
    // The largest byte produced is 31, so the control always stays within vperm's range. With sh =
    // 3, lvsl gives 3 to 18 and lvsr gives 13 to 28; with sh = 0, lvsr gives 16 to 31, which
    // selects all of vB.
    const uint32_t from = right ? 16 - sh : sh;
    sim_vector d;
    for (int p = 0; p < 16; ++p) put<8>(d.w, p, from + uint32_t(p));
    // Every byte depends on all four low address bits, so a single unknown one makes the whole
    // control unknown. Unknown higher bits do not matter, as the memory itself is not read.
    for (uint32_t& k : d.k) k = all_or_nothing((ea.known & 15) == 15);
    sim_set_vr(core, insn_rd(i), d);
    return sim_executed;
}
}  // namespace

int sim_lvsl(sim_core& core, uint32_t i) { return shift_control(core, i, false); }
int sim_lvsr(sim_core& core, uint32_t i) { return shift_control(core, i, true); }

}  // namespace ksx
