// Run control commands: Go (free run, or to an address or the pairs of a
// range with temporary breakpoints), Step (a count of single steps), Mode
// (the debug mode ASM, MIX or HLL that decides what a step is), the monitor
// commands, and `emu_go`, the common start of every go.
//
// The end of a run is noticed by the status poll; the debugger's pass hook
// then takes the software breakpoints out of the target and runs the
// command of the breakpoint that stopped it (`debugger_run_end`).
#pragma once
#include <cstdint>
#include <vector>

#include "core/command_table.h"
#include "debug/step_services.h"

namespace ksx {

struct debugger_state;

// Debug modes.
enum debug_mode_code : int8_t {
    debug_mode_asm = 0,
    debug_mode_mix = 1,
    debug_mode_hll = 2,
    debug_mode_cycle = 8,  // Mode alone: ASM to MIX, MIX to HLL, HLL to MIX
};

// Parameter words of the Go and Break records: the plain bit (the group
// keyword alone and its mode keywords) and, in the low byte, the debug
// mode a mode keyword sets plus one (Go.Back has the low byte 4).
inline constexpr uint32_t run_param_plain = 0x10000;
inline constexpr uint32_t run_param_mode = 0xFF;
constexpr uint32_t run_param_with_mode(debug_mode_code mode) { return run_param_plain | uint32_t(mode + 1); }

// Bits of the change mask that run control adds.
inline constexpr uint32_t change_mode = 0x4;
inline constexpr uint32_t change_one_step = 0x7;
inline constexpr uint32_t change_steps = 0x3;

struct run_command_state {
    int8_t debug_mode = debug_mode_asm;
    // What changed for the windows since they looked last.
    uint32_t change_mask = 0;
    // Set while a run-to-targets procedure steps (temporary breakpoints
    // then only on-chip under FLASH.AUTO).
    bool stepping = false;
    // List windows keep the PC this many lines ahead.
    int pc_track_lookahead = 16;
    // A go was started whose end the pass hook has not handled yet.
    bool go_pending = false;
    // The command text index of the breakpoint that stopped the target
    // (-1 none).
    int32_t hit_command = -1;
};

// Starts the target (flags: go mode and the go modifiers); every go,
// go-till and step-over starts here. Errors are raised; returns the go
// request's result, or the type word of a StepBreak stop that ended the go
// without starting the target.
int emu_go(debugger_state& d, uint32_t flags);
// The breakpoint types a run through the recorded history stops at.
inline constexpr uint32_t replay_break_types = 0x19;  // program, read, write
// Go and Go.Back while CTS shows the recorded history: the replay runs
// (back) to the first of the stops given or of the enabled program, read
// and write breakpoints it meets ("#emu_ctsmanystops" above 32).
void replay_go(debugger_state& d, std::vector<replay_stop> stops, bool backward);
// One step of the Step command: the step, the wait for its stop and the
// end of the run (the stop handling, a breakpoint's command and a run it
// started included). False when the user broke that run.
bool step_and_end(debugger_state& d);
// Kind 0-2 sets the mode, 8 cycles it; shows "debugmode : ..." for typed
// commands and adds the mode bit to the change mask.
void debug_mode_set(debugger_state& d, int kind);
const char* debug_mode_message(int mode);
// The debug mode a Go or Break parameter word names, when it names one.
void debug_mode_from_param(debugger_state& d, uint32_t param);
// The look-ahead the input queue asks for: 16 plus 17 for each queued key
// of the kind at the head of the queue (the head included).
int pc_track_lookahead_for_queue();
// Sets the look-ahead from the queue and counts one step in the change
// mask.
void compute_pc_track_lookahead(debugger_state& d);
// Adds `steps` (change_one_step, change_steps) to the step counter in the
// change mask's low byte, which wraps within that byte.
void change_mask_add_steps(debugger_state& d, uint32_t steps);
// The pass hook's end of a run: once the target stopped after a go, the
// software breakpoints come out and the hit breakpoint's command runs.
void debugger_run_end(debugger_state& d);
// The debugger's share of a main-loop pass: the status poll while the
// target runs (throttled), the end of a run, then the power watch.
void debugger_run_pass(debugger_state& d);

// The command handlers.
void go_command(const cmd_call& call);
void step_command(const cmd_call& call);
void mode_command(const cmd_call& call);
// The records that start locked (no monitor, no HLL breakpoint commands
// yet): answers as the locked state does.
void locked_command(const cmd_call& call);

extern const command_record go_command_table[];
extern const command_record step_command_table[];
extern const command_record debug_mode_table[];
// The group keywords Go, Step and Mode (the debugger's top table includes
// them with the Break group).
extern const command_record run_command_groups[];
// The record a group keyword alone runs (the first behind the header):
// never matched by typing.
constexpr command_record cmd_direct(cmd_handler handler, uint32_t value, const char* help) {
    command_record r = cmd_menu("", "", handler).param(value);
    r.help = help;
    r.declared |= cf_no_softkey;
    return r;
}

}  // namespace ksx
