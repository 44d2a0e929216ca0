#include "debug/step_prepare.h"

#include "debug/core_backend.h"
#include "debug/debugger_state.h"
#include "debug/onchip_handlers.h"
#include "debug/spr_read.h"
#include "debug/system_modes.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/target_memory.h"

namespace ksx {
namespace {

// Back-ends that step without the trace bit (the probe, library or stub
// steps by itself: a GDB stub's "s" packet).
constexpr uint32_t bf_steps_without_se = bf_controller | bf_ice | bf_adapter_80 | bf_module | bf_adapter_1000 |
                                         bf_forward | bf_controller_new | bf_ose | bf_local_80000 | bf_gdb;

// Fetch failures that do not stop the step: a bus error or a missing bus
// acknowledge at the PC; the step then shows the exception.
bool fetch_failure_tolerated(int code) { return code == emu_err_bus_error || code == emu_err_dtack; }

// The MPC5xx/8xx debug entry uses SRR0 and SRR1; while MSR[RI] is clear
// they hold what an interrupt saved, which a step would overwrite. The
// moves from and to them and rfi are then done on the host (behind a
// probe; the simulator and a forwarding back-end keep them).
constexpr uint32_t msr_recoverable = 0x2u;
constexpr uint32_t srr_move_mask = 0xFC1EFFFFu;       // rS/rD and SRR0/SRR1 left open
constexpr uint32_t mtspr_srr = 0x7C1A03A6u;           // mtspr SRR0,rS (SRR1 with 0x10000)
constexpr uint32_t mfspr_srr = 0x7C1A02A6u;           // mfspr rD,SRR0
constexpr uint32_t rfi_word = 0x4C000064u;
constexpr uint32_t srr_select = 0x10000u;

bool srr_kept_by_host(const debugger_state& d) {
    return cpu_has(d.cpu, cff_5xx | cff_8xx) && !(d.backend.flags & (bf_simulator | bf_forward)) &&
           !(d.registers.words[regw::msr] & msr_recoverable);
}

// True when the instruction was done here (the step ends without a run).
bool step_on_host(debugger_state& d, uint32_t instruction) {
    const uint32_t* w = d.registers.words;
    const int srr = regw::srr0 + ((instruction & srr_select) ? 1 : 0);
    const int gpr = int((instruction >> 21) & 31);
    const uint32_t pc = w[regw::pc];
    if ((instruction & srr_move_mask) == mtspr_srr) {
        reg_write_raise(d, regset_main, srr, 0xFFFFFFFFu, w[gpr]);
    } else if ((instruction & srr_move_mask) == mfspr_srr) {
        reg_write_raise(d, regset_main, gpr, 0xFFFFFFFFu, w[srr]);
    } else if (instruction == rfi_word) {
        const uint32_t srr0 = w[regw::srr0], srr1 = w[regw::srr1];
        reg_write_raise(d, regset_main, regw::msr, 0xFFFFFFFFu, srr1 & 0xFFFFu);
        reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, srr0);
        return true;
    } else {
        return false;
    }
    reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, pc + 4);
    return true;
}

}  // namespace

void step_prepare(debugger_state& d, uint32_t flags) {
    d.run.onchip_bp_handler(d, 2);
    uint32_t* w = d.registers.words;
    const uint32_t pc = w[regw::pc];
    // The instruction at the PC through the memory layer (program class,
    // aligned code read: the map's no-code blocks and the MMU apply).
    address_value at{};
    at.offset = pc;
    at.mode = w[regw::program_class];
    uint8_t bytes[4] = {};
    const int result = mem_read_code_checked(d, at, bytes, 4);
    if (result == link_result_done) {
        const uint32_t instruction = target_byte_order(d) == 1 ? get_u32le(bytes) : get_u32be(bytes);
        d.step_decoded = d.run.instruction_decode(d, pc, instruction);
        if (!(flags & step_no_trace_record)) d.run.trace_stepped_instruction(d, bytes);
        if (srr_kept_by_host(d) && step_on_host(d, instruction)) return;
    } else if (!fetch_failure_tolerated(result)) {
        emu_raise_pending_error(d);
    } else {
        emu_set_error(d, link_result_done);
    }
    if (!(d.backend.flags & (bf_steps_without_se | bf_simulator))) w[regw::msr] |= msr_single_step;
    // A 6xx-class core behind a controller: the cleared comparators leave
    // the IABR without the trap vector, which the step puts back (a program
    // with no breakpoints installs only that).
    if (onchip_six_class(d) && (d.backend.flags & bf_any_controller)) d.run.onchip_bp_handler(d, bhk_program);
    emu_go_request(d, flags);
}

namespace {

constexpr uint32_t spr_ictrl = 158;
// The mode's low two bits: 0 and 1 show more cycles than 2 and 3; 4 and up
// do not serialize the core.
constexpr uint8_t show_cycle_low = 3, show_cycle_unserialized = 4;

}  // namespace

void core_apply_debug_mode(debugger_state& d) {
    if (!cpu_has(d.cpu, cff_5xx | cff_8xx)) return;
    if (d.backend.flags & (bf_ose | bf_monitor_module | bf_link_monitor)) return;
    onchip_forget(d);
    system_settings& s = d.system;
    const bool emulation = onchip_mpc5xx_emulation_module(d);
    if (emulation && sys_on(s, so_btm)) {
        // Branch trace needs the changes of flow shown: at most 2 with PTM,
        // else at most 1, in the low bits.
        const uint8_t most = sys_on(s, so_ptm) ? 2 : 1;
        if ((s.ibus & show_cycle_low) > most) s.ibus = uint8_t((s.ibus & show_cycle_unserialized) | most);
    }
    if (d.target.run_state == run_stopped && d.target.system_state >= system_state_access_from)
        spr_word_write(d, spr_ictrl * 4, s.ibus);
    if (emulation) apply_system_settings(d);
}

}  // namespace ksx
