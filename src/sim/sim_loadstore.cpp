// D-form loads and stores, lmw/stmw, the floating-point loads and stores,
// the replay address check and the alignment exception.
//
// Known masks: a load's register gets the callback's mask; the effective
// address carries the base register's mask (fully known for rA field 0);
// update forms write the address into rA with rA's mask.
#include "sim/sim_loadstore.h"
#include "sim/sim_core.h"

#include <bit>

#include "base/bytes.h"
#include "sim/sim_memory.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"

namespace ksx {

namespace {


using effective_address = sim_effective_address;

// EA of a D-form access: D alone for rA field 0 (no replay check), else
// the replay check against the recorded address, then rA + D.
effective_address d_form_ea(sim_core& core, uint32_t insn, uint32_t recorded, const char* message) {
    // The mask comes from the base register alone, since D is part of the instruction and so fully
    // known. With rA field 0 and D = -4 the address is 0xFFFFFFFC, and r0 is not read.
    const int a = int(insn_ra(insn));
    const uint32_t d = insn_simm(insn);
    if (a == 0) return {d, sim_known};
    sim_replay_check(core, a, d, recorded, message);
    // The base is read only after the check, because the check may have rewritten both the
    // register and its mask. Reading it earlier would use an address the trace has just corrected.
    return {reg(core, a) + d, known(core, a)};
}

// Bytes are never misaligned. A halfword at an address = 1 (mod 4) counts as misaligned here,
// although the split routine then still makes a single callback call for it.
bool misaligned(uint32_t ea, int width) { return (width == 2 && (ea & 1)) || (width == 4 && (ea & 3)); }

// An aligned access of 1, 2 or 4 bytes on a direct page (it cannot cross
// the page), in the page's byte order.
inline uint32_t direct_get(const uint8_t* p, int width, bool big_endian) {
    if (width == 4) return big_endian ? get_u32be(p) : get_u32le(p);
    if (width == 2) return big_endian ? get_u16be(p) : get_u16le(p);
    return p[0];
}

inline void direct_put(uint8_t* p, int width, uint32_t value, bool big_endian) {
    if (width == 4) {
        big_endian ? put_u32be(p, value) : put_u32le(p, value);
    } else if (width == 2) {
        big_endian ? put_u16be(p, uint16_t(value)) : put_u16le(p, uint16_t(value));
    } else {
        p[0] = uint8_t(value);
    }
}

// The four traced store bytes as a word in the target's byte order.
uint32_t traced_store_word(sim_core& core) {
    // Bytes 12 34 56 78 give 0x78563412 on a little-endian core and 0x12345678 on a big-endian
    // one.
    return core.services.cpu.little_endian ? get_u32le(core.engine.replay_store_data)
                                           : get_u32be(core.engine.replay_store_data);
}

// --- integer loads -----------------------------------------------------------

template <int Width, bool Update, bool Signed>
int load(sim_core& core, uint32_t insn) {
    const int d = int(insn_rd(insn)), a = int(insn_ra(insn));
    // With d == a the loaded value and the new address would compete for one register, and with rA
    // field 0 there is no base to update. Both are refused before the replay check and the access,
    // so no state has changed.
    if (Update && (a == 0 || a == d)) return sim_invalid_form;
    const effective_address ea = d_form_ea(core, insn, core.engine.replay_address, sim_msg_load_address);
    // lwz r1,0(r1) pops a stack frame: replay hears how far r1 moved.
    const bool frame_pop = Width == 4 && !Update && d == 1 && a == 1 && insn_simm(insn) == 0 &&
                           !core.engine.in_backend && fully_known(known(core, 1));
    // Taken after the address check, so it is the repaired stack pointer, and before the load
    // overwrites r1. If r1 is 0x7F00 and the word there is 0x7F20, the hook gets 0x7F00 and 0x20.
    const uint32_t old_sp = reg(core, 1);
    uint32_t value = 0, mask = 0;
    sim_load_value(core, ea.ea, ea.known, Width, &value, &mask);
    // Only the halfword algebraic forms set Signed: 0x8001 becomes 0xFFFF8001.
    if (Signed) value = uint32_t(int32_t(int16_t(value & 0xFFFF)));
    set_reg(core, d, value, mask);
    if (Update) set_reg(core, a, ea.ea, ea.known);
    // The loaded r1 must be fully known as well, otherwise the distance would be computed from a
    // meaningless value.
    if (frame_pop && fully_known(known(core, 1)))
        core.services.hooks.mark_stack_released(old_sp, reg(core, 1) - old_sp);
    return sim_executed;
}

// --- integer stores -------------------------------------------------------------

template <int Width, bool Update>
int store(sim_core& core, uint32_t insn) {
    const int s = int(insn_rd(insn)), a = int(insn_ra(insn));
    const effective_address ea = d_form_ea(core, insn, core.engine.replay_store_address, sim_msg_store_address);
    // Runs after the address check, so a base repaired from the trace already counts as known. For
    // stwu r1,-32(r1) the hook gets the new stack pointer and 32.
    if (Width == 4 && Update && a == 1 && fully_known(known(core, 1)) && !core.engine.in_backend)
        core.services.hooks.mark_stack_allocated(ea.ea, 0u - insn_simm(insn));  // a negative D is the frame size
    // A word store of an unknown register takes the traced data (not when
    // the register is the base: its value is the address just checked).
    if (Width == 4 && (!Update || a != s) && core.engine.replay_store_count != 0 && !fully_known(known(core, s)))
        set_reg(core, s, traced_store_word(core), sim_known);
    // The register is read before the update below, so stwu r1,D(r1) stores the old r1, which
    // links the new frame to the previous one. Narrow stores pass only their low bits: stb of
    // 0x12345678 passes 0x78.
    const uint32_t value = reg(core, s) & sim_width_mask(Width);
    sim_store_value(core, ea.ea, ea.known, Width, value, known(core, s));
    if (Update) set_reg(core, a, ea.ea, ea.known);
    return sim_executed;
}

// --- load and store multiple -------------------------------------------------------

effective_address multiple_ea(sim_core& core, uint32_t insn) {
    // Unlike d_form_ea, this makes no replay check, so the multiple forms never repair their base
    // register.
    const int a = int(insn_ra(insn));
    if (a == 0) return {insn_simm(insn), sim_known};
    return {reg(core, a) + insn_simm(insn), known(core, a)};
}

int lmw(sim_core& core, uint32_t insn) {
    // The address is computed once and then only advanced, so a base register that lies in the
    // loaded range can be overwritten without moving the later accesses. With rD = 29 the loop
    // loads r29, r30 and r31 from ea, ea + 4 and ea + 8.
    effective_address ea = multiple_ea(core, insn);
    for (int r = int(insn_rd(insn)); r < 32; ++r, ea.ea += 4) {
        uint32_t value = 0, mask = 0;
        sim_load_value(core, ea.ea, ea.known, 4, &value, &mask);
        set_reg(core, r, value, mask);
        // Set after the first transfer, so the second and later words are accessed with the flag
        // already at 1.
        core.engine.multiple_access = 1;
    }
    return sim_executed;
}

int stmw(sim_core& core, uint32_t insn) {
    effective_address ea = multiple_ea(core, insn);
    for (int r = int(insn_rd(insn)); r < 32; ++r, ea.ea += 4) {
        sim_store_value(core, ea.ea, ea.known, 4, reg(core, r), known(core, r));
        core.engine.multiple_access = 1;
    }
    return sim_executed;
}

// --- floating-point loads and stores ----------------------------------------------

template <bool Update>
void fp_update(sim_core& core, uint32_t insn, const effective_address& ea) {
    // With rA field 0 the access has gone to D alone and no register is updated. The target of a
    // load is a floating-point register, so the d == a conflict of the integer loads cannot arise.
    if (Update && insn_ra(insn) != 0) set_reg(core, int(insn_ra(insn)), ea.ea, ea.known);
}

template <bool Update>
int lfs(sim_core& core, uint32_t insn) {
    const effective_address ea = d_form_ea(core, insn, core.engine.replay_address, sim_msg_load_address);
    sim_load_fp_single(core, insn_rd(insn), ea);
    fp_update<Update>(core, insn, ea);
    return sim_executed;
}

template <bool Update>
int lfd(sim_core& core, uint32_t insn) {
    const effective_address ea = d_form_ea(core, insn, core.engine.replay_address, sim_msg_load_address);
    sim_load_fp_double(core, insn_rd(insn), ea);
    fp_update<Update>(core, insn, ea);
    return sim_executed;
}

template <bool Update>
int stfs(sim_core& core, uint32_t insn) {
    // The address is checked against the trace, but the data is not taken from it: an unknown
    // floating-point register is stored with its own mask.
    const effective_address ea = d_form_ea(core, insn, core.engine.replay_store_address, sim_msg_store_address);
    sim_store_fp_single(core, insn_rd(insn), ea);
    fp_update<Update>(core, insn, ea);
    return sim_executed;
}

template <bool Update>
int stfd(sim_core& core, uint32_t insn) {
    const effective_address ea = d_form_ea(core, insn, core.engine.replay_store_address, sim_msg_store_address);
    sim_store_fp_double(core, insn_rd(insn), ea);
    fp_update<Update>(core, insn, ea);
    return sim_executed;
}

// --- the list ---------------------------------------------------------------------

constexpr uint32_t primary(uint32_t op) { return op << 26; }
// The primary opcode is the top six bits, so primary(32) is 0x80000000 and the mask leaves the
// register and displacement fields free.
constexpr uint32_t primary_mask = 0xFC000000u;

// The template arguments are width, update and, for loads, sign extension. Each combination is a
// function of its own, so a handler need not decode its opcode again.
constexpr sim_insn_desc loadstore_insns[] = {
    // match       mask          exec                      flags name
    {primary(32), primary_mask, load<4, false, false>, 0, "lwz"},
    {primary(33), primary_mask, load<4, true, false>, 0, "lwzu"},
    {primary(34), primary_mask, load<1, false, false>, 0, "lbz"},
    {primary(35), primary_mask, load<1, true, false>, 0, "lbzu"},
    {primary(36), primary_mask, store<4, false>, 0, "stw"},
    {primary(37), primary_mask, store<4, true>, 0, "stwu"},
    {primary(38), primary_mask, store<1, false>, 0, "stb"},
    {primary(39), primary_mask, store<1, true>, 0, "stbu"},
    {primary(40), primary_mask, load<2, false, false>, 0, "lhz"},
    {primary(41), primary_mask, load<2, true, false>, 0, "lhzu"},
    {primary(42), primary_mask, load<2, false, true>, 0, "lha"},
    {primary(43), primary_mask, load<2, true, true>, 0, "lhau"},
    {primary(44), primary_mask, store<2, false>, 0, "sth"},
    {primary(45), primary_mask, store<2, true>, 0, "sthu"},
    {primary(46), primary_mask, lmw, 0, "lmw"},
    {primary(47), primary_mask, stmw, 0, "stmw"},
    {primary(48), primary_mask, lfs<false>, 0, "lfs"},
    {primary(49), primary_mask, lfs<true>, 0, "lfsu"},
    {primary(50), primary_mask, lfd<false>, 0, "lfd"},
    {primary(51), primary_mask, lfd<true>, 0, "lfdu"},
    {primary(52), primary_mask, stfs<false>, 0, "stfs"},
    {primary(53), primary_mask, stfs<true>, 0, "stfsu"},
    {primary(54), primary_mask, stfd<false>, 0, "stfd"},
    {primary(55), primary_mask, stfd<true>, 0, "stfdu"},
};

}  // namespace

void sim_replay_check(sim_core& core, int base, uint32_t displacement, uint32_t recorded, const char* message) {
    // A recorded address of 0 means that the trace shows none, so an access really made at address
    // 0 goes unchecked.
    if (recorded == 0 || base == 0) return;
    const uint32_t simulated = reg(core, base) + displacement;
    // A partly known base counts as unknown: it is repaired without a report, since a difference
    // would prove nothing.
    if (fully_known(known(core, base))) {
        if (simulated != recorded) core.services.hooks.report_mismatch(message, recorded, simulated);
    } else {
        known(core, base) = sim_known;
    }
    // With base 0x1000, D = 8 and recorded address 0x1018, the simulated 0x1008 is reported, the
    // base becomes 0x1010 and sp_correction 0x10. On a match the correction is 0. It must be
    // computed before the base is overwritten.
    const uint32_t repaired = recorded - displacement;
    core.engine.ctx.sp_correction = repaired - reg(core, base);
    reg(core, base) = repaired;
}

void sim_load_value(sim_core& core, uint32_t ea, uint32_t ea_known, int width, uint32_t* value, uint32_t* known_out) {
    // Misaligned accesses leave before the direct path, which relies on alignment: a word at page
    // offset 0xFFFE would run past the page's end.
    if (misaligned(ea, width)) {
        sim_read_memory(core, ea, width, value, ea_known, known_out);
        return;
    }
    if (const sim_fast_memory* f = core.engine.direct) {
        // Pages are 64 KB: the upper half of the address selects the page and the lower half the
        // offset in it.
        const sim_fast_page& p = f->pages[ea >> 16];
        // The pointer is tested first, so only a page with direct read access is charged its wait.
        // If the charge is refused, the access falls through to the callback. Direct data counts
        // as fully known.
        if (p.read && sim_fast_charge(*f, p.read_wait)) {
            *value = direct_get(p.read + (ea & 0xFFFF), width, *f->big_endian);
            *known_out = sim_known;
            return;
        }
    }
    core.engine.read_fn(ea, sim_kind(sim_space_memory, width), value, ea_known, known_out);
}

void sim_store_value(sim_core& core, uint32_t ea, uint32_t ea_known, int width, uint32_t value, uint32_t value_known) {
    if (misaligned(ea, width)) {
        sim_write_memory(core, ea, width, value, ea_known, value_known);
        return;
    }
    if (const sim_fast_memory* f = core.engine.direct) {
        const sim_fast_page& p = f->pages[ea >> 16];
        // Reading and writing have separate pointers and waits, so a page can be direct for loads
        // while its stores go through the callback. The direct path keeps no known mask for the
        // stored value.
        if (p.write && sim_fast_charge(*f, p.write_wait)) {
            direct_put(p.write + (ea & 0xFFFF), width, value, *f->big_endian);
            // Reported once the bytes are in place, and only here: a store through the callback
            // does not make this call.
            sim_fast_wrote(*f, ea, uint32_t(width));
            return;
        }
    }
    core.engine.write_fn(ea, sim_kind(sim_space_memory, width), value, ea_known, value_known);
}

uint32_t sim_dcbz_block_bytes(const sim_core& core) {
    const uint32_t line = core.services.cpu.dcache_line;
    // A line of 0 or 48 gives 32, while 64 gives 64. The result is therefore a power of two of at
    // least 4, which callers may use to align an address by masking.
    return line >= 4 && std::has_single_bit(line) ? line : 32;
}

int sim_alignment_exception(sim_core& core, uint32_t ea, uint32_t ea_known) {
    // The state is saved first, because the steps below change the MSR and then move the PC to the
    // vector.
    sim_save_exception_state(core, reg(core, rw::pc), known(core, rw::pc));
    // The alignment handler also runs with MSR bits 5 and 6 (0x06000000) clear.
    set_reg_bits(core, rw::msr, 0x06000000u, 0, true);
    set_reg(core, rw::esr, 0x00800000u | (reg(core, rw::vle_mode) ? 0x20u : 0u), sim_known);
    set_reg(core, rw::dear, ea, ea_known);
    sim_take_exception(core, 0x600, 5);
    // Undoes in advance the increment the loop makes after the handler returns. Without it
    // execution would begin one instruction length past the vector.
    reg(core, rw::pc) -= uint32_t(core.engine.insn_length);
    return 0;
}

uint64_t sim_single_to_double_bits(uint32_t w) {
    const uint64_t sign = uint64_t(w >> 31) << 63;
    const uint32_t exponent = (w >> 23) & 0xFF;
    uint64_t fraction = w & 0x7FFFFF;
    // Infinities and NaNs keep their fraction bits unchanged, so no NaN is quieted on the way.
    if (exponent == 0xFF) return sign | (uint64_t(0x7FF) << 52) | (fraction << 29);
    if (exponent == 0) {
        if (fraction == 0) return sign;
        // A denormal single is a normal double: normalise the fraction.
        int e = -126;
        // Shifts until the implicit bit stands at bit 23. The smallest denormal, 0x00000001, takes
        // 23 shifts, giving e = -149 and a double exponent of 874. A zero fraction would never end
        // the loop, hence the return above.
        while (!(fraction & 0x800000)) {
            fraction <<= 1;
            --e;
        }
        return sign | (uint64_t(e + 1023) << 52) | ((fraction & 0x7FFFFF) << 29);
    }
    // Rebiases from 127 to 1023: 0x3F800000 (1.0) has exponent 127 and becomes 0x3FF0000000000000.
    // For exponents below 127 the unsigned subtraction wraps and the addition brings it back.
    return sign | (uint64_t(exponent - 127 + 1023) << 52) | (fraction << 29);
}

uint32_t sim_double_to_single_bits(uint64_t d) {
    const uint32_t exponent = uint32_t(d >> 52) & 0x7FF;
    // The top two bits are the sign and the exponent's top bit; the next three exponent bits are
    // dropped. The double 1.0 gives 0x3F800000. The low 29 fraction bits are cut off, not rounded.
    if (exponent > 896)  // no denormalisation (this includes infinities and NaNs)
        return uint32_t((d >> 62) << 30) | (uint32_t(d >> 29) & 0x3FFFFFFF);
    uint32_t w = uint32_t(d >> 63) << 31;
    // The shift grows as the exponent falls: 896 shifts by 30 and puts the implicit bit at
    // 0x400000, 874 shifts by 52 and leaves just 1. Below 874 nothing would remain, so only the
    // sign is kept.
    if (exponent >= 874) w |= uint32_t(((uint64_t(1) << 52) | (d & 0xFFFFFFFFFFFFFull)) >> (896 + 30 - exponent));
    return w;
}

void sim_load_fp_single(sim_core& core, uint32_t n, sim_effective_address ea) {
    uint32_t word = 0, mask = 0;
    sim_load_value(core, ea.ea, ea.known, 4, &word, &mask);
    const uint64_t bits = sim_single_to_double_bits(word);
    const int f = rw::fpr_high(n);
    // Both halves take the word's mask, as the widened bits are spread over the two registers.
    set_reg(core, f, uint32_t(bits >> 32), mask);
    set_reg(core, f + 1, uint32_t(bits), mask);
}

void sim_load_fp_double(sim_core& core, uint32_t n, sim_effective_address ea) {
    uint32_t high = 0, high_known = 0, low = 0, low_known = 0;
    sim_load_value(core, ea.ea, ea.known, 4, &high, &high_known);
    sim_load_value(core, ea.ea + 4, ea.known, 4, &low, &low_known);
    const int f = rw::fpr_high(n);
    // Combining the masks keeps the halves from disagreeing: if the low word is wholly unknown,
    // the high half is marked unknown too, even though its value was read.
    set_reg(core, f, high, high_known & low_known);
    set_reg(core, f + 1, low, high_known & low_known);
}

void sim_store_fp_single(sim_core& core, uint32_t n, sim_effective_address ea) {
    const int f = rw::fpr_high(n);
    const uint64_t bits = (uint64_t(reg(core, f)) << 32) | reg(core, f + 1);
    // The narrowed word draws on both halves, so a bit counts as known only where both masks have
    // it.
    sim_store_value(core, ea.ea, ea.known, 4, sim_double_to_single_bits(bits), known(core, f) & known(core, f + 1));
}

void sim_store_fp_double(sim_core& core, uint32_t n, sim_effective_address ea) {
    const int f = rw::fpr_high(n);
    // Each half is stored with its own mask, so a double with one unknown half still stores the
    // other as known. The high word goes to the lower address in either byte order.
    sim_store_value(core, ea.ea, ea.known, 4, reg(core, f), known(core, f));
    sim_store_value(core, ea.ea + 4, ea.known, 4, reg(core, f + 1), known(core, f + 1));
}

sim_insn_list sim_loadstore_insns() { return loadstore_insns; }

}  // namespace ksx
