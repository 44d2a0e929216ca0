// The working context and its installs, and the fill of a client context
// from the debugger's register file.
#include "sim/sim_context.h"
#include "sim/sim_core.h"

#include <cstring>

#include "sim/sim_services.h"

namespace ksx {

namespace {

// Until a client installs its own, reads deliver nothing known and writes go
// nowhere, so a handler can never act on invented memory.
void unknown_read(uint32_t, int, uint32_t* value, uint32_t, uint32_t* known) {
    *value = 0;
    *known = 0;
}
void discarded_write(uint32_t, int, uint32_t, uint32_t, uint32_t) {}

sim_engine start_engine() {
    sim_engine e;
    std::memset(&e, 0, sizeof e);
    e.read_fn = unknown_read;
    e.write_fn = discarded_write;
    e.insn_length = 4;
    e.ctx.sp_correction = sim_no_correction;
    e.predicted_sp_known = 0;
    e.fit_due = e.watchdog_due = ~uint64_t(0);
    return e;
}

// r2, r13, PVR, HID0 and L1CSR0 do not change while a recorded program
// runs, so the register file's values are taken as known.
constexpr int fixed_words[] = {2, 13, rw::pvr, rw::hid0, rw::l1csr0};

void mark_fixed_known(sim_context& c) {
    for (int w : fixed_words) c.known[w] = sim_known;
}

void copy_exchanged(sim_context& dst, const uint32_t* file) {
    std::memcpy(dst.reg, file, sizeof(uint32_t) * rw::exchanged);
}

void set_exchanged_masks(sim_context& dst, uint32_t mask) {
    for (int i = 0; i < rw::exchanged; ++i) dst.known[i] = mask;
}

// Cores with the internal memory map register at SPR 638 get it read from
// the target; a failed read is reported and the fill goes on.
void refresh_memory_map_register(sim_core& core, uint32_t* file) {
    if (!(core.services.cpu.flags & sim_cpu_immr_638)) return;
    uint32_t value = 0;
    if (core.services.debugger.read_spr_word(638 * 4, &value) == 1)
        file[rw::immr] = value;
    else
        core.services.debugger.report_error_state();
}

}  // namespace

void sim_engine_reset(sim_core& core) { core.engine = start_engine(); }

sim_context* sim_context_install(sim_core& core, const sim_context& source, sim_read_fn read, sim_write_fn write) {
    sim_engine& e = core.engine;
    e.read_fn = read ? read : unknown_read;
    e.write_fn = write ? write : discarded_write;
    e.direct = nullptr;
    if (&source != &e.ctx) e.ctx = source;
    return &e.ctx;
}

void sim_context_save(sim_core& core, sim_context& destination) {
    if (&destination != &core.engine.ctx) destination = core.engine.ctx;
}

int sim_get_pc(sim_core& core, sim_address* out) {
    const sim_context& c = core.engine.ctx;
    if (c.known[rw::pc] != sim_known) return 0;
    out->offset = c.reg[rw::pc];
    out->access_class = sim_class_program;
    return 1;
}

int sim_context_from_registers(sim_core& core, sim_context& dst, int mode, int flag) {
    sim_engine& e = core.engine;
    dst.stop_on_sp_known = 0;
    uint32_t* file = core.services.debugger.register_file();
    switch (mode) {
    case 0:
        if (flag == 0) {
            copy_exchanged(dst, file);
            return 0;
        }
        refresh_memory_map_register(core, file);
        copy_exchanged(dst, file);
        set_exchanged_masks(dst, sim_provisional);
        mark_fixed_known(dst);
        dst.stop_on_sp_known = 1;
        dst.sp_correction = sim_no_correction;
        return 1;
    case 1: {
        // A new segment: predict r1 from how it moved in the last one.
        uint32_t predicted = file[1];
        uint32_t predicted_known = sim_provisional;
        if (dst.known[1] != sim_known) {
            predicted = 2 * file[1] - dst.reg[1];
            predicted_known = sim_known;
        } else if (e.ctx.sp_correction != sim_no_correction) {
            predicted = dst.sp_correction + file[1];
            predicted_known = sim_known;
        }
        e.predicted_sp = predicted;
        e.predicted_sp_known = predicted_known;
        copy_exchanged(dst, file);
        set_exchanged_masks(dst, sim_provisional);
        mark_fixed_known(dst);
        dst.known[rw::dec] = dst.known[rw::tbl] = dst.known[rw::tbu] = 0;
        dst.reg[1] = predicted;
        dst.known[1] = predicted_known;
        core.services.hooks.reset_context_state();
        return 2;
    }
    case 2:
        // Confirm: a provisional word the replay left equal to the register
        // file's is known, everything else is not.
        for (int i = 0; i < rw::exchanged; ++i)
            dst.known[i] = (dst.known[i] == sim_provisional && dst.reg[i] == file[i]) ? sim_known : 0;
        mark_fixed_known(dst);
        dst.known[rw::dec] = dst.known[rw::tbl] = dst.known[rw::tbu] = dst.known[rw::pc] = 0;
        copy_exchanged(dst, file);
        if (dst.known[1] != sim_known) {
            dst.reg[1] = e.predicted_sp;
            dst.known[1] = e.predicted_sp_known;
        }
        if (flag == 2) set_exchanged_masks(dst, 0);
        core.services.hooks.reset_memory_marks();
        return 0;
    case -1:
        refresh_memory_map_register(core, file);
        copy_exchanged(dst, file);
        return 0;
    default:
        return 0;
    }
}

}  // namespace ksx
