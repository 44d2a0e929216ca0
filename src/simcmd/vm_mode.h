// VM mode: the target program runs on the host. The register set is
// copied into a simulator context; each step executes one instruction
// against the host-side VM memory where it holds a page and against target
// memory elsewhere, and the simulated registers are shown as the target's.
// VM.ON enters the mode, VM.OFF writes the registers back to the target.
//
// The simulator's memory callbacks carry no client pointer, so the mode
// keeps one state (`vm_mode()`) and the debugger it steps is set while a
// step runs.
#pragma once
#include <cstdint>
#include <vector>

#include "core/command_table.h"
#include "debug/debugger_state.h"
#include "sim/sim_context.h"

namespace ksx {

// The program class the register file shows while the VM owns it.
inline constexpr uint32_t vm_program_class = 0xE0000;
// At most this many stop addresses for a run.
inline constexpr size_t vm_stop_addresses_max = 32;

struct vm_mode_state {
    bool on = false;
    bool run = false;   // cleared by a simulator or memory error to end a run
    uint32_t count = 0;
    sim_context context{};
    debugger_state* stepping = nullptr;  // the debugger of the step in progress
};

vm_mode_state& vm_mode();
void vm_mode_reset(vm_mode_state& vm);

// The state-line text: "VM" and 19 blanks.
void vm_mode_name(char* buffer);
// Enters the mode (nothing when on).
void vm_enter(debugger_state& d);
// Leaves the mode (nothing when off): the registers go to the target.
void vm_leave(debugger_state& d);
// One simulated instruction at the program counter; false when a memory
// or simulator error ended it (the error is reported).
bool vm_step(debugger_state& d);
// Steps until the PC's offset equals the offset of one of the addresses,
// the user breaks or an error ends the run: the index of the address
// reached, 0 after an error, -1 after a break, and -2 without running when
// more than 32 addresses are given.
int vm_run_until(debugger_state& d, const std::vector<address_value>& addresses);
// Clears the on and run flags (system down and up).
void vm_reset_state(vm_mode_state& vm);
// Installs the register file into the simulator again and copies back
// (after the register view changed a register).
void vm_reinstall(debugger_state& d);

// The run-control services of the mode (installed by the program).
bool vm_mode_active(debugger_state& d);
void vm_replay_step(debugger_state& d, bool hll);
void vm_run_to(debugger_state& d, const uint32_t* targets, size_t count);

void vm_on_command(const cmd_call& call);
void vm_off_command(const cmd_call& call);
void vm_view_command(const cmd_call& call);

inline constexpr command_record vm_commands[] = {
    cmd_header(),
    cmd_command({"", "VIEW"}, vm_view_command, "emu:vm."),
    cmd_command("ON", vm_on_command, "emu:vm.on"),
    cmd_command("OFF", vm_off_command, "emu:vm.off"),
    cmd_end(),
};
inline constexpr command_record vm_group[] = {
    cmd_group("VM", vm_commands, "emu:vm").no_softkey(),
    cmd_end(),
};

}  // namespace ksx
