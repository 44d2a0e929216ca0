// Running to where the user means: Step.Over (an instruction or a source
// line, stepping over calls), the HLL line step, and the go-till commands
// Go.Return, Go.Next, Go.Up, Go.BackEntry, Go.TillViolation/TillWarning,
// Step.Back and Step.BackOver.
//
// They all end in one procedure: run to a list of targets with temporary
// Program breakpoints, or, when the breakpoint resources are exhausted,
// by single steps until a target or a breakpoint is reached. Line steps
// find their targets with the code-flow analysis (code_walk.h). In replay
// (CTS) and VM mode the commands are handed to those engines.
#pragma once
#include <cstdint>
#include <vector>

#include "core/command_table.h"
#include "debug/step_services.h"

namespace ksx {

struct debugger_state;

// Outcome of run_to_targets.
enum run_to_result : int {
    rtr_went = 0,         // the go was started (breakpoints at every target)
    rtr_reached = 1,      // single steps reached a target or a breakpoint
    rtr_interrupted = 2,  // the user broke while stepping ("interrupted" shown)
};

inline constexpr int stepping_retry_steps = 100;
inline constexpr uint32_t step_over_wait_ms = 1000;
inline constexpr uint32_t hll_line_wait_ms = 500;
// One step that enters the call at the PC.
inline constexpr uint32_t step_enter_call = 0x20403;

// Temporary breakpoints at every target, then a go with `go_mode`; when
// one cannot be added, single steps to a target or breakpoint ("Stepping..."
// in the progress field; FLASH.AUTO retries with breakpoints after 100
// steps).
// The targets are in the program class of the registers.
int run_to_targets(debugger_state& d, const std::vector<uint32_t>& targets, uint32_t go_mode,
                   bool skip_disabled_groups = false);
// The instruction at an address (the program class of the registers),
// decoded; a read failure raises the pending emulator error.
step_decoded step_decode_at(debugger_state& d, uint32_t address);
// Whether HLL line steps use line analysis and temporary breakpoints.
bool hll_by_breakpoints(const debugger_state& d);

void step_over_asm(debugger_state& d);
void step_over_hll(debugger_state& d);
// 1 when it handled the step, 0 when the caller steps on its own.
int step_over_hll_by_analysis(debugger_state& d);
// Steps from the PC until it is at the start of a source line.
void step_hll_line(debugger_state& d, uint32_t address);
void step_hll_line_at_pc(debugger_state& d);

void go_return(debugger_state& d);
void go_next(debugger_state& d);
// levels up the stack, or (levels 0) to the address.
void go_up(debugger_state& d, int levels, uint32_t address);
void go_back_entry(debugger_state& d);

// The mode words of the run conditions in the command language (the
// condition state and its check are the Var views'): what the condition
// is and how the target goes on between its checks.
enum run_condition_mode : uint32_t {
    rcm_till = 0x1,
    rcm_pass = 0x2,
    rcm_change = 0x4,
    rcm_command = 0x10,
    rcm_go = 0x100,
    rcm_step = 0x200,
    rcm_step_back = 0x400,
    rcm_break_pass = rcm_command | rcm_pass,
    rcm_go_till = rcm_go | rcm_command | rcm_till,
    rcm_step_till = rcm_step | rcm_command | rcm_till,
    rcm_step_back_till = rcm_step_back | rcm_command | rcm_till,
    rcm_go_change = rcm_go | rcm_command | rcm_change | rcm_till,
    rcm_step_change = rcm_step | rcm_command | rcm_change | rcm_till,
    rcm_step_back_change = rcm_step_back | rcm_command | rcm_change | rcm_till,
};

// Command handlers.
// Break.Pass, Go.Till, Step.Till, Step.BackTill [condition] and Go.Change,
// Step.Change, Step.BackChange [expression] (the record's parameter is the
// mode word): arms the condition and goes, steps or steps back; Break.Pass
// only arms. Without an expression the armed condition is dropped and
// nothing runs.
void run_condition_command(const cmd_call& call);
void step_over_command(const cmd_call& call);
void step_back_command(const cmd_call& call);
void go_return_command(const cmd_call& call);
void go_next_command(const cmd_call& call);
void go_up_command(const cmd_call& call);
void go_back_entry_command(const cmd_call& call);
void go_till_violation_command(const cmd_call& call);
void go_till_warning_command(const cmd_call& call);

}  // namespace ksx
