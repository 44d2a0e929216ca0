// The debug unit of a simulated core: its registers, what they watch, and
// the checks of the run loops and the memory callbacks.
#include "sim/sim_debug.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/bytes.h"
#include "ppc/ppc_debug_sprs.h"
#include "sim/sim_core.h"

namespace ksx {
namespace {


// Book E control bits.
namespace booke {
// These are DBCR0 bits, indexed by comparator number 0 to 3. booke_instruction walks this table in
// step with its own table of cause bits, so both must keep the same order.
inline constexpr uint32_t iac_enable[4] = {0x00800000u, 0x00400000u, 0x00200000u, 0x00100000u};
inline constexpr uint32_t dac1r = 0x00080000u, dac1w = 0x00040000u, dac2r = 0x00020000u, dac2w = 0x00010000u;
// The two IAC mode fields are read from DBCR1, and the DAC and DVC fields below from DBCR2. That
// iac12_mode and dac12_mode have the same value is no sharing: they apply to different registers.
inline constexpr uint32_t iac12_mode = 0x00C00000u, iac34_mode = 0x000000C0u;
inline constexpr uint32_t dac12_mode = 0x00C00000u;
inline constexpr uint32_t dvc1_mode = 0x000C0000u, dvc2_mode = 0x00030000u;
// e200: DAC1 linked to IAC1, DAC2 to IAC3 (DBCR2).
inline constexpr uint32_t dac_link[2] = {0x00200000u, 0x00100000u};
}  // namespace booke
// PPC405 control bits (DBCR0 instructions, DBCR1 data).
namespace p405 {
// The range bits ia12 and ia34 take effect only together with both single enables of their pair.
// The x bits then turn the range inside out.
inline constexpr uint32_t ia1 = 0x00800000u, ia2 = 0x00400000u, ia12 = 0x00200000u, ia12x = 0x00100000u,
                          ia3 = 0x00080000u, ia4 = 0x00040000u, ia34 = 0x00020000u, ia34x = 0x00010000u;
// Unlike the instruction side, da12 works as soon as one read or write enable of either comparator
// is set; see p4xx_data.
inline constexpr uint32_t d1r = 0x80000000u, d2r = 0x40000000u, d1w = 0x20000000u, d2w = 0x10000000u,
                          da12 = 0x00800000u, da12x = 0x00400000u;
}  // namespace p405
// PPC403 DBCR.
namespace p403 {
inline constexpr uint32_t iac1 = 0x00020000u, iac2 = 0x00010000u;
}  // namespace p403

// The last address of the 32-bit space, used as an inclusive upper bound, since one past it would
// not fit in 32 bits.
constexpr uint32_t all_ones = 0xFFFFFFFFu;

// --- intervals --------------------------------------------------------------------------

using intervals = std::vector<sim_debug_interval>;

// The bounds are inclusive and 64 bits wide, so a caller may pass a start just past the top of the
// address space: "greater than 0xFFFFFFFF" arrives as first = 0x100000000 and is dropped instead
// of wrapping to 0. Empty intervals are dropped too, and an end beyond the top is cut to it.
void add(intervals& v, uint64_t first, uint64_t last) {
    if (first > last || first > all_ones) return;
    v.push_back({uint32_t(first), uint32_t(std::min<uint64_t>(last, all_ones))});
}
void add_all(intervals& v) { v.push_back({0, all_ones}); }
// [first, end) where end 0 wraps to the top.
void add_half_open(intervals& v, uint32_t first, uint32_t end) {
    // A nonzero end at or below first adds nothing, so an empty range leaves no page watched.
    if (end == 0) add(v, first, all_ones);
    else if (end > first) add(v, first, uint64_t(end) - 1);
}
// The complement of [first, end) in at most two pieces. For first 0x1000 and end 0x2000 it adds 0
// to 0xFFF and 0x2000 to the top. A first of 0 has nothing below it, and an end of 0 means that
// the range already reaches the top, so that piece is left out.
void add_outside(intervals& v, uint32_t first, uint32_t end) {
    if (first) add(v, 0, first - 1);
    if (end) add(v, end, all_ones);
}

// Both ranges are inclusive. The sum is made in 64 bits so that an access at the top does not
// wrap: 4 bytes at 0xFFFFFFFE end at 0x100000001 here and not at 1. The width n must be at least
// 1.
bool overlaps(uint32_t a, int n, uint64_t first, uint64_t last) {
    const uint64_t lo = a, hi = uint64_t(a) + uint64_t(n) - 1;
    return lo <= last && hi >= first;
}
// Tests whether an access touches the range, not whether it lies wholly inside: 4 bytes at 0x0FFE
// touch [0x1000, 0x1010). End 0 means the top, as in add_half_open, so the watched intervals and
// this test agree.
bool in_half_open(uint32_t a, int n, uint32_t first, uint32_t end) {
    return overlaps(a, n, first, end == 0 ? uint64_t(all_ones) : uint64_t(end) - 1);
}

// --- Book E and PPC405 data value compare ---------------------------------------------------

// The access's bytes by lane (byte address modulo 4, lane 0 the lowest
// address) against the DVC word in the same lanes. Enables: bit 0x8 lane 0
// ... 0x1 lane 3; only lanes both enabled and accessed are compared.
// mode 1: all of them match; 2: any matches; 3: all of those of one half.
bool dvc_matches(uint32_t address, int width, uint32_t value, uint32_t dvc, uint32_t enables, int mode) {
    // Worked case: a half-word 0x1234 at an address ending in 2 uses lanes 2 and 3, so 0x12 is
    // compared with bits 8 to 15 of dvc and 0x34 with bits 0 to 7, provided enables has 0x2 and
    // 0x1 set.
    bool compared = false, all = true, any = false;
    bool half_all[2] = {true, true}, half_seen[2] = {false, false};
    for (int k = 0; k < width; ++k) {
        const uint32_t lane = (address + uint32_t(k)) & 3;
        if (!(enables & (0x8u >> lane))) continue;
        // The value is right-aligned with its most significant byte at the lowest address, so byte
        // k is counted from the top of the access width.
        const uint8_t got = uint8_t(value >> (8 * (width - 1 - k)));
        const uint8_t want = uint8_t(dvc >> (8 * (3 - lane)));
        compared = true;
        const bool same = got == want;
        all &= same;
        any |= same;
        half_seen[lane >> 1] = true;
        half_all[lane >> 1] &= same;
    }
    // With no lane both enabled and accessed, all would still hold its initial true and report a
    // match that compared nothing.
    if (!compared) return false;
    if (mode == 2) return any;
    // A half counts only when at least one of its lanes was compared, because half_all starts out
    // true for a half the access never touched.
    if (mode == 3) return (half_seen[0] && half_all[0]) || (half_seen[1] && half_all[1]);
    return all;
}

// --- the families ---------------------------------------------------------------------------

// Instruction comparators: the cause bits when the address is watched.
uint32_t booke_instruction(const sim_debug_unit& u, uint32_t pc, intervals* watch) {
    // Works in two ways, like its sister functions for the other families. With watch null it
    // tests pc and returns cause bits. With watch set, derive uses it to collect the addresses the
    // comparators cover, and the result for pc is ignored.
    const uint32_t d0 = u.dbcr[0], d1 = u.dbcr[1];
    uint32_t cause = 0;
    static constexpr uint32_t bits[4] = {sim_dbsr::iac1, sim_dbsr::iac2, sim_dbsr::iac3, sim_dbsr::iac4};
    for (int pair = 0; pair < 2; ++pair) {
        // Mode 2 is the range from the first register up to but not including the second, and mode
        // 3 is everything outside that range. Lower values leave the two comparators independent.
        const uint32_t mode = pair == 0 ? (d1 & booke::iac12_mode) >> 22 : (d1 & booke::iac34_mode) >> 6;
        const int first = 2 * pair;
        const bool both = (d0 & booke::iac_enable[first]) && (d0 & booke::iac_enable[first + 1]);
        // A range mode with just one of the pair enabled falls through to the single compares
        // below, where that comparator matches its own address.
        if (mode >= 2 && both) {
            const uint32_t lo = u.iac[first] & ~3u, end = u.iac[first + 1] & ~3u;
            if (watch) (mode == 3 ? add_outside : add_half_open)(*watch, lo, end);
            const bool inside = in_half_open(pc, 1, lo, end);
            // For the inclusive mode this is a hit when pc is inside, for the exclusive mode when
            // it is outside. A range hit reports both comparators of the pair.
            if (inside != (mode == 3)) cause |= bits[first] | bits[first + 1];
            continue;
        }
        for (int i = first; i < first + 2; ++i) {
            if (!(d0 & booke::iac_enable[i])) continue;
            // A comparator covers the whole aligned word, so a 16-bit VLE instruction in the
            // word's lower half, at a + 2, hits as well.
            const uint32_t a = u.iac[i] & ~3u;
            if (watch) add(*watch, a, a + 3);
            if ((pc & ~3u) == a) cause |= bits[i];
        }
    }
    return cause;
}

// DVC byte enables and mode of comparator i (Book E DBCR2).
void booke_dvc(const sim_debug_unit& u, int i, uint32_t* enables, int* mode) {
    // The byte enables of the first comparator are in bits 8 to 11 of DBCR2 and those of the
    // second in bits 0 to 3. Both come out in the layout dvc_matches expects, with 0x8 for lane 0.
    const uint32_t d2 = u.dbcr[2];
    *mode = int(i == 0 ? (d2 & booke::dvc1_mode) >> 18 : (d2 & booke::dvc2_mode) >> 16);
    *enables = i == 0 ? (d2 >> 8) & 0xF : d2 & 0xF;
}

// e200: a data comparator linked to an instruction comparator (IAC1 for
// DAC1, IAC3 for DAC2, or their pair as the pair's range mode says) hits
// only for the accesses of the instructions that one watches.
bool linked_instruction_ok(const sim_debug_unit& u, int i, uint32_t pc, bool linking) {
    // Without linking, or with the link bit of this comparator clear, the instruction address
    // places no limit on the data hit.
    if (!linking || !(u.dbcr[2] & booke::dac_link[i])) return true;
    // Comparator 0 maps to the pair starting at IAC1 and comparator 1 to the pair starting at
    // IAC3.
    const int first = 2 * i;
    const uint32_t mode = i == 0 ? (u.dbcr[1] & booke::iac12_mode) >> 22 : (u.dbcr[1] & booke::iac34_mode) >> 6;
    // The link looks at the IAC addresses and the range mode alone. It does not ask whether those
    // comparators are enabled in DBCR0, so an IAC can serve a link without stopping by itself.
    if (mode >= 2) return in_half_open(pc, 1, u.iac[first] & ~3u, u.iac[first + 1] & ~3u) != (mode == 3);
    return (pc & ~3u) == (u.iac[first] & ~3u);
}

// A hit needs an address match, a matching direction, a matching value and, on a linking core, the
// right instruction. With watch set, the intervals are added for comparators enabled in either
// direction; the direction is settled when a real access is checked.
uint32_t booke_data(const sim_debug_unit& u, uint32_t a, int n, bool write, uint32_t value, intervals* watch,
                    uint32_t pc = 0, bool linking = false) {
    const uint32_t d0 = u.dbcr[0];
    const uint32_t read_bit[2] = {booke::dac1r, booke::dac2r}, write_bit[2] = {booke::dac1w, booke::dac2w};
    const uint32_t cause_r[2] = {sim_dbsr::dac1r, sim_dbsr::dac2r}, cause_w[2] = {sim_dbsr::dac1w, sim_dbsr::dac2w};
    const uint32_t mode = (u.dbcr[2] & booke::dac12_mode) >> 22;
    // Value mode 0 or an empty set of byte enables means that the data value is not compared and
    // any value passes.
    auto value_ok = [&](int i) {
        uint32_t enables;
        int m;
        booke_dvc(u, i, &enables, &m);
        return m == 0 || !enables || dvc_matches(a, n, value, u.dvc[i], enables, m);
    };
    auto access_ok = [&](int i) { return (d0 & (write ? write_bit[i] : read_bit[i])) != 0; };
    if (mode >= 2) {
        // In a range mode the first comparator's enables, value compare and link speak for the
        // pair, and the hit is reported as DAC1. The second comparator supplies just the end
        // address.
        const bool on = (d0 & (read_bit[0] | write_bit[0])) != 0;
        if (!on) return 0;
        if (watch) (mode == 3 ? add_outside : add_half_open)(*watch, u.dac[0], u.dac[1]);
        const bool inside = in_half_open(a, n, u.dac[0], u.dac[1]);
        // An access that touches the range with even one byte counts as inside. It therefore hits
        // in the inclusive mode and misses in the exclusive one, even when its other bytes lie
        // outside.
        if (inside == (mode == 3) || !access_ok(0) || !value_ok(0)) return 0;
        // When intervals are being collected pc is a dummy 0, so the link must not be tested then.
        if (!watch && !linked_instruction_ok(u, 0, pc, linking)) return 0;
        return write ? cause_w[0] : cause_r[0];
    }
    uint32_t cause = 0;
    for (int i = 0; i < 2; ++i) {
        if (!(d0 & (read_bit[i] | write_bit[i]))) continue;
        // A single comparator watches exactly one byte. A wider access hits when any of its bytes
        // is that one: a word access at 0x1000 hits a DAC of 0x1002.
        if (watch) add(*watch, u.dac[i], u.dac[i]);
        if (overlaps(a, n, u.dac[i], u.dac[i]) && access_ok(i) && value_ok(i) &&
            (watch || linked_instruction_ok(u, i, pc, linking)))
            cause |= write ? cause_w[i] : cause_r[i];
    }
    return cause;
}

// The same scheme as booke_instruction, except that range and exclusion are separate bits of DBCR0
// instead of a mode field.
uint32_t p405_instruction(const sim_debug_unit& u, uint32_t pc, intervals* watch) {
    const uint32_t d0 = u.dbcr[0];
    uint32_t cause = 0;
    // One row describes a comparator pair: its control bits, the index in u.iac of its first
    // address register, and the cause bits its two members report.
    struct pair_bits {
        uint32_t first, second, range, exclusive;
        int iac;
        uint32_t cause_first, cause_second;
    };
    static constexpr pair_bits pairs[2] = {
        {p405::ia1, p405::ia2, p405::ia12, p405::ia12x, 0, sim_dbsr::ia1_4xx, sim_dbsr::ia2_4xx},
        {p405::ia3, p405::ia4, p405::ia34, p405::ia34x, 2, sim_dbsr::ia3_4xx, sim_dbsr::ia4_4xx},
    };
    for (const pair_bits& p : pairs) {
        // All three bits are needed for a range. With one enable missing the range bit is ignored,
        // and the enabled comparator matches its own word below.
        if ((d0 & p.range) && (d0 & p.first) && (d0 & p.second)) {
            const uint32_t lo = u.iac[p.iac] & ~3u, end = u.iac[p.iac + 1] & ~3u;
            const bool exclusive = (d0 & p.exclusive) != 0;
            if (watch) (exclusive ? add_outside : add_half_open)(*watch, lo, end);
            // Inside is a hit unless the range is exclusive. Both causes of the pair are reported,
            // since the range belongs to neither comparator alone.
            if (in_half_open(pc, 1, lo, end) != exclusive) cause |= p.cause_first | p.cause_second;
            continue;
        }
        if (d0 & p.first) {
            const uint32_t a = u.iac[p.iac] & ~3u;
            if (watch) add(*watch, a, a + 3);
            if ((pc & ~3u) == a) cause |= p.cause_first;
        }
        if (d0 & p.second) {
            const uint32_t a = u.iac[p.iac + 1] & ~3u;
            if (watch) add(*watch, a, a + 3);
            if ((pc & ~3u) == a) cause |= p.cause_second;
        }
    }
    return cause;
}

// Two independent comparators with no ranges, controlled from DBCR, which is kept in dbcr[0].
uint32_t p403_instruction(const sim_debug_unit& u, uint32_t pc, intervals* watch) {
    uint32_t cause = 0;
    const uint32_t enables[2] = {p403::iac1, p403::iac2};
    const uint32_t causes[2] = {sim_dbsr::ia1_4xx, sim_dbsr::ia2_4xx};
    for (int i = 0; i < 2; ++i) {
        if (!(u.dbcr[0] & enables[i])) continue;
        const uint32_t a = u.iac[i] & ~3u;
        if (watch) add(*watch, a, a + 3);
        if ((pc & ~3u) == a) cause |= causes[i];
    }
    return cause;
}

// The 4xx size field: 0 byte, 1 half-word, 2 word, 3 a 16-byte block.
constexpr uint32_t size_mask(uint32_t size) { return size == 0 ? 0 : size == 1 ? 1 : size == 2 ? 3 : 15; }

// Serves both 4xx families. They keep the same kinds of fields in different registers and
// positions, so these are first brought into the common arrays r_en, w_en and size, and the code
// after that no longer cares which layout they had.
uint32_t p4xx_data(const sim_debug_unit& u, uint32_t a, int n, bool write, uint32_t value, intervals* watch) {
    const bool is405 = u.family == sdf_405;
    // The PPC405 keeps its data controls in DBCR1. The PPC403 has the single DBCR, which also
    // holds its instruction enables.
    const uint32_t w = is405 ? u.dbcr[1] : u.dbcr[0];
    // Per comparator: read and write enables and the size.
    uint32_t r_en[2], w_en[2], size[2];
    if (is405) {
        // The array entries keep the masked bit itself and not 0 or 1, so they may be tested for
        // nonzero but not compared with 1.
        r_en[0] = w & p405::d1r, r_en[1] = w & p405::d2r, w_en[0] = w & p405::d1w, w_en[1] = w & p405::d2w;
        size[0] = (w >> 26) & 3, size[1] = (w >> 24) & 3;
    } else {
        r_en[0] = w & 0x8000, w_en[0] = w & 0x4000, size[0] = (w >> 12) & 3;
        r_en[1] = w & 0x800, w_en[1] = w & 0x400, size[1] = (w >> 8) & 3;
    }
    const uint32_t cause_r[2] = {sim_dbsr::dr1_4xx, sim_dbsr::dr2_4xx}, cause_w[2] = {sim_dbsr::dw1_4xx, sim_dbsr::dw2_4xx};
    auto value_ok = [&](int i) {
        // The family without value compare accepts any value, so the fields read below are never
        // taken from the PPC403 layout.
        if (!is405) return true;
        const int mode = int(i == 0 ? (w >> 18) & 3 : (w >> 16) & 3);
        const uint32_t enables = i == 0 ? (w >> 12) & 0xF : (w >> 8) & 0xF;
        return mode == 0 || !enables || dvc_matches(a, n, value, u.dvc[i], enables, mode);
    };
    if (is405 && (w & p405::da12)) {
        // Any one enable of either comparator arms the range, and an access then needs its
        // direction enabled in either of them. The value is compared with the first DVC, and the
        // hit is reported as the first comparator's.
        if (!(r_en[0] | w_en[0] | r_en[1] | w_en[1])) return 0;
        const bool exclusive = (w & p405::da12x) != 0;
        if (watch) (exclusive ? add_outside : add_half_open)(*watch, u.dac[0], u.dac[1]);
        // Touching the range at all is a miss when it is exclusive; not touching it is a miss when
        // it is inclusive.
        if (in_half_open(a, n, u.dac[0], u.dac[1]) == exclusive) return 0;
        if (!(write ? (w_en[0] | w_en[1]) : (r_en[0] | r_en[1])) || !value_ok(0)) return 0;
        return write ? cause_w[0] : cause_r[0];
    }
    uint32_t cause = 0;
    for (int i = 0; i < 2; ++i) {
        if (!(r_en[i] | w_en[i])) continue;
        const uint32_t m = size_mask(size[i]);
        // The size field sets the watched block, aligned to its own size. With size 3 and a DAC of
        // 0x1234 the mask is 15, and the block is 0x1230 to 0x123F.
        const uint32_t lo = u.dac[i] & ~m;
        if (watch) add(*watch, lo, lo + m);
        if (overlaps(a, n, lo, lo + m) && (write ? w_en[i] : r_en[i]) && value_ok(i))
            cause |= write ? cause_w[i] : cause_r[i];
    }
    return cause;
}

// 6xx class. Comparison modes of the e300 IBCR/DBCR: the first register
// at or above (0x00C00000) or below (0x00800000), the pair as a range
// (0x00E20000), the second register at or above (0x00300000) or below
// (0x00200000); otherwise equal.
struct e300_mode {
    // When range is set the two per-register codes stay 0 and are not looked at.
    bool range;
    int first, second;  // 0 equal, 1 at or above, 2 below
};
e300_mode e300_mode_of(uint32_t w) {
    e300_mode m{};
    // The range pattern must be tested first, because it contains the bits of the single modes.
    // Taken by the lines below, 0x00E20000 would read as "first at or above, second below", two
    // independent conditions and not one range.
    if ((w & 0x00E20000u) == 0x00E20000u) {
        m.range = true;
        return m;
    }
    if (w & 0x00800000u) m.first = (w & 0x00400000u) ? 1 : 2;
    if (w & 0x00200000u) m.second = (w & 0x00100000u) ? 1 : 2;
    return m;
}

// Outside the e300 the mode is all zero, and the loop stops after one register, which gives a
// plain equality compare against IABR.
uint32_t six_instruction(const sim_debug_unit& u, uint32_t pc, intervals* watch) {
    const bool e300 = u.family == sdf_e300;
    const e300_mode m = e300 ? e300_mode_of(u.dbcr[1]) : e300_mode{};
    const uint32_t causes[2] = {sim_dbsr::iac1, sim_dbsr::iac2};
    uint32_t cause = 0;
    if (m.range) {
        // A range needs the enable bit in both address registers. With one of them clear the pair
        // watches nothing, and neither register falls back to a compare of its own.
        if (!(u.iac[0] & 2) || !(u.iac[1] & 2)) return 0;
        const uint32_t lo = u.iac[0] & ~3u, end = u.iac[1] & ~3u;
        if (watch) add_half_open(*watch, lo, end);
        return in_half_open(pc, 1, lo, end) ? causes[0] : 0;
    }
    for (int i = 0; i < (e300 ? 2 : 1); ++i) {
        const uint32_t r = u.iac[i];
        if (!(r & 2)) continue;  // BE: enabled
        const uint32_t a = r & ~3u;
        const int how = i == 0 ? m.first : m.second;
        bool hit;
        if (how == 1) {
            if (watch) add(*watch, a, all_ones);
            hit = pc >= a;
        } else if (how == 2) {
            // Nothing lies below address 0. Without the test on a, a - 1 would wrap to 0xFFFFFFFF
            // and mark the whole address space as watched.
            if (watch && a) add(*watch, 0, a - 1);
            hit = pc < a;
        } else {
            if (watch) add(*watch, a, a + 3);
            hit = (pc & ~3u) == a;
        }
        if (hit) cause |= causes[i];
    }
    return cause;
}

// Takes no access value, because this family matches on address and direction alone.
uint32_t six_data(const sim_debug_unit& u, uint32_t a, int n, bool write, intervals* watch) {
    const bool e300 = u.family == sdf_e300;
    const e300_mode m = e300 ? e300_mode_of(u.dbcr[2]) : e300_mode{};
    const uint32_t cause_r[2] = {sim_dbsr::dac1r, sim_dbsr::dac2r}, cause_w[2] = {sim_dbsr::dac1w, sim_dbsr::dac2w};
    // The two lowest bits of the address register are its enables: 1 for reads, 2 for writes.
    auto access_ok = [&](uint32_t r) { return (r & (write ? 2u : 1u)) != 0; };
    if (m.range) {
        if (!(u.dac[0] & 3)) return 0;
        // The low three bits hold controls and not address, so matching works on aligned 8-byte
        // units. In range mode the first register alone supplies the enables.
        const uint32_t lo = u.dac[0] & ~7u, end = u.dac[1] & ~7u;
        if (watch) add_half_open(*watch, lo, end);
        return in_half_open(a, n, lo, end) && access_ok(u.dac[0]) ? (write ? cause_w[0] : cause_r[0]) : 0;
    }
    uint32_t cause = 0;
    for (int i = 0; i < (e300 ? 2 : 1); ++i) {
        const uint32_t r = u.dac[i];
        if (!(r & 3)) continue;
        const uint32_t lo = r & ~7u;
        const int how = i == 0 ? m.first : m.second;
        bool hit;
        if (how == 1) {
            if (watch) add(*watch, lo, all_ones);
            // The last byte decides: 4 bytes at 0x0FFE reach 0x1001 and hit "at or above 0x1000".
            // The sum is made in 64 bits so that an access at the top of memory does not wrap to a
            // small address.
            hit = uint64_t(a) + uint64_t(n) - 1 >= lo;
        } else if (how == 2) {
            if (watch && lo) add(*watch, 0, lo - 1);
            // Here the first byte decides, so an access that starts below the limit and runs
            // across it hits too.
            hit = a < lo;
        } else {
            if (watch) add(*watch, lo, lo + 7);
            hit = overlaps(a, n, lo, lo + 7);
        }
        if (hit && access_ok(r)) cause |= write ? cause_w[i] : cause_r[i];
    }
    return cause;
}

// --- MPC5xx/8xx ---------------------------------------------------------------------------

// Compare type codes: 4 equal, 5 less than, 6 greater than, 7 not equal.
bool compare(uint32_t type, int64_t got, int64_t want) {
    // The operands are 64-bit so that one function orders both unsigned 32-bit addresses and
    // sign-extended data values. Each active code has bit 2 set, which is why callers test type &
    // 4 to see whether a comparator is in use.
    switch (type) {
    case 4: return got == want;
    case 5: return got < want;
    case 6: return got > want;
    case 7: return got != want;
    default: return false;
    }
}
void type_interval(intervals& v, uint32_t type, uint32_t value) {
    switch (type) {
    case 4: add(v, value, value); break;
    // No address is less than 0, and value - 1 would wrap to the top.
    case 5: if (value) add(v, 0, value - 1); break;
    case 6: add(v, uint64_t(value) + 1, all_ones); break;
    // This takes in the excluded address as well. A superset does no harm, because the interval
    // just decides where to look and compare settles each address exactly.
    case 7: add_all(v); break;
    default: break;
    }
}

// The instruction watchpoints IW0-IW3 that the address raises (bit n).
uint32_t mpc8xx_instruction_watchpoints(const sim_debug_unit& u, uint32_t pc, intervals* watch) {
    // Has no side effects: the event counters are left to the callers that act on a hit, so it can
    // also be used to qualify load/store watchpoints or to report signals.
    bool match[4];
    for (int i = 0; i < 4; ++i) {
        // The compare types are packed three bits each from the top of ICTRL: shifts 29, 26, 23
        // and 20 for comparators 0 to 3.
        const uint32_t type = (u.ictrl >> (29 - 3 * i)) & 7;
        match[i] = compare(type, pc, u.cmp[i]);
        // The interval of each active comparator is collected, whether or not a watchpoint below
        // uses it.
        if (watch && (type & 4)) type_interval(*watch, type, u.cmp[i]);
    }
    uint32_t hits = 0;
    for (int w = 0; w < 4; ++w) {
        // Mode 2 ties a watchpoint to the comparator of its own number. Mode 3 combines a pair:
        // watchpoints 0 and 2 need both members, while 1 and 3 take either. Other values leave the
        // watchpoint off.
        const uint32_t mode = (u.ictrl >> (18 - 2 * w)) & 3;
        bool hit = false;
        if (mode == 2) hit = match[w];
        else if (mode == 3) hit = w == 0 ? match[0] && match[1] : w == 1 ? match[0] || match[1]
                                  : w == 2 ? match[2] && match[3] : match[2] || match[3];
        if (hit) hits |= 1u << w;
    }
    return hits;
}

// Counter n (0 COUNTA, 1 COUNTB) counts the events of its source: 1 the
// instruction watchpoint IWn, 2 the load/store watchpoint LWn. True when
// it runs out with this event (the counter then stops).
bool counter_expires(sim_debug_unit& u, int n, uint32_t source) {
    // The low two bits of the register select the source and the upper half is the remaining
    // count. From 0x00030001, two instruction events bring it to 0x00010001; the third empties it,
    // clears the source and returns true.
    uint32_t& c = u.count[n];
    // An event of another source, or a count that is already 0, leaves the register untouched, so
    // the subtraction below cannot borrow.
    if ((c & 3) != source || !(c >> 16)) return false;
    c -= 0x10000u;
    if (c >> 16) return false;
    c &= ~3u;
    return true;
}

// Whether watchpoint events of a kind break: the software-trap enable is
// set and, when a counter counts that watchpoint, the counter ran out.
bool mpc8xx_breaks(sim_debug_unit& u, bool enabled, int watchpoint, uint32_t source) {
    if (!enabled) return false;
    // Only the first two watchpoints of a kind have a counter. When the counter is empty or set to
    // another source, each event breaks at once.
    if (watchpoint < 2 && (u.count[watchpoint] & 3) == source && (u.count[watchpoint] >> 16))
        return counter_expires(u, watchpoint, source);
    return true;
}

// Takes the unit by non-const reference because a hit may use up a count. It must therefore be
// called once for an instruction about to run, not as a query.
uint32_t mpc8xx_instruction(sim_debug_unit& u, uint32_t pc, intervals* watch) {
    const uint32_t hits = mpc8xx_instruction_watchpoints(u, pc, watch);
    // While derive is collecting intervals this must end here, or the dummy address 0 could use up
    // a counted event.
    if (watch || !hits) return 0;
    bool stop = false;
    // The |= evaluates mpc8xx_breaks for each watchpoint that hit, even after one has asked to
    // stop, so both counters see their event.
    for (int w = 0; w < 4; ++w)
        if (hits & (1u << w)) stop |= mpc8xx_breaks(u, (u.ictrl & (0x800u >> w)) != 0, w, 1);
    // The enable in DER is applied last: a watchpoint masked there still counts but does not stop
    // the run.
    return stop && (u.der & sim_icr::instruction_break) ? sim_icr::instruction_break : 0;
}

// The data value of an access against CMPG (i 0) or CMPH (i 1): the size
// (1 word, 2 half-word, 3 byte), the sign and the byte mask (a set bit
// leaves the byte of that significance, bit 0 the lowest, out).
bool mpc8xx_value(const sim_debug_unit& u, int i, uint32_t value) {
    const uint32_t type = (u.lctrl1 >> (23 - 3 * i)) & 7;
    // An unused comparator never matches, so a watchpoint that requires it cannot hit.
    if (!(type & 4)) return false;
    const uint32_t size = (u.lctrl1 >> (14 - 2 * i)) & 3;
    const bool sign = (u.lctrl1 >> (11 - i)) & 1;
    const uint32_t mask_bits = (u.lctrl1 >> (6 - 4 * i)) & 0xF;
    // Size code 0, which the list above does not name, is treated like a word.
    uint32_t keep = size == 3 ? 0xFFu : size == 2 ? 0xFFFFu : all_ones;
    for (int b = 0; b < 4; ++b)
        if (mask_bits & (1u << b)) keep &= ~(0xFFu << (8 * b));
    uint32_t got = value & keep, want = u.cmp[6 + i] & keep;
    int64_t g = got, w = want;
    // Both operands are moved to the top of a 32-bit word and shifted back arithmetically. The
    // byte 0xFE becomes 0xFE000000 and then -2, which is less than 1; without the sign option it
    // stays 254.
    if (sign) {
        const int bits = size == 3 ? 8 : size == 2 ? 16 : 32;
        g = int64_t(int32_t(got << (32 - bits)) >> (32 - bits));
        w = int64_t(int32_t(want << (32 - bits)) >> (32 - bits));
    }
    return compare(type, g, w);
}

// The load/store watchpoints LW0, LW1 (bit n) that an access raises.
uint32_t mpc8xx_load_store_watchpoints(const sim_debug_unit& u, uint32_t a, int n, bool write, uint32_t value,
                                       uint32_t pc, intervals* watch);

// Decides whether an access breaks, on top of the side-effect-free watchpoint test. As on the
// instruction side, the counters move here and DER is consulted after them.
uint32_t mpc8xx_data(sim_debug_unit& u, uint32_t a, int n, bool write, uint32_t value, uint32_t pc, intervals* watch) {
    const uint32_t hits = mpc8xx_load_store_watchpoints(u, a, n, write, value, pc, watch);
    // Collecting intervals must touch neither the counters nor BAR.
    if (watch) return 0;
    const uint32_t l2 = u.lctrl2;
    bool stop = false;
    for (int w = 0; w < 2; ++w)
        if (hits & (1u << w)) stop |= mpc8xx_breaks(u, (l2 & (w == 0 ? 0x2u : 0x1u)) != 0, w, 2);
    if (!stop || !(u.der & sim_icr::load_store_break)) return 0;
    // BAR is written just before a break is reported, so an access that matched without stopping
    // leaves the address of the earlier break in place.
    u.bar = a;
    return sim_icr::load_store_break;
}

uint32_t mpc8xx_load_store_watchpoints(const sim_debug_unit& u, uint32_t a, int n, bool write, uint32_t value,
                                       uint32_t pc, intervals* watch) {
    const uint32_t l1 = u.lctrl1, l2 = u.lctrl2;
    bool address_match[2];
    for (int i = 0; i < 2; ++i) {
        const uint32_t type = (l1 >> (29 - 3 * i)) & 7;
        const uint32_t rw = (l1 >> (18 - 2 * i)) & 3;  // 2 read, 3 write, else either
        bool hit;
        // Equality means that the access covers the address with any of its bytes. The other
        // compare types look at the starting address alone.
        if (type == 4) hit = overlaps(a, n, u.cmp[4 + i], u.cmp[4 + i]);
        else hit = compare(type, a, u.cmp[4 + i]);
        // The interval is added before the direction is applied, so that it serves loads and
        // stores alike.
        if (watch && (type & 4)) type_interval(*watch, type, u.cmp[4 + i]);
        if (rw == 2 && write) hit = false;
        if (rw == 3 && !write) hit = false;
        address_match[i] = hit;
    }
    // Intervals come from addresses alone. The pc and value passed with watch are dummies and must
    // not reach the tests below.
    if (watch) return 0;
    const uint32_t iw = mpc8xx_instruction_watchpoints(u, pc, nullptr);
    uint32_t hits = 0;
    for (int w = 0; w < 2; ++w) {
        // The 10-bit group of LWn: EN, IA(2), IADC, LA(2), LADC, LD(2), LDDC.
        const uint32_t g = (l2 >> (w == 0 ? 22 : 12)) & 0x3FF;
        // Each later test applies only when its own "don't care" bit is set, so it can only narrow
        // the hit: a group of just 0x200 accepts any access that gets this far.
        if (!(g & 0x200)) continue;
        // The access must come from an instruction that raises the selected IW watchpoint. iw is
        // computed from the pc passed in, so that has to be the accessing instruction's address.
        if ((g & 0x40) && !(iw & (1u << ((g >> 7) & 3)))) continue;
        // Selector 0 takes comparator E, 1 takes F, 2 needs both and 3 takes either. The group
        // 0x228 has selector 2: with E "greater than 0x0FFF" and F "less than 0x2000", it watches
        // accesses starting at 0x1000 to 0x1FFF.
        if (g & 0x8) {
            const uint32_t la = (g >> 4) & 3;
            const bool e = address_match[0], f = address_match[1];
            const bool ok = la == 0 ? e : la == 1 ? f : la == 2 ? e && f : e || f;
            if (!ok) continue;
        }
        // The same four selections, made on the data comparators G and H.
        if (g & 0x1) {
            const uint32_t ld = (g >> 1) & 3;
            const bool gm = mpc8xx_value(u, 0, value), hm = mpc8xx_value(u, 1, value);
            const bool ok = ld == 0 ? gm : ld == 1 ? hm : ld == 2 ? gm && hm : gm || hm;
            if (!ok) continue;
        }
        hits |= 1u << w;
    }
    return hits;
}

// --- derived state -----------------------------------------------------------------------------

// e200: comparators whose events only feed the debug counter (DBCR0
// counter enables 0x100 and 0x80, DBCR3 naming the comparators in the
// DBCR0 bit positions: counter 1 in its upper half, counter 2 in its lower
// half shifted down by 16).
uint32_t counted_bits(const sim_debug_unit& u, int counter) {
    // Returning 0 for the other families is what makes with_counters and through_counters pass
    // their checks straight through.
    if (u.family != sdf_e200) return 0;
    if (counter == 0) return (u.dbcr[0] & 0x100u) ? u.dbcr[3] & 0xFFFF0000u : 0;
    return (u.dbcr[0] & 0x80u) ? (u.dbcr[3] & 0xFFFFu) << 16 : 0;
}

// The cause of an e200 event through its counters: a counted comparator
// stops only when its counter runs out.
uint32_t through_counters(sim_debug_unit& u, uint32_t cause, uint32_t enabled) {
    // Comparators enabled in their own right stop at once, whatever the counters say. The counters
    // can only add causes to these.
    uint32_t out = cause & enabled;
    for (int n = 0; n < 2; ++n) {
        const uint32_t bits = cause & counted_bits(u, n);
        if (!bits) continue;
        const int shift = n == 0 ? 16 : 0;
        uint32_t left = (u.dbcnt >> shift) & 0xFFFF;
        // A counter at 0 has run out or was never loaded. It ignores events instead of wrapping to
        // 0xFFFF.
        if (!left) continue;
        // One check takes one count, even when several comparators of the counter hit together.
        // With 2 left, the first hit is swallowed and the second returns its bits and records the
        // expiry.
        --left;
        u.dbcnt = (u.dbcnt & ~(0xFFFFu << shift)) | (left << shift);
        if (!left) {
            out |= bits;
            ++u.counter_expiries[n];
        }
    }
    return out;
}

// A comparator that only feeds a counter is not enabled in DBCR0, so the plain Book E check would
// skip it. Its enable is lent for the length of the check and taken back before the counters are
// worked out, so DBCR0 reads the same to the program afterwards.
template <typename F>
uint32_t with_counters(sim_debug_unit& u, bool watching, F check) {
    const uint32_t extra = counted_bits(u, 0) | counted_bits(u, 1);
    if (!extra) return check();
    const uint32_t enabled = u.dbcr[0];
    u.dbcr[0] |= extra;
    const uint32_t cause = check();
    u.dbcr[0] = enabled;
    // When intervals are collected no event has happened, so the counters stay as they are.
    // Otherwise the original enables are passed on, widened by the bits outside 0x00FF0000, which
    // no counter governs.
    return watching ? cause : through_counters(u, cause, enabled | ~0x00FF0000u);
}

// With watch null this is a real event and may use up counters, so one executed instruction should
// lead to one call.
uint32_t instruction_cause(sim_debug_unit& u, uint32_t pc, intervals* watch) {
    switch (u.family) {
    case sdf_booke: return booke_instruction(u, pc, watch);
    case sdf_e200: return with_counters(u, watch != nullptr, [&] { return booke_instruction(u, pc, watch); });
    case sdf_405: return p405_instruction(u, pc, watch);
    case sdf_403: return p403_instruction(u, pc, watch);
    case sdf_6xx:
    case sdf_e300: return six_instruction(u, pc, watch);
    case sdf_8xx: return mpc8xx_instruction(u, pc, watch);
    default: return 0;
    }
}

uint32_t data_cause(sim_debug_unit& u, uint32_t a, int n, bool write, uint32_t value, uint32_t pc, intervals* watch) {
    switch (u.family) {
    // The plain Book E family leaves out pc and linking, so DBCR2's link bits have no effect
    // there.
    case sdf_booke: return booke_data(u, a, n, write, value, watch);
    case sdf_e200:
        return with_counters(u, watch != nullptr,
                             [&] { return booke_data(u, a, n, write, value, watch, pc, true); });
    case sdf_405:
    case sdf_403: return p4xx_data(u, a, n, write, value, watch);
    case sdf_6xx:
    case sdf_e300: return six_data(u, a, n, write, watch);
    case sdf_8xx: return mpc8xx_data(u, a, n, write, value, pc, watch);
    default: return 0;
    }
}

// Rebuilds the shortcuts that the run loops and memory callbacks test before any exact compare:
// the page bitmap, the data intervals and the active flags. It must run after each change to a
// comparator register or to the program breakpoints, or a new breakpoint on an unmarked page would
// never be looked at.
void derive(sim_core& core) {
    sim_debug_unit& u = core.debug;
    intervals code;
    instruction_cause(u, 0, &code);
    std::memset(u.watched_pages, 0, sizeof u.watched_pages);
    // One bit stands for a 64 KB page. An interval from 0x1FFFC to 0x20003 sets the bits of pages
    // 1 and 2. The loop variable is wider than a page number, so an interval up to the last page
    // still ends.
    for (const sim_debug_interval& i : code)
        for (uint32_t page = i.first >> 16; page <= (i.last >> 16); ++page)
            u.watched_pages[page >> 6] |= 1ull << (page & 63);
    bool memory = false;
    for (const sim_bp_memory_run& r : u.bp_memory) {
        if (!(r.bits & sim_bp_memory_program)) continue;
        memory = true;
        for (uint32_t page = r.first >> 16; page <= (r.last >> 16); ++page)
            u.watched_pages[page >> 6] |= 1ull << (page & 63);
    }
    u.instruction_active = !code.empty() || memory;
    u.data_intervals.clear();
    // The address, width, direction and value are placeholders; with watch set, just the collected
    // intervals matter.
    data_cause(u, 0, 1, false, 0, 0, &u.data_intervals);
    u.data_active = !u.data_intervals.empty();
    const bool fourxx = u.family == sdf_405 || u.family == sdf_403;
    const bool booke = u.family == sdf_booke || u.family == sdf_e200;
    // The two architecture groups keep the branch event in their own DBCR0 constants, and the
    // family check keeps one group's bit from being read as the other's.
    u.branch_event = (fourxx && (u.dbcr[0] & sim_4xx_event::dbcr0_bt)) || (booke && (u.dbcr[0] & sim_dbcr0_brt));
    u.exception_event = fourxx && (u.dbcr[0] & sim_4xx_event::dbcr0_ede);
    // Every instruction through the check before it and the list handlers
    // (no decoded records, no compiled blocks) while either is on.
    if (u.branch_event || u.exception_event) {
        std::memset(u.watched_pages, 0xFF, sizeof u.watched_pages);
        u.instruction_active = true;
    }
}

uint32_t word_at(const sim_debug_unit& u, const uint8_t* p, bool target_order) {
    // The byte order of the target applies only where the caller asks for it; any other image is
    // big-endian on every core.
    return target_order && u.little_endian ? get_u32le(p) : get_u32be(p);
}

// The SPRs of each family: where each one lives.
uint32_t* register_of(sim_debug_unit& u, uint32_t n) {
    // The one place that knows which SPR lands in which field. Null means that the family has no
    // such register here, and the read and write entries turn that into false. The subtractions
    // rely on the numbers of a group being consecutive.
    switch (u.family) {
    case sdf_booke:
    case sdf_e200:
        if (n >= debug_spr::dbcr0 && n <= debug_spr::dbcr2) return &u.dbcr[n - debug_spr::dbcr0];
        if (n >= debug_spr::iac1 && n < debug_spr::iac1 + 4) return &u.iac[n - debug_spr::iac1];
        if (n >= debug_spr::dac1 && n < debug_spr::dac1 + 2) return &u.dac[n - debug_spr::dac1];
        if (n >= debug_spr::dvc1 && n < debug_spr::dvc1 + 2) return &u.dvc[n - debug_spr::dvc1];
        if (u.family == sdf_e200 && n == debug_spr::dbcr3) return &u.dbcr[3];
        if (u.family == sdf_e200 && n == debug_spr::dbcnt) return &u.dbcnt;
        return nullptr;
    case sdf_405:
    case sdf_403:
        if (n == debug_spr::dbcr0_4xx) return &u.dbcr[0];
        if (n == debug_spr::iac1_4xx || n == debug_spr::iac2_4xx) return &u.iac[n - debug_spr::iac1_4xx];
        if (n == debug_spr::dac1_4xx || n == debug_spr::dac2_4xx) return &u.dac[n - debug_spr::dac1_4xx];
        if (u.family == sdf_405 && (n == debug_spr::iac3_405 || n == debug_spr::iac4_405)) return &u.iac[2 + n - debug_spr::iac3_405];
        if (u.family == sdf_405 && (n == debug_spr::dvc1_405 || n == debug_spr::dvc2_405)) return &u.dvc[n - debug_spr::dvc1_405];
        return nullptr;
    case sdf_6xx:
    case sdf_e300:
        if (n == debug_spr::iabr) return &u.iac[0];
        if (n == debug_spr::dabr) return &u.dac[0];
        if (u.family == sdf_e300) {
            if (n == debug_spr::iabr2) return &u.iac[1];
            if (n == debug_spr::dabr2) return &u.dac[1];
            // IBCR and DBCR go to dbcr[1] and dbcr[2], where six_instruction and six_data look for
            // them and where sim_debug_images puts them.
            if (n == debug_spr::ibcr) return &u.dbcr[1];
            if (n == debug_spr::dbcr_e300) return &u.dbcr[2];
        }
        return nullptr;
    case sdf_8xx:
        // CMPA to CMPD fill cmp[0] to cmp[3], the instruction comparators. CMPE to CMPH fill
        // cmp[4] to cmp[7], of which the first two compare addresses and the last two data values.
        if (n >= debug_spr::cmpa && n < debug_spr::cmpa + 4) return &u.cmp[n - debug_spr::cmpa];
        if (n >= debug_spr::cmpe && n < debug_spr::cmpe + 4) return &u.cmp[4 + n - debug_spr::cmpe];
        if (n == debug_spr::counta || n == debug_spr::countb) return &u.count[n - debug_spr::counta];
        if (n == debug_spr::lctrl1) return &u.lctrl1;
        if (n == debug_spr::lctrl2) return &u.lctrl2;
        if (n == debug_spr::ictrl) return &u.ictrl;
        if (n == debug_spr::der) return &u.der;
        if (n == debug_spr::bar) return &u.bar;
        return nullptr;
    default: return nullptr;
    }
}

// Only asks the models to end the run. The callers store the cause in the stop_cause word first,
// so it is in place when the stop is requested.
void stop_run(sim_core& core) { core.services.models.stop(core.services.models.context); }

}  // namespace

// Replaces the whole unit, so comparator registers, program breakpoints and the debug channel's
// queued bytes are all dropped.
void sim_debug_configure(sim_core& core, uint8_t family, bool little_endian) {
    core.debug = sim_debug_unit{};
    core.debug.family = family;
    core.debug.little_endian = little_endian;
}

bool sim_debug_spr_read(sim_core& core, uint32_t n, uint32_t* value) {
    sim_debug_unit& u = core.debug;
    // The status register is not a field of the unit. It is the stop_cause word of the register
    // image, the one the stop functions set their bits in.
    const bool status = (n == debug_spr::dbsr && (u.family == sdf_booke || u.family == sdf_e200)) ||
                        (n == debug_spr::dbsr_4xx && (u.family == sdf_405 || u.family == sdf_403)) ||
                        (n == debug_spr::icr && u.family == sdf_8xx);
    if (status) {
        // The registers live in the image between requests.
        const sim_context& c = core.backend.image_loaded ? core.engine.ctx : core.backend.image;
        *value = c.reg[rw::stop_cause];
        return true;
    }
    const uint32_t* r = register_of(u, n);
    // False leaves *value untouched and tells the caller that this SPR does not belong to the
    // debug unit.
    if (!r) return false;
    *value = *r;
    return true;
}

// The status registers are not in register_of, so a write to one returns false here and is left to
// the caller.
bool sim_debug_spr_write(sim_core& core, uint32_t n, uint32_t value) {
    uint32_t* r = register_of(core.debug, n);
    if (!r) return false;
    *r = value;
    // A program running on the core may write these registers too, so the watched pages must
    // follow at once.
    derive(core);
    return true;
}

// Loads the debug registers from the debugger's image. A length that does not fit the family
// returns 0 before anything is changed.
int sim_debug_images(sim_core& core, const uint8_t* data, uint32_t length) {
    sim_debug_unit& u = core.debug;
    switch (u.family) {
    case sdf_booke:
    case sdf_405:
    case sdf_403: {
        const uint32_t words = u.family == sdf_403 ? 1 : u.family == sdf_405 ? 2 : 3;
        if (length < 4 || length > 4 * words || length % 4) return 0;
        // A short image clears the registers it does not carry: 8 bytes on a Book E core load
        // DBCR0 and DBCR1 and set DBCR2 to 0.
        for (uint32_t i = 0; i < words; ++i) u.dbcr[i] = 4 * i < length ? word_at(u, data + 4 * i, true) : 0;
        break;
    }
    case sdf_6xx:
    case sdf_e300: {
        // IABR, DABR, IABR2, DABR2, IBCR, DBCR.
        if (length != 24) return 0;
        u.iac[0] = word_at(u, data, true);
        u.dac[0] = word_at(u, data + 4, true);
        u.iac[1] = word_at(u, data + 8, true);
        u.dac[1] = word_at(u, data + 12, true);
        u.dbcr[1] = word_at(u, data + 16, true);
        u.dbcr[2] = word_at(u, data + 20, true);
        break;
    }
    case sdf_e200: {
        // The layout is DBCR0-3 at 0, IAC1-4 at 16, DAC1-2 at 32 and DVC1-2 at 40, then the
        // watchpoint mask at 52 and DBCNT at 56. These words are read big-endian whatever the
        // target's order.
        if (length < 60) return 0;
        for (int i = 0; i < 4; ++i) u.dbcr[i] = get_u32be(data + 4 * i);
        for (int i = 0; i < 4; ++i) u.iac[i] = get_u32be(data + 16 + 4 * i);
        for (int i = 0; i < 2; ++i) u.dac[i] = get_u32be(data + 32 + 4 * i);
        for (int i = 0; i < 2; ++i) u.dvc[i] = get_u32be(data + 40 + 4 * i);
        u.watch_mask = get_u32be(data + 52);
        u.dbcnt = get_u32be(data + 56);
        // The DMA Nexus client's words (a shorter image leaves it off).
        u.dma = sim_dma_nexus{};
        if (length >= 152) {
            sim_dma_nexus& m = u.dma;
            m.control = get_u32be(data + 104);
            m.watch_mask = get_u32be(data + 108);
            m.trace_control = get_u32be(data + 112);
            m.start_stop = get_u32be(data + 116);
            for (int i = 0; i < 2; ++i) {
                m.window[i][0] = get_u32be(data + 120 + 8 * i);
                m.window[i][1] = get_u32be(data + 124 + 8 * i);
            }
            m.start_mask = get_u32be(data + 136);
            m.stop_mask = get_u32be(data + 140);
            m.count_mask = get_u32be(data + 144);
            m.bus_trigger = data[96];
            m.trace_trigger = data[97];
            // Started by a watchpoint: off until it hits.
            m.tracing = !(m.start_stop & sim_dma_started_by_watchpoint);
        }
        break;
    }
    default: return 0;
    }
    derive(core);
    return 1;
}

void sim_debug_run_start(sim_core& core) {
    // The checks OR their causes into this word, so without the reset a stop would also show the
    // reasons of earlier runs.
    core.engine.ctx.reg[rw::stop_cause] = 0;
    // The DMA data trace starts each run as the image set has it: off
    // until a TraceONDMA watchpoint when one starts it.
    core.debug.dma.tracing = !(core.debug.dma.start_stop & sim_dma_started_by_watchpoint);
    // Lets a run that starts on a program breakpoint get past it; sim_debug_instruction_stop drops
    // the exemption after its first check.
    core.debug.bp_memory_start_pc = core.engine.ctx.reg[rw::pc];
    core.debug.return_resume_pc =
        core.debug.return_stop_pc == core.engine.ctx.reg[rw::pc] ? core.debug.return_stop_pc : ~uint64_t(0);
    // The marks are 64 bits wide so that all ones can mean "none" without matching any 32-bit pc.
    // The stop mark is cleared here, so it excuses the return instruction for this run alone.
    core.debug.return_stop_pc = ~uint64_t(0);
}

// Applies the entries in order to a sorted list of disjoint runs, a later entry overriding an
// earlier one. With a run 0x100 to 0x1FF, an entry 0x140 to 0x14F with bits 0 leaves 0x100 to
// 0x13F and 0x150 to 0x1FF.
void sim_bp_memory_runs_apply(std::vector<sim_bp_memory_run>& runs, const uint8_t* entries, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = entries + sim_bp_memory_entry_size * i;
        const uint32_t first = get_u32le(e), last = get_u32le(e + 4);
        const uint8_t bits = e[16];
        // A reversed entry is skipped, since cutting the runs around it would produce overlapping
        // pieces.
        if (first > last) continue;
        std::vector<sim_bp_memory_run> kept;
        for (const sim_bp_memory_run& r : runs) {
            if (r.last < first || r.first > last) {
                kept.push_back(r);
                continue;
            }
            // Neither edge can wrap: first is above r.first here, so it is at least 1, and in the
            // next line last is below r.last, so last + 1 still fits.
            if (r.first < first) kept.push_back({r.first, first - 1, r.bits});
            if (r.last > last) kept.push_back({last + 1, r.last, r.bits});
        }
        // Bits of 0 delete: the range has been cut out above and nothing is put back.
        if (bits) kept.push_back({first, last, bits});
        std::sort(kept.begin(), kept.end(),
                  [](const sim_bp_memory_run& a, const sim_bp_memory_run& b) { return a.first < b.first; });
        runs = std::move(kept);
    }
}

void sim_debug_bp_memory_apply(sim_core& core, const uint8_t* entries, uint32_t count) {
    sim_bp_memory_runs_apply(core.debug.bp_memory, entries, count);
    derive(core);
}

// To be called before the instruction at pc executes; true means that it must not run. The page
// bitmap comes first because it rules out most code at the cost of one bit test.
bool sim_debug_instruction_stop(sim_core& core, uint32_t pc) {
    sim_debug_unit& u = core.debug;
    if (!sim_debug_page_watched(u, pc >> 16)) return false;
    // Comes before the instruction_active test, so the cache sees the fetch even when no
    // comparator or breakpoint is set.
    if (u.fetch_check) sim_cache_fetch(core, pc);
    if (!u.instruction_active) return false;
    uint32_t cause = instruction_cause(u, pc, nullptr);
    // A program breakpoint has no status bit of its own and is reported as the first instruction
    // comparator, or as the instruction break on the MPC5xx/8xx. The start address is exempt from
    // these breakpoints but not from the comparators.
    if (!cause && pc != u.bp_memory_start_pc)
        for (const sim_bp_memory_run& r : u.bp_memory)
            if ((r.bits & sim_bp_memory_program) && r.first <= pc && pc <= r.last)
                cause = u.family == sdf_8xx ? sim_icr::instruction_break : sim_dbsr::iac1;
    // The exemption ends with the first check, so a loop that comes back to the start address does
    // stop there.
    u.bp_memory_start_pc = ~uint64_t(0);
    if (!cause) return false;
    core.engine.ctx.reg[rw::stop_cause] |= cause;
    stop_run(core);
    return true;
}

static uint32_t e200_signals_of(const sim_debug_unit& u, uint32_t watch_mask, uint32_t address, int width, int kind);

// e200: the watchpoint signals of the comparators that send watchpoint
// messages, in the MPC5xx/8xx arrangement (IACn 4 << n, DACn 1 << n): a
// fetch at an IAC's address (a pair in range mode: inside its range), an
// access touching a DAC's address.
uint32_t e200_watchpoint_signals(const sim_debug_unit& u, uint32_t address, int width, int kind) {
    // The core's own messages use watch_mask; sim_debug_dma_watchpoints runs the same comparators
    // with the DMA client's mask.
    return e200_signals_of(u, u.watch_mask, address, width, kind);
}

static uint32_t e200_signals_of(const sim_debug_unit& u, uint32_t watch_mask, uint32_t address, int width, int kind) {
    uint32_t signals = 0;
    if (kind == sim_watch_fetch) {
        for (int pair = 0; pair < 2; ++pair) {
            const int first = 2 * pair;
            const uint32_t mode = pair == 0 ? (u.dbcr[1] & booke::iac12_mode) >> 22 : (u.dbcr[1] & booke::iac34_mode) >> 6;
            const uint32_t both = (0x80000000u >> first) | (0x80000000u >> (first + 1));
            // The mask has 0x80000000 for the first IAC and moves down one bit for each next one.
            // A range is used only when both members of the pair send messages, and it then raises
            // both signals: 0xC for the first pair, 0x30 for the second.
            if (mode >= 2 && (watch_mask & both) == both) {
                if (in_half_open(address, 1, u.iac[first] & ~3u, u.iac[first + 1] & ~3u) != (mode == 3))
                    signals |= 0xCu << first;
                continue;
            }
            for (int i = first; i < first + 2; ++i)
                if ((watch_mask & (0x80000000u >> i)) && (address & ~3u) == (u.iac[i] & ~3u)) signals |= 4u << i;
        }
        return signals;
    }
    // The data side looks at the mask and the DAC address, not at the enables in DBCR0, so a
    // comparator can send messages without stopping the core.
    if (width <= 0) return 0;
    for (int i = 0; i < 2; ++i)
        if ((watch_mask & (0x80000000u >> (4 + i))) && overlaps(address, width, u.dac[i], u.dac[i]))
            signals |= 1u << i;
    return signals;
}

// A pure query: it moves no counter and stops nothing, so it can be made beside the checks that
// do.
uint32_t sim_debug_watchpoint_signals(const sim_core& core, uint32_t address, int width, int kind, uint32_t value) {
    const sim_debug_unit& u = core.debug;
    if (u.family == sdf_e200) return e200_watchpoint_signals(u, address, width, kind);
    if (u.family != sdf_8xx) return 0;
    // The instruction watchpoints move up by two bits, so IW0 becomes 0x4 and leaves 0x1 and 0x2
    // to LW0 and LW1.
    if (kind == sim_watch_fetch) return u.instruction_active ? mpc8xx_instruction_watchpoints(u, address, nullptr) << 2 : 0;
    if (!u.data_active || width <= 0) return 0;
    return mpc8xx_load_store_watchpoints(u, address, width, kind == sim_watch_write, value, core.engine.ctx.reg[rw::pc],
                                         nullptr);
}

bool sim_debug_dma_traced(const sim_core& core, uint32_t address, bool write) {
    const sim_dma_nexus& m = core.debug.dma;
    if (core.debug.family != sdf_e200 || !m.tracing) return false;
    for (int i = 0; i < 2; ++i) {
        // Each window has a two-bit field from the top of the control word, 2 for writes and 1 for
        // reads. The window's limits are both inclusive, and just the address passed in is
        // compared, not the bytes after it.
        const uint32_t access = (m.trace_control >> (30 - 2 * i)) & 3;
        if ((access & (write ? 2u : 1u)) && address >= m.window[i][0] && address <= m.window[i][1]) return true;
    }
    return false;
}

bool sim_debug_dma_watching(const sim_core& core) {
    return core.debug.family == sdf_e200 && core.debug.dma.watch_mask != 0;
}

// The comparator bit (IAC1 0x80000000 ... DAC2 0x04000000) of each
// watchpoint signal (DAC1 0x1, DAC2 0x2, IAC1 0x4 ... IAC4 0x20).
static uint32_t comparators_of_signals(uint32_t signals) {
    // The inverse of the numbering in e200_signals_of, needed because the DMA masks name
    // comparators by their mask bits and not by signals.
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        if (signals & (4u << i)) bits |= 0x80000000u >> i;
    for (int i = 0; i < 2; ++i)
        if (signals & (1u << i)) bits |= 0x80000000u >> (4 + i);
    return bits;
}

uint32_t sim_debug_dma_watchpoints(sim_core& core, uint32_t address, int width, int kind) {
    if (!sim_debug_dma_watching(core)) return 0;
    sim_debug_unit& u = core.debug;
    const uint32_t signals = e200_signals_of(u, u.dma.watch_mask, address, width, kind);
    if (!signals) return 0;
    const uint32_t hit = comparators_of_signals(signals);
    if (hit & u.dma.start_mask) u.dma.tracing = true;
    // Stop is applied after start, so a comparator named in both masks leaves the trace off. The
    // signals are returned whether or not they switched it.
    if (hit & u.dma.stop_mask) u.dma.tracing = false;
    return signals;
}

uint32_t sim_debug_dma_count_events(const sim_core& core, uint32_t dma_signals) {
    const uint32_t counted = comparators_of_signals(dma_signals) & core.debug.dma.count_mask;
    // This also guarantees that count_mask is not 0, for which the shift below would be by 32 bits
    // and undefined.
    if (!counted) return 0;
    // The highest bit is the first comparator.
    const uint32_t first = 0x80000000u >> std::countl_zero(core.debug.dma.count_mask);
    // The first comparator in the mask feeds one counter event and the others the second. With a
    // mask of 0x50000000, a hit of IAC2 gives sdc_dma1 and a hit of IAC4 gives sdc_dma2.
    return ((counted & first) ? sdc_dma1 : 0) | ((counted & ~first) ? sdc_dma2 : 0);
}

// Signals have the DACs lowest, while counter events have IAC1-4 in bits 0 to 3 and the DACs in
// bits 4 and 5. Signals 0x5, DAC1 and IAC1, become 0x11.
uint32_t sim_debug_e200_counter_events(uint32_t signals) {
    uint32_t events = 0;
    for (int i = 0; i < 4; ++i)
        if (signals & (4u << i)) events |= 1u << i;
    for (int i = 0; i < 2; ++i)
        if (signals & (1u << i)) events |= 0x10u << i;
    return events;
}

namespace {

// The families whose DBCR0 carries the interrupt and return events, while
// the debugger runs the core (not in a replay).
bool booke_event_on(const sim_core& core, uint32_t event) {
    const sim_debug_unit& u = core.debug;
    return core.engine.in_backend && (u.family == sdf_booke || u.family == sdf_e200) && (u.dbcr[0] & event);
}

// The 4xx exception debug event: every interrupt the core takes.
bool exception_event(sim_core& core) {
    if (!core.engine.in_backend || !core.debug.exception_event) return false;
    core.engine.ctx.reg[rw::stop_cause] |= sim_4xx_event::dbsr_ede;
    stop_run(core);
    return true;
}

// The 4xx event is tried first. The two tests concern different families, so at most one cause is
// set.
bool interrupt_event(sim_core& core, uint32_t event) {
    if (exception_event(core)) return true;
    if (!booke_event_on(core, event)) return false;
    core.engine.ctx.reg[rw::stop_cause] |= event;
    stop_run(core);
    return true;
}

// The return events stop before the instruction; a run that starts there
// executes it once.
bool return_event(sim_core& core, uint32_t event) {
    if (!booke_event_on(core, event)) return false;
    sim_debug_unit& u = core.debug;
    const uint32_t pc = core.engine.ctx.reg[rw::pc];
    // The previous run stopped before this very instruction. Without the exemption, continuing
    // would stop on the same return again and never execute it. It is used up here, so a later
    // pass through the same address stops.
    if (u.return_resume_pc == pc) {
        u.return_resume_pc = ~uint64_t(0);
        return false;
    }
    core.engine.ctx.reg[rw::stop_cause] |= event;
    // Remembered for sim_debug_run_start, which turns it into the exemption if the next run begins
    // at this address.
    u.return_stop_pc = pc;
    stop_run(core);
    return true;
}

}  // namespace

// Maps a vector offset to its bit in DER, which is also the bit reported in the stop cause. An
// unlisted offset yields 0, which no DER value can enable, so such an exception never stops the
// run.
uint32_t sim_icr_event_of_vector(uint32_t offset) {
    switch (offset) {
    case 0x100: return 0x40000000u;   // RSTE
    case 0x200: return 0x10000000u;   // MCIE
    case 0x300: return 0x08000000u;   // DSIE
    case 0x400: return 0x04000000u;   // ISIE
    case 0x500: return 0x02000000u;   // EXTIE
    case 0x600: return 0x01000000u;   // ALIE
    case 0x700: return 0x00800000u;   // PRIE
    case 0x800: return 0x00400000u;   // FPUVIE
    case 0x900: return 0x00200000u;   // DECIE
    case 0xC00: return 0x00040000u;   // SYSIE
    case 0xD00: return 0x00020000u;   // TRE
    case 0xE00: return 0x00010000u;   // FPASIE
    case 0x1000: return 0x00004000u;  // SEIE
    case 0x1100: return 0x00002000u;  // ITLBMSE
    case 0x1200: return 0x00001000u;  // DTLBMSE
    case 0x1300: return 0x00000800u;  // ITLBERE
    case 0x1400: return 0x00000400u;  // DTLBERE
    default: return 0;
    }
}

bool sim_debug_exception_entered(sim_core& core, uint32_t offset) {
    const sim_debug_unit& u = core.debug;
    if (!core.engine.in_backend || u.family != sdf_8xx) return false;
    const uint32_t event = sim_icr_event_of_vector(offset);
    if (!(u.der & event)) return false;
    core.engine.ctx.reg[rw::stop_cause] |= event;
    stop_run(core);
    return true;
}

// In these four entries one constant serves both as the enable tested in DBCR0 and as the cause
// bit, because the event occupies the same position in both registers.
bool sim_debug_interrupt_taken(sim_core& core) { return interrupt_event(core, sim_dbcr0_irpt); }
bool sim_debug_return_stop(sim_core& core) { return return_event(core, sim_dbcr0_ret); }
bool sim_debug_critical_interrupt_taken(sim_core& core) { return interrupt_event(core, sim_dbcr0_cirpt); }
bool sim_debug_critical_return_stop(sim_core& core) { return return_event(core, sim_dbcr0_cret); }

void sim_debug_branch_taken(sim_core& core) {
    const sim_debug_unit& u = core.debug;
    if (!core.engine.in_backend || !u.branch_event) return;
    const bool fourxx = u.family == sdf_405 || u.family == sdf_403;
    // The 4xx cores report the event in a DBSR bit of its own, whereas on Book E the enable bit
    // doubles as the cause.
    core.engine.ctx.reg[rw::stop_cause] |= fourxx ? sim_4xx_event::dbsr_bt : sim_dbcr0_brt;
    stop_run(core);
}

void sim_debug_run_options(sim_core& core, const uint8_t* record) {
    // The record's debug-control byte: DBCR0's bits 24-31.
    constexpr size_t debug_control_byte = 32;
    sim_debug_unit& u = core.debug;
    if (u.family != sdf_405 && u.family != sdf_403 && u.family != sdf_booke) return;
    // The same two bits are BRT and IRPT in the Book E DBCR0 (the PPC440's
    // TrOnchip.Set BRANCH and X; the e500's own events, which its images
    // carry as well).
    constexpr uint32_t events = sim_4xx_event::dbcr0_bt | sim_4xx_event::dbcr0_ede;
    static_assert(events == (sim_dbcr0_brt | sim_dbcr0_irpt));
    // Only the two event bits are taken from the record. The comparator enables and all other
    // DBCR0 bits stay as the images or the program set them.
    const uint32_t dbcr0 = (u.dbcr[0] & ~events) | ((uint32_t(record[debug_control_byte]) << 24) & events);
    // Skips derive, which rewrites the whole page map, when the options have not changed.
    if (dbcr0 == u.dbcr[0]) return;
    u.dbcr[0] = dbcr0;
    derive(core);
}

// Called for an access of the instruction at the current pc. It depends on that pc for linked
// comparators and IW-qualified watchpoints, and on the value for the data compares.
bool sim_debug_data_access(sim_core& core, uint32_t address, int width, bool write, uint32_t value) {
    sim_debug_unit& u = core.debug;
    if (!u.data_active || width <= 0) return false;
    const uint32_t cause = data_cause(u, address, width, write, value, core.engine.ctx.reg[rw::pc], nullptr);
    if (!cause) return false;
    core.engine.ctx.reg[rw::stop_cause] |= cause;
    stop_run(core);
    return true;
}

}  // namespace ksx

namespace ksx {

// --- the debug data channel -------------------------------------------------------------------

namespace {

// The buffered methods (method word bit 0x4) carry four bytes in a word.
constexpr uint32_t channel_method_buffered = 0x4;

// On the e500 and e200 cores SPR 1011 and 1012 are L1CSR1 and MMUCSR0: the
// channel is not there.
bool channel_spr_free(const sim_core& core) {
    // When this is false, both SPR entries return false, so these numbers keep their ordinary
    // meaning on such cores.
    return (core.services.cpu.flags & (sim_cpu_spe | sim_cpu_booke_prefix)) == 0;
}

}  // namespace

bool sim_channel_spr_read(sim_core& core, uint32_t spr, uint32_t* value) {
    if (!channel_spr_free(core)) return false;
    sim_debug_channel& c = core.debug.channel;
    if (spr == sim_channel_status_spr) {
        *value = (c.to_target.empty() ? 0 : scs_host_data) |
                 (c.to_host.size() + c.bytes_per_word <= sim_channel_queue_max ? scs_room : 0);
        return true;
    }
    if (spr != sim_channel_data_spr) return false;
    // Reading the data register consumes the bytes, lowest first. In buffered mode, with only 0x11
    // and 0x22 queued, the program reads 0x00002211; an empty queue reads as 0, so the status has
    // to tell whether there was data.
    uint32_t word = 0;
    for (uint32_t i = 0; i < c.bytes_per_word && !c.to_target.empty(); ++i) {
        word |= uint32_t(c.to_target.front()) << (8 * i);
        c.to_target.pop_front();
    }
    *value = word;
    return true;
}

bool sim_channel_spr_write(sim_core& core, uint32_t spr, uint32_t value) {
    if (!channel_spr_free(core)) return false;
    sim_debug_channel& c = core.debug.channel;
    if (spr == sim_channel_status_spr) return true;  // read-only
    // Like the read, it returns false for a number that is not the channel's, so the caller can go
    // on looking.
    if (spr != sim_channel_data_spr) return false;
    // A word written while the queue is full is lost, as on a channel whose
    // program did not look at the status first.
    if (c.to_host.size() + c.bytes_per_word > sim_channel_queue_max) return true;
    // The low byte goes first, as in the read. With one byte per word the upper 24 bits of the
    // value are dropped.
    for (uint32_t i = 0; i < c.bytes_per_word; ++i) c.to_host.push_back(uint8_t(value >> (8 * i)));
    return true;
}

// Option 1 opens the channel and returns a handle, 2 closes it, and 0 exchanges data in both
// directions. The one buffer holds the bytes to send on entry and the reply on return.
bool sim_channel_request(sim_core& core, uint8_t option, uint8_t* data, uint32_t send, uint32_t max_receive,
                         uint32_t method, uint32_t data_size) {
    sim_debug_channel& c = core.debug.channel;
    constexpr uint8_t channel_handle = 1;
    switch (option) {
    case 1:
        c.open = true;
        data[0] = channel_handle;
        return true;
    case 2:
        c.open = false;
        return true;
    case 0:
        break;
    default:
        return false;
    }
    // The width set here holds for the program's own SPR accesses too, until the next exchange
    // changes it.
    c.bytes_per_word = (method & channel_method_buffered) ? 4 : 1;
    send = std::min(send, data_size);
    // The queue never grows beyond the maximum, because this is where it is filled, so the
    // subtraction cannot wrap. Bytes that find no room are not queued.
    const size_t take = std::min<size_t>(send, sim_channel_queue_max - c.to_target.size());
    // Must come before the reply is written, since the reply overwrites the same buffer.
    c.to_target.insert(c.to_target.end(), data, data + take);
    constexpr uint32_t reply_header = 8;
    // The count is the smallest of what the program has queued, what the caller wants and what
    // fits behind the 8-byte header. A 64-byte buffer takes at most 56 bytes, and one of 8 bytes
    // or less takes none. The rest stays queued for the next exchange.
    const uint32_t count = uint32_t(
        std::min<size_t>({c.to_host.size(), size_t(max_receive), size_t(data_size > reply_header ? data_size - reply_header : 0)}));
    for (uint32_t i = 0; i < count; ++i) {
        data[reply_header + i] = c.to_host.front();
        c.to_host.pop_front();
    }
    // The room left after this request's bytes were queued, so the caller can size its next send.
    put_u32le(data, uint32_t(sim_channel_queue_max - c.to_target.size()));
    put_u32le(data + 4, count);
    return true;
}

}  // namespace ksx
