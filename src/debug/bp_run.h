// Breakpoints across go and stop: the realised set goes into the target when
// it starts (software patches written, singly or in batched requests, the
// on-chip comparators programmed), the software patches come out again when
// it stops, and the stop handling finds the breakpoint that stopped the
// target and evaluates its options (data value, condition, counter, command,
// DISableHIT).
//
// The commit (bp_commit.h) decides the realisation while the target is
// stopped and leaves no patch in target memory; everything here runs at the
// fixed points of run control: `bp_go_prepare` before the go request,
// `bp_uninstall_after_stop` once the target has stopped.
#pragma once
#include <cstdint>

#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;
struct breakpoint_record;

// The batched software-breakpoint request (code 64).
enum bp_batch_option : uint8_t {
    bpb_verify = 1,
    bpb_set = 2,
    bpb_remove = 3,
};
inline constexpr int bp_batch_max = 255;
// The access-log kind of an instruction the batched request planted (the
// memory layer's access log takes it beside its read and write kinds).
inline constexpr int mak_softbp = 5;
inline constexpr uint32_t bp_batch_entry_size = 28;
inline constexpr int bp_batch_header_length = 16;
// Offsets inside one entry.
namespace bp_batch_field {
inline constexpr size_t width = 0;
inline constexpr size_t status = 1;
inline constexpr size_t address = 4;
inline constexpr size_t access_class = 8;
inline constexpr size_t physical_address = 12;
inline constexpr size_t physical_class = 16;
inline constexpr size_t code = 20;       // set/verify: the instruction; remove: the patch
inline constexpr size_t saved = 24;      // remove: the saved code; set reply: the bytes replaced
}  // namespace bp_batch_field
// The class bit an entry never carries.
inline constexpr uint32_t bp_batch_class_clear = 0x20000000;

// Whether the batched path serves the software breakpoints of this
// back-end (probes with a controller that serve request 64).
bool bp_batch_available(const debugger_state& d);

// Go: the software breakpoints not yet installed into one batched set
// request (at most 255); 1, or the request's emulator error.
int bp_install_software(debugger_state& d);
// Stop: every installed software breakpoint out with batched remove
// requests; entries that failed set error 42 with their address. 1 or the
// error.
int bp_remove_software(debugger_state& d);
// The changed software breakpoints verified with a batched request; 1 or
// error 15.
int bp_verify_software(debugger_state& d);
// After a stop: the patches out of the target (each checked first when no
// soft handler takes them); with `resume`, temporaries freed and suspended
// breakpoints back. 0, or the emulator error of a failed write.
int bp_uninstall_after_stop(debugger_state& d, bool resume);
// The same, with a failed write's emulator error shown (the stop goes on).
void bp_out_at_stop(debugger_state& d, bool resume);

// The breakpoint side of a go (flags: go mode and modifiers of emu_go):
// validity, software patches with the step off a breakpoint at the PC,
// StepBreak, the on-chip comparators. Errors are raised. Returns 0 when the
// go goes on; with StepBreak a nonzero type word when the go ends at a
// breakpoint without starting the target.
uint32_t bp_go_prepare(debugger_state& d, uint32_t flags);
// Its three parts, for a go that runs other steps between them. The step
// flag (0: the go may still step off a breakpoint at the PC) starts as
// `bp_go_step_flag` gives it and passes from the software part to the
// on-chip part.
int bp_go_step_flag(uint32_t flags);
// The software-breakpoint cache check and the validity of the set.
void bp_go_check(debugger_state& d);
// The software patches with the step off a breakpoint at the PC, then
// StepBreak; nonzero: the go ends there (the type word at the new PC).
uint32_t bp_go_software(debugger_state& d, uint32_t flags, int& step);
// The on-chip comparators: programmed, or cleared for go modes 8 and 9.
void bp_go_onchip(debugger_state& d, uint32_t flags, int& step);

// The physical address and the access address of a breakpoint address (the
// channel requests of the memory layer use them). 1, or the result of the
// per-core read hook's request.
int bp_access_address(debugger_state& d, const address_value& a, address_value* physical, address_value* access);

// 1 when the stop must be ignored: the condition text of that index
// evaluates to 0 (an evaluation error keeps the stop).
int bp_condition_false(debugger_state& d, int32_t index);
// Runs the lines of a command text behind the debugger's prompt: 0 when a
// line failed or the text is empty, else `resume`.
int bp_run_commands(debugger_state& d, const char* text, int resume);

// The breakpoint that stopped the target: at PC + program offset (a
// realised program breakpoint) or at PC + data offset (a read or write
// breakpoint, unless all are software). Records the hit; null when none.
const breakpoint_record* bp_hit_lookup(debugger_state& d, int32_t program_offset, int32_t data_offset);
// The main-list breakpoint with the comparator key (1, 2 ...), or covering
// the address (key 0). Records the hit.
const breakpoint_record* bp_hit_by_key(debugger_state& d, uint32_t key, uint32_t address);
// Step 3 of the stop evaluation (a breakpoint hit): true when the stop
// stands.
bool bp_hit_evaluate(debugger_state& d);
// The generic stop-cause decoding: the simulator's recorded data hit, else
// the lookup at the PC. 1 when a breakpoint at the PC explains the stop.
int stop_cause_decode(debugger_state& d, int trace_status);

}  // namespace ksx
