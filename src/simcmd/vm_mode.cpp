/*
 * Runs target code on the host's simulator, one instruction at a time, against a private copy of
 * the registers. `vm_enter` fills the context from the register file; `vm_step` fetches the code,
 * swaps the context into the selected core, lets the simulator call `memory_read` and
 * `memory_write`, saves the context and copies it back for display. `vm_leave` writes the register
 * file to the target. The callbacks find their debugger through `stepping` in the one shared
 * state, so they do nothing outside a step. An error clears `run`, which is how a step inside a
 * callback tells its caller to stop.
 */
#include "simcmd/vm_mode.h"

#include <algorithm>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/timing.h"
#include "debug/debugger_device.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "debug/target_memory.h"
#include "debug/vm_memory.h"
#include "sim/sim_core.h"
#include "sim/sim_step.h"

namespace ksx {
namespace {

constexpr uint32_t data_class = 0x3F100000u;
constexpr uint32_t spr_class = 0x10000u;
constexpr uint32_t dcr_class = 0x20000u;
constexpr int fetch_length = 16;

// The class of a simulator access by its kind: memory, SPR or DCR space.
uint32_t class_of_kind(int kind) {
    // A kind packs two values: the space in the part above 16 and the width in bytes in the
    // remainder, which the callbacks take with `kind % 16`. A space other than SPR and DCR counts
    // as memory.
    const int space = kind / 16;
    return space == sim_space_spr ? spr_class : space == sim_space_dcr ? dcr_class : data_class;
}

// From the VM where it holds the bytes, else from the target.
int vm_aware_read(debugger_state& d, const address_value& a, uint8_t* out, uint32_t length) {
    // SPR and DCR accesses skip this test and go to the target. The VM serves an access only when
    // it holds both the first and the last byte; with one end missing, the whole access goes to
    // the target.
    if (a.mode == data_class || a.mode == vm_program_class || (a.mode & 0xFFFF0000u) == sim_class_program) {
        if (vm_memory_present(d.vm, a.offset) && vm_memory_present(d.vm, a.offset + length - 1))
            return vm_memory_read(d.vm, a.offset, out, length, false) ? 1 : emu_err_memory_not_valid;
    }
    // The VM's own program class is a display value of the register file, so the target is asked
    // with the simulator's program class instead.
    address_value at = a;
    if (at.mode == vm_program_class) at.mode = sim_class_program;
    return mem_read_block(d, at, out, length);
}

// Follows `vm_aware_read` in its result, 1 for success and otherwise an error code, but only the
// data class can reach VM memory. A null request from the checked write means that it succeeded.
int vm_aware_write(debugger_state& d, const address_value& a, const uint8_t* data, uint32_t length) {
    if (a.mode == data_class && vm_memory_present(d.vm, a.offset) && vm_memory_present(d.vm, a.offset + length - 1))
        return vm_memory_write(d.vm, a.offset, data, length) ? 1 : emu_err_no_memory;
    link_request* failed = mem_write_checked(d, a, length, int(length), data);
    return failed ? int(link_result(*failed)) : 1;
}

// A failed access of a run: the error is reported and the run ends.
void access_failed(vm_mode_state& vm, debugger_state& d, int code) {
    vm.run = false;
    emu_set_error(d, code);
    emu_error_report(d);
}

// A target access in the middle of a simulated instruction goes through
// the back-end, which may be the simulator on this very core: its requests
// load the target's registers into the engine. The engine as the VM had it
// comes back when the access is done.
struct engine_keep {
    // Holds a full copy of the engine from before the access; the destructor puts it back on every
    // way out of the callback, including the early returns.
    sim_core& core;
    sim_engine kept;
    engine_keep() : core(sim_selected_core()), kept(core.engine) {}
    ~engine_keep() { core.engine = kept; }
    engine_keep(const engine_keep&) = delete;
    engine_keep& operator=(const engine_keep&) = delete;
};

// Value and known mask are zeroed first, so a refused or failed read hands the simulator a value
// with no known bits.
void memory_read(uint32_t address, int kind, uint32_t* value, uint32_t, uint32_t* known) {
    engine_keep keep;
    vm_mode_state& vm = vm_mode();
    *value = 0;
    *known = 0;
    debugger_state* d = vm.stepping;
    const int width = kind % 16;
    if (!d || width < 1 || width > 4) return;
    address_value a{};
    a.offset = address;
    a.mode = class_of_kind(kind);
    uint8_t bytes[4] = {};
    const int r = vm_aware_read(*d, a, bytes, uint32_t(width));
    if (r != 1) {
        access_failed(vm, *d, r);
        return;
    }
    uint32_t v = 0;
    const bool little = target_byte_order(*d) != 0;
    // Builds the value from its low byte up. With width 2 and bytes 12 34, a big-endian target
    // gives 0x1234 and a little-endian one 0x3412.
    for (int i = 0; i < width; ++i) v |= uint32_t(bytes[little ? i : width - 1 - i]) << (8 * i);
    *value = v;
    *known = sim_width_mask(width);
}

void memory_write(uint32_t address, int kind, uint32_t value, uint32_t, uint32_t) {
    engine_keep keep;
    vm_mode_state& vm = vm_mode();
    debugger_state* d = vm.stepping;
    const int width = kind % 16;
    if (!d || width < 1 || width > 4) return;
    address_value a{};
    a.offset = address;
    a.mode = class_of_kind(kind);
    uint8_t bytes[4];
    const bool little = target_byte_order(*d) != 0;
    // The reverse of the loop in `memory_read`: 0x1234 with width 2 becomes bytes 12 34 on a
    // big-endian target and 34 12 on a little-endian one.
    for (int i = 0; i < width; ++i) bytes[little ? i : width - 1 - i] = uint8_t(value >> (8 * i));
    const int r = vm_aware_write(*d, a, bytes, uint32_t(width));
    if (r != 1) access_failed(vm, *d, r);
}

// The simulator's engine belongs to the back-end when the simulator is the
// target: the VM swaps its context in for one instruction and the engine
// back out afterwards.
struct engine_swap {
    sim_core& core;
    sim_engine saved;
    // `saved` is initialised before the body installs the context; the other way round, the
    // back-end's engine would be lost.
    explicit engine_swap(vm_mode_state& vm) : core(sim_selected_core()), saved(core.engine) {
        sim_context_install(core, vm.context, memory_read, memory_write);
    }
    ~engine_swap() { core.engine = saved; }
};

void recent_positions_clear(debugger_state& d) { d.run.recent_pcs_clear(d); }

// The simulator's registers into the register file (copy back).
void copy_back(vm_mode_state& vm, debugger_state& d) {
    // The order matters: the copy overwrites the whole register file, so the valid word, the
    // access classes and the VM's program class have to be set after it, the program class last so
    // that it stands.
    std::copy_n(vm.context.reg, register_file_words, d.registers.words);
    d.registers.words[regw::valid] = 1;
    regset_update_access_classes(d, d.registers);
    d.registers.words[regw::program_class] = vm_program_class;
    d.markers.vm = vm.on;
    ++d.markers.register_changes;
}

void context_from_registers(vm_mode_state& vm, const debugger_state& d) {
    std::copy_n(d.registers.words, rw::count, vm.context.reg);
    // Registers from the register file are real values, so every one is marked known before the
    // simulator starts from them.
    std::fill(std::begin(vm.context.known), std::end(vm.context.known), sim_known);
    vm.context.stop_on_sp_known = 0;
    vm.context.sp_correction = sim_no_correction;
}

}  // namespace

vm_mode_state& vm_mode() {
    static vm_mode_state s;
    return s;
}

// Drops everything, the saved context included, whereas `vm_reset_state` leaves the context alone.
void vm_mode_reset(vm_mode_state& vm) { vm = vm_mode_state{}; }

// The copy includes the terminating NUL, so the buffer needs room for 22 bytes.
void vm_mode_name(char* buffer) { std::memcpy(buffer, "VM                   ", 22); }

void vm_reset_state(vm_mode_state& vm) {
    vm.on = false;
    vm.run = false;
    vm.count = 0;
}

void vm_enter(debugger_state& d) {
    vm_mode_state& vm = vm_mode();
    if (vm.on) return;
    recent_positions_clear(d);
    vm_memory_free(d.vm);
    context_from_registers(vm, d);
    // Set before `copy_back`, which takes the debugger's VM marker from this flag.
    vm.on = true;
    vm.run = false;
    vm.count = 0;
    copy_back(vm, d);
}

void vm_leave(debugger_state& d) {
    vm_mode_state& vm = vm_mode();
    if (!vm.on) return;
    recent_positions_clear(d);
    vm.on = false;
    vm.run = false;
    d.markers.vm = false;
    // The host-side values of the class words are not the target's.
    regset_update_access_classes(d, d.registers);
    // The mode is already off at this point, so a failed write is reported but does not bring the
    // VM back.
    const int r = regset_write_all(d, regset_main, d.registers);
    ++d.markers.register_changes;
    if (r != link_result_done) {
        emu_set_error(d, r);
        emu_error_report(d);
    }
}

bool vm_step(debugger_state& d) {
    vm_mode_state& vm = vm_mode();
    recent_positions_clear(d);
    // Raised anew for each step, so that a false value at the end can only come from this step.
    vm.run = true;
    address_value pc{};
    pc.offset = vm.context.reg[rw::pc];
    pc.mode = sim_class_program;
    uint8_t code[fetch_length];
    const int r = vm_aware_read(d, pc, code, fetch_length);
    // A failed fetch ends the step before the engine is touched: the count and the registers stay
    // as they were.
    if (r != 1) {
        access_failed(vm, d, r);
        return false;
    }
    {
        vm.stepping = &d;
        // The inner block bounds the swap. The context must be saved before the closing brace,
        // where the destructor gives the engine back to the back-end.
        engine_swap swap(vm);
        ++swap.core.engine.instructions;
        const int s = sim_step_instruction(swap.core, sim_address{pc.offset, sim_class_program}, code, fetch_length);
        sim_context_save(swap.core, vm.context);
        vm.stepping = nullptr;
        // If a memory callback has already cleared `run`, its error was reported there; the test
        // prevents a second report for the same instruction.
        if (s != 0 && vm.run) {
            // The simulator refused the instruction.
            access_failed(vm, d, emu_err_not_implemented);
        }
    }
    ++vm.count;
    // Reached after a failed instruction too, so the register file shows whatever state the
    // simulator left.
    copy_back(vm, d);
    return vm.run;
}

// Steps before it compares, so a stop address equal to the starting PC does not end the run at
// once. With duplicate addresses the first index is returned, and an empty list runs until a break
// or an error. Since 0 means either the first address or an error, `vm.run` tells them apart: it
// stays true after a hit.
int vm_run_until(debugger_state& d, const std::vector<address_value>& addresses) {
    if (addresses.size() > vm_stop_addresses_max) return -2;
    std::vector<uint32_t> offsets;
    for (const address_value& a : addresses) offsets.push_back(a.offset);
    vm_mode_state& vm = vm_mode();
    vm.run = true;
    for (;;) {
        if (!vm_step(d)) return 0;
        const uint32_t pc = vm.context.reg[rw::pc];
        const auto hit = std::find(offsets.begin(), offsets.end(), pc);
        if (hit != offsets.end()) return int(hit - offsets.begin());
        if (check_user_break()) {
            vm.run = false;
            print_interrupted();
            return -1;
        }
    }
}

void vm_reinstall(debugger_state& d) {
    vm_mode_state& vm = vm_mode();
    if (!vm.on) return;
    // The round trip takes the edited registers into the context, then restores the VM's program
    // class and counts a register change.
    context_from_registers(vm, d);
    copy_back(vm, d);
}

bool vm_mode_active(debugger_state&) { return vm_mode().on; }

// The flag is ignored: a replay step is one instruction either way.
void vm_replay_step(debugger_state& d, bool) {
    if (vm_mode().on) vm_step(d);
}

// The result of the run is dropped; with more than 32 targets nothing is executed.
void vm_run_to(debugger_state& d, const uint32_t* targets, size_t count) {
    std::vector<address_value> stops(count);
    for (size_t i = 0; i < count; ++i) {
        stops[i].offset = targets[i];
        stops[i].mode = sim_class_program;
    }
    vm_run_until(d, stops);
}

void vm_on_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    // `args_end` closes the argument list and also tells whether this is only a preview, in which
    // case the mode must not change.
    if (args_end() == exec_preview) return;
    vm_enter(d);
}

void vm_off_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    vm_leave(d);
}

void vm_view_command(const cmd_call&) { args_end(); }

}  // namespace ksx
