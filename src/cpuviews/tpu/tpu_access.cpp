/*
 * Drives a time-processor unit from the debugger: it shifts some internal registers in and out
 * serially and reaches others by injecting microinstructions that pass values through a parameter
 * register. The public calls that touch the target build an engine over the shared
 * tpu_debug_state, whose saved register copies feed the read-modify-write steps. A failed bus
 * access unwinds to the public call and comes back as a code, with 1 for success. Reading the
 * registers disturbs the microengine, so a restore has to follow; tpu_refresh shows the order:
 * poll, read, restore, memory image, current address.
 */
#include "cpuviews/tpu/tpu_access.h"

#include <algorithm>

namespace ksx {
namespace {

// Marks a slot the variant lacks: engine::read then answers 0 and write does nothing, both without
// a bus access.
constexpr uint16_t none = tpu_no_register;

// Register offsets per variant (slot order of tpu_slot).
constexpr std::array<uint16_t, tpu_slot_count> variant_offsets[3] = {
    {0xE02, 0xE04, 0xE06, 0xA30, 0xA32, 0xA34, 0xA38, 0xA3A, 0, 0xF00, 0xF00, 0xE26, 0xE20, 0xE00, 0xE28, 0xE22,
     0xE24},
    {0xE02, 0xE04, 0xE06, 0xA40, 0xA42, 0xA44, 0xA48, 0xA4A, 0, 0xF00, 0xF00, 0xE26, 0xE20, 0xE00, 0xE28, 0xE22,
     0xE24},
    {0x02, 0x04, 0x06, none, 0x2C, none, 0x2E, none, 0, 0x100, 0x100, 0x26, 0x20, 0x00, 0x28, 0x22, 0x24},
};

// A failed access unwinds to the public entry, which answers its code.
struct tpu_failure {
    int code;
};

// Scan paths and widths of the registers that have one.
struct scan_path {
    int path;
    int width;
};
// A path of 0 means the register cannot be scanned, which tpu_write_register tests for. Microcode
// addresses take 9 bits for 512 words and 11 for 2048, so t.wide must be current before a scan.
scan_path path_of(const tpu_debug_state& t, int index) {
    const int address_width = t.wide ? 11 : 9;
    switch (index) {
        case tpu_upc: return {1, address_width};
        case tpu_bcr: return {3, 16};
        case tpu_hscr: return {5, 16};
        case tpu_break_address: return {4, address_width};
        case tpu_break_channel: return {6, 4};
        default: return {0, 0};
    }
}

// Works on the caller's state by reference. For slots below tpu_slot_saved_end, t.saved holds the
// value last read or written; bit changes start from these copies and not from the bus, so a read
// or save() must have filled them.
struct engine {
    tpu_debug_state& t;
    bool usiu() const { return t.variant == tpu_variant_usiu; }
    uint32_t at(int slot) const { return t.base + t.offsets[size_t(slot)]; }

    // Does not return. A lost target replaces the bus's own code with tpu_err_timeout.
    void fail(int code) {
        if (t.bus.target_gone && t.bus.target_gone()) code = tpu_err_timeout;
        throw tpu_failure{code};
    }
    uint16_t read(int slot) {
        if (t.offsets[size_t(slot)] == none) return 0;
        uint16_t v = 0;
        if (const int rc = t.bus.read16(at(slot), &v); rc != 1) fail(rc);
        if (slot < tpu_slot_saved_end) t.saved[size_t(slot)] = v;
        return v;
    }
    void write(int slot, uint32_t v) {
        if (t.offsets[size_t(slot)] == none) return;
        if (const int rc = t.bus.write16(at(slot), uint16_t(v)); rc != 1) fail(rc);
        if (slot < tpu_slot_saved_end) t.saved[size_t(slot)] = uint16_t(v);
    }
    uint16_t copy(int slot) const { return t.saved[size_t(slot)]; }
    // The register written with the bit set, the copy kept without it.
    void strobe(int slot, uint16_t bit) {
        // Dropping the bit from the copy keeps the next write built on that copy from pulsing
        // again.
        const uint16_t c = copy(slot);
        write(slot, c | bit);
        t.saved[size_t(slot)] = uint16_t(c & ~bit);
    }
    // The low 5 bits of the test control written, then cleared in the copy.
    void control_low5(uint16_t low, uint16_t base_value) {
        write(tpu_slot_test_control, uint16_t((base_value & ~0x1F) | low));
        t.saved[tpu_slot_test_control] = uint16_t(copy(tpu_slot_test_control) & ~0x1F);
    }
    void tcr_low_byte(uint16_t low) { write(tpu_slot_tcr, uint16_t((copy(tpu_slot_tcr) & 0xFF00) | (low & 0xFF))); }
    void tcr_step_mode(int mode) { write(tpu_slot_tcr, uint16_t((copy(tpu_slot_tcr) & ~0x600) | (mode << 9))); }

    void save() {
        for (int s = 0; s < tpu_slot_saved_end; ++s)
            if (t.offsets[size_t(s)] != none) read(s);
    }
    void clock() { strobe(tpu_slot_test_control, usiu() ? 0x100 : 0x10); }
    void shift_pulse() { strobe(tpu_slot_test_control, 0x4); }

    // Bits 4 to 6 of the TCR choose the path shifted out, bits 1 to 3 the path shifted in. The
    // value arrives left-aligned in 16 bits: for a 9-bit address, 0x9180 >> 7 gives 0x123.
    uint32_t scan_read(int index) {
        const scan_path p = path_of(t, index);
        const uint16_t tcr = copy(tpu_slot_tcr);
        write(tpu_slot_tcr, uint16_t((tcr & ~0x7E) | (p.path << 4)));
        if (usiu()) {
            const uint16_t c = copy(tpu_slot_test_control);
            // The USIU variant takes the shift length as width minus one in the low four bits, so
            // a 16-bit register needs 0xF.
            write(tpu_slot_test_control, uint16_t((c & ~0xF) | (p.width - 1) | 0x10));
            t.saved[tpu_slot_test_control] = uint16_t(copy(tpu_slot_test_control) & ~0x1F);
            return uint32_t(read(tpu_slot_shift_out)) >> (16 - p.width);
        }
        write(tpu_slot_shift_count, uint16_t(p.width));
        shift_pulse();
        const uint16_t f = read(tpu_slot_shift_out);
        // The bits just read are shifted back in through the same path, so that the register holds
        // its value again. The low byte of the shift count gives the bits out, the high byte the
        // bits in.
        tcr_low_byte(uint16_t((copy(tpu_slot_tcr) & 0x81) | (p.path << 1)));
        write(tpu_slot_shift_count, uint16_t(p.width << 8));
        write(tpu_slot_shift_in, uint16_t(f >> (16 - p.width)));
        shift_pulse();
        return uint32_t(f) >> (16 - p.width);
    }

    void scan_write(int index, uint32_t v) {
        const scan_path p = path_of(t, index);
        write(tpu_slot_tcr, uint16_t((copy(tpu_slot_tcr) & ~0x7E) | (p.path << 1)));
        if (usiu()) {
            // In this variant the shift-out slot also carries data in, and must be loaded before
            // the control write.
            write(tpu_slot_shift_out, uint16_t(v));
            control_low5(uint16_t(p.width - 1), copy(tpu_slot_test_control));
            return;
        }
        write(tpu_slot_shift_count, uint16_t(p.width << 8));
        write(tpu_slot_shift_in, uint16_t(v));
        shift_pulse();
    }

    // The instruction comes out in two halves, low first. Outside the USIU variant three passes
    // move it in a circle (low out, low in while high comes out, high in), which leaves the
    // pending instruction in place.
    uint32_t read_uinst() {
        uint16_t low = 0, high = 0;
        if (usiu()) {
            tcr_low_byte(uint16_t((copy(tpu_slot_tcr) & 0xA1) | 0x20));
            control_low5(0x1F, copy(tpu_slot_test_control));
            low = read(tpu_slot_shift_out);
            control_low5(0x1F, copy(tpu_slot_test_control));
            high = read(tpu_slot_shift_out);
        } else {
            tcr_low_byte(uint16_t((copy(tpu_slot_tcr) & ~0x5E) | 0x20));
            write(tpu_slot_shift_count, 0x10);
            shift_pulse();
            low = read(tpu_slot_shift_out);
            tcr_low_byte(uint16_t((copy(tpu_slot_tcr) & 0xA5) | 0x24));
            write(tpu_slot_shift_count, 0x1010);
            write(tpu_slot_shift_in, low);
            shift_pulse();
            high = read(tpu_slot_shift_out);
            tcr_low_byte(uint16_t((copy(tpu_slot_tcr) & 0x85) | 0x04));
            write(tpu_slot_shift_count, 0x1000);
            write(tpu_slot_shift_in, high);
            shift_pulse();
        }
        return uint32_t(low) + (uint32_t(high) << 16);
    }

    // Shifts a microinstruction in, low half first, without running it; inject_clock adds the
    // clock that does. restore_registers depends on this difference.
    void inject(uint32_t m) {
        if (usiu()) {
            tcr_low_byte(uint16_t((copy(tpu_slot_tcr) & 0x85) | 4));
            write(tpu_slot_shift_out, uint16_t(m & 0xFFFF));
            control_low5(0xF, copy(tpu_slot_test_control));
            write(tpu_slot_shift_out, uint16_t(m >> 16));
            control_low5(0xF, uint16_t(copy(tpu_slot_test_control) & ~0x10));
            return;
        }
        tcr_low_byte(uint16_t((copy(tpu_slot_tcr) & ~0x7A) | 4));
        write(tpu_slot_shift_count, 0x1000);
        write(tpu_slot_shift_in, uint16_t(m & 0xFFFF));
        shift_pulse();
        write(tpu_slot_shift_count, 0x1000);
        write(tpu_slot_shift_in, uint16_t(m >> 16));
        shift_pulse();
    }
    void inject_clock(uint32_t m) {
        inject(m);
        clock();
    }

    // Puts the microengine under debugger control. The save refreshes the copies that later writes
    // are built from; tpu_step skips it and so depends on copies left by earlier calls.
    void enter(int step_mode, bool save_first = true, bool clear_distributed = true) {
        if (save_first) save();
        if (usiu()) {
            write(tpu_slot_tcr, uint16_t(copy(tpu_slot_tcr) | 0x8000));
        } else {
            if (clear_distributed) write(tpu_slot_distributed, 0);
            write(tpu_slot_test_control, uint16_t(copy(tpu_slot_test_control) | 0x1000));
        }
        tcr_step_mode(step_mode);
        if (!usiu()) write(tpu_slot_test_control, uint16_t(copy(tpu_slot_test_control) & ~0x200));
    }
    void leave() {
        if (!usiu()) write(tpu_slot_test_control, uint16_t(copy(tpu_slot_test_control) & ~0x1000));
    }

    uint16_t param() { return read(tpu_slot_param); }

    void read_registers();
    void restore_registers();
    int32_t poll();
};

// Scans the directly reachable registers, then, with read_all, runs microinstructions that bring
// the others out. Those clocks disturb the microengine, so restore_registers must follow before
// the TPU runs on. With read_all off, the other entries of t.regs keep their older values.
void engine::read_registers() {
    enter(t.step_mode);
    for (int i : {tpu_upc, tpu_bcr, tpu_hscr, tpu_break_address, tpu_break_channel}) t.regs[size_t(i)] = scan_read(i);
    t.regs[tpu_uinst] = read_uinst();
    if (!t.read_all) return;
    const uint16_t saved_param = read(tpu_slot_param_saved);
    const uint32_t saved_upc = t.regs[tpu_upc];
    t.regs[tpu_decop] = 0;
    const uint16_t dcnr = read(tpu_slot_dcnr);
    // The probe below watches the interrupt bit of the channel in service, so without one (DCNR 0)
    // the read cannot go on.
    if (dcnr == 0) {
        if (t.bus.warning) t.bus.warning("#tpu_nochserv");
        throw tpu_failure{tpu_err_access};
    }
    const uint16_t cisr_saved = read(tpu_slot_cisr);
    uint16_t cisr = cisr_saved;
    // The channel's bit is cleared first, so that its return proves the injected instruction took
    // effect.
    if (cisr & dcnr) {
        cisr = uint16_t(cisr & ~dcnr);
        write(tpu_slot_cisr, cisr);
    }
    bool ok = false;
    // When only the second attempt works, tpu_flush becomes 1 and restore_registers re-creates
    // that condition. A UPC that did not advance from 0 to 1 sets tpu_decop to 2 for the decision
    // further down.
    for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
        inject(0x655FFFFB);
        scan_write(tpu_upc, 0);
        clock();
        if (scan_read(tpu_upc) != 1) t.regs[tpu_decop] = 2;
        cisr = read(tpu_slot_cisr);
        ok = (cisr & dcnr) != 0;
        t.regs[tpu_flush] = uint32_t(attempt);
    }
    if (!ok) {
        if (t.bus.warning) t.bus.warning("#tpu_nochisr");
        throw tpu_failure{tpu_err_access};
    }
    // The probe leaves the channel's bit set; if it was clear before, the old value is written
    // back.
    if (cisr != cisr_saved) write(tpu_slot_cisr, cisr_saved);
    scan_write(tpu_upc, 0);
    auto fetch = [&](uint32_t m) {
        inject_clock(m);
        return uint32_t(param());
    };
    t.regs[tpu_p] = fetch(0x255FF403);
    t.regs[tpu_dec] = fetch(0x24DFF403) & 0xF;
    // Two reads one instruction apart show whether DEC is still counting. After a flush, one count
    // is added back (7 becomes 8), or 1 is taken if UPC had not advanced. Otherwise the pending
    // instruction decides the kind: 0x80000000 to 0xBFFFFFFF gives 2, else low bits 01 give 1, and
    // the rest 2.
    const uint32_t again = fetch(0x24DFF403) & 0xF;
    if (again != t.regs[tpu_dec] || t.regs[tpu_decop] != 0) {
        if (t.regs[tpu_flush] != 0) {
            t.regs[tpu_dec] = t.regs[tpu_decop] != 0 ? 1 : t.regs[tpu_dec] + 1;
            t.regs[tpu_decop] = 2;
        } else {
            const uint32_t u = t.regs[tpu_uinst];
            t.regs[tpu_decop] = (u >= 0x80000000u && u <= 0xBFFFFFFFu) ? 2 : (u & 3) == 1 ? 1 : 2;
        }
        inject_clock(0x3F5FDFFF);
        inject_clock(0x3FFFFFFF);
    }
    inject_clock(0xDBFFFFFF);
    // The instruction just clocked brings the return address into UPC, where it can be scanned.
    t.regs[tpu_rar] = scan_read(tpu_upc);
    t.regs[tpu_diob] = fetch(0x36FFF403);
    t.regs[tpu_a] = fetch(0x32FFF403);
    t.regs[tpu_sr] = fetch(0x34FFF403);
    t.regs[tpu_bcr_after] = scan_read(tpu_bcr);
    t.regs[tpu_tcr1] = fetch(0x38FFF403);
    t.regs[tpu_tcr2] = fetch(0x3AFFF403);
    t.regs[tpu_ert] = fetch(0x3CFFF403);
    inject_clock(0x29FFFFFF);
    // MER comes out through the same microinstruction as ERT, so ERT must be fetched before
    // 0x29FFFFFF is clocked; restore_registers loads ERT again.
    t.regs[tpu_mer] = fetch(0x3CFFF403);
    t.regs[tpu_chan] = fetch(0x26FFF403) >> 4 & 0xF;
    t.regs[tpu_upc] = saved_upc;
    t.saved_param = saved_param;
}

// Puts back what read_registers disturbed. ERT, DEC and P travel through the parameter slot, so
// that slot's own content is written back after them. UPC, BCR and HSCR come after the last clock,
// so that no injected instruction can alter them. With read_all off no microinstructions were run,
// and it returns at once.
void engine::restore_registers() {
    if (!t.read_all) return;
    write(tpu_slot_param, t.regs[tpu_ert]);
    inject_clock(0x1FFFF403);
    inject_clock(0x305FFFFF);
    write(tpu_slot_param, t.regs[tpu_dec]);
    inject_clock(0x1FFFF403);
    write(tpu_slot_param, t.regs[tpu_p]);
    inject_clock(0x015FF403);
    const bool flush = t.regs[tpu_flush] != 0;
    // One instruction re-creates both the DEC operation and the flush condition; code 0 without a
    // flush needs none.
    switch (t.regs[tpu_decop]) {
        case 1: inject_clock(flush ? 0xDDFFFFFD : 0xDFFFFFFD); break;
        case 2: inject_clock(flush ? 0xDDFFFFFC : 0xDFFFFFFC); break;
        default:
            if (flush) inject_clock(0xDDFFFFFF);
    }
    write(tpu_slot_param, t.saved_param);
    // Not clocked: the interrupted instruction must stay pending as the next one to run.
    inject(t.regs[tpu_uinst]);
    scan_write(tpu_upc, t.regs[tpu_upc]);
    scan_write(tpu_bcr, t.regs[tpu_bcr]);
    scan_write(tpu_hscr, t.regs[tpu_hscr]);
    leave();
}

// Keeps two views of the state: raw_state is what the registers show, while state has halted
// replaced by halted-idle when no channel is in service. The registers become invalid here only
// when the earlier state is unknown or the halted bit changes.
int32_t engine::poll() {
    int32_t state;
    bool halted;
    if (usiu()) {
        uint32_t word = 0;
        if (const int rc = t.bus.read32((t.base & 0xFF800000u) + 0x2FC3FC, &word); rc != 1) fail(rc);
        halted = (word & 0x80000000u) != 0;
    } else {
        halted = (read(tpu_slot_test_control) & 0x1) != 0;
    }
    if (!halted) {
        state = tpu_running;
    } else {
        const uint16_t mcr = read(tpu_slot_tpumcr);
        // From type 2 on, 0x20 signals the larger store as well as 0x400. A change of size drops
        // the memory image, which was read and searched for branches at the old size.
        const uint16_t size_mask = uint16_t(0x400 | (t.type >= 2 ? 0x20 : 0));
        const bool wide = (mcr & size_mask) != 0;
        if (wide != t.wide) t.image_valid = false;
        t.wide = wide;
        t.size = wide ? 2048 : 512;
        uint16_t dscr = read(tpu_slot_dscr);
        const uint16_t dssr = read(tpu_slot_dssr);
        // A stop shown in DSSR is held by setting 0x8000 in DSCR. Reading it back makes the state
        // carry what the register really took.
        if ((dssr & 0x80) && !(dscr & 0x8000)) {
            write(tpu_slot_dscr, uint16_t(dscr | 0x8000));
            dscr = read(tpu_slot_dscr);
        }
        state = int32_t((dssr & 0xF8) | (dscr & 0x8000));
    }
    const int32_t raw = state;
    if (t.raw_state == tpu_state_unknown || (raw != t.raw_state && ((raw ^ t.raw_state) & tpu_halted))) {
        t.regs_valid = false;
        if (raw & tpu_halted) {
            // Disarms what tpu_arm_breakpoints set in the low six bits, so breakpoints have to be
            // armed again for a later run.
            write(tpu_slot_dscr, uint16_t(copy(tpu_slot_dscr) & ~0x3F));
            if (read(tpu_slot_dcnr) == 0) state = (state & ~tpu_halted) | tpu_halted_idle;
        }
    } else if (raw == t.raw_state && t.state >= 0 && (t.state & tpu_halted_idle)) {
        // DCNR is not read again while the raw state stays the same; the earlier idle finding
        // carries over.
        state = (state & ~tpu_halted) | tpu_halted_idle;
    }
    t.raw_state = raw;
    t.state = state;
    t.state_known = true;
    return state;
}

template <typename F>
int guarded(tpu_debug_state&, F&& f) {
    try {
        f();
        return 1;
    } catch (const tpu_failure& e) {
        return e.code;
    }
}

// The sign test keeps a negative state such as -1, which has all bits set, from counting as
// halted.
bool halted(int32_t state) { return state > 0 && (state & (tpu_halted | tpu_halted_idle)); }

}  // namespace

// An instance outside 1 to 3 keeps t.base. The IMMR offset counts only while the registers are
// valid: instance 2 with IMMR bits 0x2 gives 0x304400 + 0x400000 = 0x704400.
uint32_t tpu_instance_base(const tpu_debug_state& t) {
    static constexpr uint32_t instance_bases[] = {0x304000, 0x304400, 0x305C00};
    if (!t.has_instances || t.instance < 1 || t.instance > 3) return t.base;
    return instance_bases[t.instance - 1] + (t.regs_valid ? (t.immr & 0xE) * 0x200000u : 0);
}

void tpu_setup_variant(tpu_debug_state& t) {
    t.offsets = variant_offsets[std::clamp(t.variant, 0, 2)];
    t.step_mode = t.type == 1 ? 1 : 3;
    if (t.has_instances) t.base = tpu_instance_base(t);
}

// The setup call comes last because it derives the offsets, the step mode and, with instances, the
// base from the fields set before it. With instances the base from cpu_base is thus replaced by
// 0x304000.
void tpu_init(tpu_debug_state& t, uint32_t cpu_base, bool has_tpu, bool tpu3_instances) {
    t.base = cpu_base ? cpu_base : tpu_default_base;
    t.present = has_tpu;
    t.type = has_tpu ? 2 : 1;
    t.variant = tpu_variant_sim;
    t.instance = 0;
    t.has_instances = tpu3_instances;
    t.size = 512;
    t.wide = false;
    t.read_all = true;
    t.state = t.raw_state = tpu_state_unknown;
    t.state_known = false;
    t.regs_valid = t.image_valid = false;
    t.last_address = t.current_address = -1;
    if (tpu3_instances) {
        t.type = 3;
        t.instance = 1;
        t.variant = tpu_variant_usiu;
    }
    tpu_setup_variant(t);
}

int tpu_poll_state(tpu_debug_state& t) {
    engine e{t};
    const int rc = guarded(t, [&] { e.poll(); });
    // With the earlier state unknown, the next poll that succeeds treats the registers as invalid.
    if (rc != 1) t.state = t.raw_state = tpu_state_unknown;
    return rc;
}

// With read_all the microengine is left disturbed; call tpu_restore_registers afterwards, as
// tpu_refresh does.
int tpu_read_registers(tpu_debug_state& t) {
    engine e{t};
    return guarded(t, [&] { e.read_registers(); });
}

int tpu_restore_registers(tpu_debug_state& t) {
    engine e{t};
    return guarded(t, [&] { e.restore_registers(); });
}

// A slot the variant lacks succeeds with 0. On failure *value is left untouched.
int tpu_read_mapped(tpu_debug_state& t, int slot, uint16_t* value) {
    engine e{t};
    return guarded(t, [&] { *value = e.read(slot); });
}

// Internal registers other than UINST are changed by a full read, one alteration and a full
// restore, so that the rest keep their values. regs_valid is dropped, which makes the next
// tpu_refresh read everything again.
int tpu_write_register(tpu_debug_state& t, int index, uint32_t value) {
    if (const int rc = tpu_poll_state(t); rc != 1) return rc;
    const bool has_path = path_of(t, index).path != 0;
    // A register with neither a scan path nor a mapped slot of its own needs injection, and that
    // needs a halted TPU.
    if (!has_path && index != tpu_link && index != tpu_sglr && !halted(t.state)) return tpu_err_timeout;
    engine e{t};
    return guarded(t, [&] {
        e.enter(t.step_mode);
        t.regs_valid = false;
        switch (index) {
            case tpu_uinst: e.inject(value); break;
            case tpu_upc:
            case tpu_hscr:
            case tpu_break_address:
            case tpu_break_channel:
            case tpu_flush:
                e.read_registers();
                // restore_registers does not write the two break registers, so this scan is what
                // sets them. tpu_flush has no path and takes effect through the restore.
                if (has_path) e.scan_write(index, value);
                t.regs[size_t(index)] = value;
                e.restore_registers();
                break;
            case tpu_bcr: {
                e.read_registers();
                e.scan_write(index, value);
                // These flags are also set by microinstruction when they change. The shifts bring
                // each to bit 13: 0x400 << 3, 0x800 << 2 and 0x8 << 10 all give 0x2000. The
                // comparison needs the old BCR, so t.regs is updated after it.
                const uint32_t changed = (t.regs[tpu_bcr] ^ value) & 0xFFFF;
                if (changed & 0x400) e.inject_clock(((value & 0x400) << 3) | 0xCFFF1FFF);
                if (changed & 0x800) e.inject_clock(((value & 0x800) << 2) | 0xCFFF5FFF);
                if ((changed & 0x8) && t.type >= 2) e.inject_clock(((value & 0x8) << 10) | 0xCFFF9FFF);
                t.regs[tpu_bcr] = value;
                e.restore_registers();
                break;
            }
            case tpu_rar:
                e.read_registers();
                e.inject(0xD7FFFFFF);
                t.regs[tpu_rar] = value;
                // The injected instruction stores the address after UPC, hence the minus one: for
                // 0x120, UPC is loaded with 0x11F.
                e.scan_write(tpu_upc, value - 1);
                e.clock();
                e.restore_registers();
                break;
            case tpu_chan:
                e.read_registers();
                t.regs[tpu_chan] = value;
                // The channel number sits in bits 4 to 7 of the parameter word, where
                // read_registers extracts it.
                e.write(tpu_slot_param, value << 4);
                e.inject_clock(0x1FFFF403);
                e.inject_clock(0x317FFFFF);
                for (int i = 0; i < 3; ++i) e.inject_clock(0x3FFFFFFF);
                // Scanned again so that restore_registers writes back the BCR as it stands after
                // the channel change and not the earlier one.
                t.regs[tpu_bcr] = e.scan_read(tpu_bcr);
                e.restore_registers();
                break;
            case tpu_ert:
            case tpu_p:
            case tpu_dec:
            case tpu_decop:
                e.read_registers();
                // No direct write is needed, since restore_registers loads these from t.regs.
                t.regs[size_t(index)] = value;
                e.restore_registers();
                break;
            case tpu_a:
            case tpu_sr:
            case tpu_diob:
            case tpu_tcr1:
            case tpu_tcr2: {
                e.read_registers();
                t.regs[size_t(index)] = value;
                // restore_registers does not load these five, so the value goes through the
                // parameter slot and a move instruction chosen per register.
                e.write(tpu_slot_param, value);
                e.inject_clock(0x1FFFF403);
                const uint32_t move = index == tpu_a      ? 0x301FFFFF
                                      : index == tpu_sr   ? 0x303FFFFF
                                      : index == tpu_diob ? 0x307FFFFF
                                      : index == tpu_tcr1 ? 0x319FFFFF
                                                          : 0x31BFFFFF;
                e.inject_clock(move);
                e.restore_registers();
                break;
            }
            case tpu_link: e.write(tpu_slot_lr, value); break;
            case tpu_sglr: e.write(tpu_slot_sglr, value); break;
            default: break;  // MER, BCR', TRANS, IP: read only
        }
        e.leave();
    });
}

// A negative address or channel means no such breakpoint. Either one needs the last poll to have
// found the TPU halted; conditions alone do not. Address 0x40, channel -1 and conditions 5 set the
// low bits to 0x25.
int tpu_arm_breakpoints(tpu_debug_state& t, int32_t micro_address, int32_t channel, uint32_t conditions) {
    engine e{t};
    return guarded(t, [&] {
        uint16_t dscr = uint16_t(e.read(tpu_slot_dscr) & ~0x3F);
        if (micro_address >= 0 || channel >= 0) {
            if (!halted(t.state)) throw tpu_failure{tpu_err_timeout};
            e.enter(t.step_mode);
            if (micro_address >= 0) {
                e.scan_write(tpu_break_address, uint32_t(micro_address));
                dscr |= 0x20;
            }
            if (channel >= 0) {
                e.scan_write(tpu_break_channel, uint32_t(channel));
                dscr |= 0x10;
            }
            e.leave();
        }
        e.write(tpu_slot_dscr, uint16_t(dscr | (conditions & 0xF)));
    });
}

int tpu_go(tpu_debug_state& t) {
    engine e{t};
    const int rc = guarded(t, [&] {
        e.read(tpu_slot_dssr);
        // Status is cleared before the halt bit: with 0x80 left in DSSR, a poll that finds the TPU
        // halted would set 0x8000 again.
        e.write(tpu_slot_dssr, 0);
        e.write(tpu_slot_dscr, uint16_t(e.copy(tpu_slot_dscr) & ~0x8000));
    });
    t.regs_valid = false;
    t.last_address = -1;
    t.state = tpu_running;
    if (rc != 1) return rc;
    return tpu_poll_state(t);
}

// Needs registers and copies from an earlier read, since it takes the old UPC from t.regs and
// skips the save. That UPC becomes last_address, the first place tpu_refresh looks for the pending
// instruction.
int tpu_step(tpu_debug_state& t) {
    engine e{t};
    const int32_t previous_upc = int32_t(t.regs[tpu_upc]);
    const int rc = guarded(t, [&] {
        e.enter(1, false, false);
        uint16_t before = 0;
        if (t.read_all) before = e.read(tpu_slot_dcnr);
        e.clock();
        if (t.read_all) {
            const uint16_t after = e.read(tpu_slot_dcnr);
            // A different, nonzero DCNR means another channel is now in service; five more clocks
            // follow and service_changed records it.
            if (after != 0 && after != before) {
                for (int i = 0; i < 5; ++i) e.clock();
                t.service_changed = true;
            }
        }
    });
    t.last_address = previous_upc;
    t.regs_valid = false;
    if (rc != 1) return rc;
    return tpu_poll_state(t);
}

int tpu_force_halt(tpu_debug_state& t, int limit) {
    engine e{t};
    const int rc = guarded(t, [&] {
        if (e.usiu()) {
            if (const int w = t.bus.write32((t.base & 0xFF800000u) + 0x2FC3FC, 0x80000000u); w != 1) e.fail(w);
        } else {
            e.write(tpu_slot_test_control, uint16_t(e.copy(tpu_slot_test_control) | 0x1));
        }
        e.write(tpu_slot_dscr, uint16_t(e.read(tpu_slot_dscr) | 0x8000));
        e.enter(1);
        uint16_t dcnr = e.read(tpu_slot_dcnr);
        // Clocks until a channel is in service. DCNR still 0 after limit clocks is not an error.
        for (int i = 0; i < limit && dcnr == 0; ++i) {
            e.clock();
            dcnr = e.read(tpu_slot_dcnr);
        }
        if (t.read_all && dcnr != 0) {
            // Up to eight more clocks watch for the service to end or pass to another channel; the
            // second case is handled as in tpu_step.
            for (int i = 0; i < 8; ++i) {
                e.clock();
                const uint16_t now = e.read(tpu_slot_dcnr);
                if (now == 0) break;
                if (now != dcnr) {
                    for (int k = 0; k < 5; ++k) e.clock();
                    t.service_changed = true;
                    break;
                }
            }
        }
    });
    t.regs_valid = false;
    if (rc != 1) return rc;
    return tpu_poll_state(t);
}

// Takes bits 5 and 6, so 0x40 gives bank 2. Types below 2 and failed reads count as bank 0.
int tpu_entry_bank(tpu_debug_state& t) {
    if (t.type < 2) return 0;
    uint16_t v = 0;
    if (tpu_read_mapped(t, tpu_slot_tpumcr2, &v) != 1) return 0;
    return v >> 5 & 3;
}

// Fills the image by clocking the microengine through its store and shifting out each fetched
// word, then maps branch targets to their sources. Needs a halted TPU, t.size from a poll and,
// with read_all, a channel in service. While image_valid holds, later calls cost nothing.
int tpu_read_memory_image(tpu_debug_state& t) {
    if (t.image_valid) return 1;
    if (t.image.size() != 2048 * 4) {
        try {
            t.image.assign(2048 * 4, 0);
            t.branch_sources.assign(2048, -1);
        } catch (const std::bad_alloc&) {
            return tpu_err_no_memory;
        }
    }
    engine e{t};
    int rc = guarded(t, [&] {
        e.read_registers();
        e.write(tpu_slot_tcr, uint16_t(e.copy(tpu_slot_tcr) | 0x1000));
        e.tcr_step_mode(t.step_mode);
        if (!e.usiu()) {
            e.write(tpu_slot_test_control, uint16_t(e.copy(tpu_slot_test_control) & ~0x200));
            e.write(tpu_slot_shift_out, 0);
            e.write(tpu_slot_shift_count, 0);
            e.write(tpu_slot_distributed, 0);
        }
        e.inject(0x3FFFFFFF);
        for (int a = 0; a < t.size; ++a) {
            // UPC advances by itself within a 512-word block, so it is scanned only at block
            // starts. The scan changes the path bits of the TCR, so the instruction path must be
            // selected again after it.
            if (a % 512 == 0) {
                e.scan_write(tpu_upc, uint32_t(a));
                e.tcr_low_byte(uint16_t((e.copy(tpu_slot_tcr) & ~0x5A) | 0x24));
            }
            if (t.bus.poll_link) t.bus.poll_link();
            e.clock();
            // While the fetched word is shifted out, 0x3FFFFFFF is shifted in behind it, so the
            // next clock runs that filler and not the word from the store.
            uint16_t low, high;
            if (e.usiu()) {
                e.write(tpu_slot_shift_out, 0xFFFF);
                e.write(tpu_slot_test_control, uint16_t((e.copy(tpu_slot_test_control) & ~0x10) | 0xF));
                low = e.read(tpu_slot_shift_out);
                e.write(tpu_slot_shift_out, 0x3FFF);
                e.control_low5(0xF, e.copy(tpu_slot_test_control));
                high = e.read(tpu_slot_shift_out);
            } else {
                e.write(tpu_slot_shift_count, 0x1010);
                e.write(tpu_slot_shift_in, 0xFFFF);
                e.shift_pulse();
                low = e.read(tpu_slot_shift_out);
                e.write(tpu_slot_shift_count, 0x1010);
                e.write(tpu_slot_shift_in, 0x3FFF);
                e.shift_pulse();
                high = e.read(tpu_slot_shift_out);
            }
            uint8_t* w = &t.image[size_t(a) * 4];
            w[0] = uint8_t(high >> 8);
            w[1] = uint8_t(high);
            w[2] = uint8_t(low >> 8);
            w[3] = uint8_t(low);
        }
        e.write(tpu_slot_tcr, uint16_t(e.copy(tpu_slot_tcr) & ~0x1000));
        e.scan_write(tpu_upc, 0);
        e.clock();
        e.restore_registers();
    });
    if (rc != 1) return rc;
    // The buffer holds 2048 words whatever the size; with 512, this clears what an earlier, larger
    // read left.
    std::fill(t.image.begin() + t.size * 4, t.image.end(), 0);
    t.image_valid = true;
    const int bank = tpu_entry_bank(t);
    std::fill(t.branch_sources.begin(), t.branch_sources.end(), -1);
    for (int a = 0; a < t.size; ++a) {
        const int in_block = a - bank * 512;
        // The last 128 words of the entry bank are passed over, so that their bits are not taken
        // for branches; for bank 1 these are words 896 to 1023.
        if (in_block >= 384 && in_block < 512) continue;
        const uint8_t* p = &t.image[size_t(a) * 4];
        const uint32_t w = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        const uint32_t top = w >> 24;
        const bool conditional = top >= 0x80 && top <= 0xBF && !(((w >> 26) & 0xF) == 15 && (w & 0x100));
        const bool jump = top >= 0xC0 && top <= 0xDF && !(w & 0x08000000u);
        if (!conditional && !jump) continue;
        // A branch stays in its own 512-word block: target field 0x010 at address 0x250 gives
        // 0x210.
        const int target = (a & ~0x1FF) | int(w >> 16 & 0x1FF);
        if (target >= t.size) continue;
        int32_t& s = t.branch_sources[size_t(target)];
        // -1 stands for no branch to the target, an address for exactly one, and -2 for several.
        s = s == -1 ? a : -2;
    }
    return rc;
}

// Addresses count bytes, and those past the store read as 0: with 512 words, four bytes from 2046
// give two stored bytes and two zeros. The 64-bit sum keeps a high address from wrapping round to
// the start.
int tpu_memory_read(tpu_debug_state& t, uint32_t address, uint8_t* buffer, uint32_t length) {
    if (const int rc = tpu_read_memory_image(t); rc != 1) return rc;
    const uint64_t end = uint64_t(t.size) * 4;
    for (uint32_t i = 0; i < length; ++i) {
        const uint64_t a = uint64_t(address) + i;
        buffer[i] = a < end ? t.image[size_t(a)] : 0;
    }
    return 1;
}

// Each step runs only if the one before succeeded, and the first failure is kept in t.error.
// Registers count as valid only once they have been both read and put back.
int tpu_refresh(tpu_debug_state& t) {
    int rc = 1;
    if (!t.regs_valid) {
        rc = tpu_poll_state(t);
        if (rc == 1 && !halted(t.state)) rc = tpu_err_timeout;
        if (rc == 1) rc = tpu_read_registers(t);
        if (rc == 1) rc = tpu_restore_registers(t);
        if (rc == 1) t.regs_valid = true;
    }
    if (rc == 1) rc = tpu_read_memory_image(t);
    if (rc != 1) {
        t.error = rc;
        return rc;
    }
    t.error = 0;
    t.current_address = -1;
    const int32_t upc = int32_t(t.regs[tpu_upc]);
    if (upc >= 0 && upc < t.size) {
        auto word = [&](int32_t a) {
            const uint8_t* p = &t.image[size_t(a) * 4];
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        };
        const int32_t source = t.branch_sources[size_t(upc)];
        // UPC is already past the pending instruction, so its address is searched for: the last
        // step's address, the word before UPC if no branch leads there, the single branch source,
        // then the word before in any case. A candidate must hold the same word as UINST; if none
        // does, current_address stays -1.
        const int32_t candidates[] = {t.last_address, source == -1 ? upc - 1 : -1, source >= 0 ? source : -1,
                                      upc - 1};
        for (int32_t c : candidates)
            if (c >= 0 && c < t.size && word(c) == t.regs[tpu_uinst]) {
                t.current_address = c;
                break;
            }
    }
    return 1;
}

}  // namespace ksx
