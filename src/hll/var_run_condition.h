// The run condition of the Var views: what the debugger core checks each
// time the target stops while a condition is armed. A till condition stops
// the target when its expression becomes true and is disarmed then; a pass
// condition stops it when the expression becomes false and stays armed; a
// change condition stops it when the value differs from the one taken
// when it was armed. Between checks the target goes on by a go, a single
// step or a backward step, as the condition was armed.
#pragma once
#include <cstdint>

#include "hll/hll_state.h"

namespace ksx {

enum var_condition_bit : uint32_t {
    var_condition_till = 0x1,       // the truth is negated; met: disarmed
    var_condition_pass = 0x2,
    var_condition_change = 0x4,
    var_condition_command = 0x10,   // a command-language expression
    var_condition_hll = 0x20,       // a source-language expression
    var_condition_go = 0x100,
    var_condition_step = 0x200,     // the target goes on by single steps
    var_condition_step_back = 0x400,
};

// Arms a condition (mode bits above) over the expression text under the
// current display format. A change condition takes its reference now;
// false (nothing armed) when the expression cannot be evaluated or the
// text is longer than a context holds.
bool var_run_condition_arm(hll_state& h, uint32_t mode, const char* text);

// At a stop: 0 the target stays stopped, 1 it was started again by a go,
// 2 by a step. `not_after_go` is the core's start-kind word minus 1 (0
// only after a go): a condition that continues by go is not tested after
// the user's own single step.
int var_run_condition_on_stop(hll_state& h, int not_after_go);
// Disarms the condition: 1 when the target is stopped, 0 otherwise (also
// 0 when none was armed).
int var_run_condition_finish(hll_state& h);

struct cmd_call;

// The record parameters of the arming commands.
enum var_till_command_kind : int {
    var_arm_break_pass = 0,   // Var.Break.Pass: armed, nothing runs
    var_arm_go_till = 1,      // Var.Go.Till: armed, then go
    var_arm_step_till = 2,    // Var.Step.Till: armed, then one step
    var_arm_step_back_till = 3,
};
// A change condition armed with 0 goes, any other parameter steps once.
enum var_change_command_kind : int {
    var_arm_go_change = 0,
};

// The largest value a change condition compares.
inline constexpr int32_t var_change_bytes_max = 128;

// Var.Break.Pass, Var.Go.Till, Var.Step.Till, Var.Step.BackTill
// "%"options expression: the expression is evaluated once (an error comes
// back with the mark on its character and nothing is armed), the
// condition is armed and the target started as the command says. Without
// an expression the armed condition is dropped and nothing runs.
void var_till_command(hll_state& h, const cmd_call& call);
// Var.Go.Change, Var.Step.Change, Var.Step.BackChang "%"options expression:
// the same with the value's bytes (at most 128, "#hll_restool") as the
// reference the stops compare with.
void var_change_command(hll_state& h, const cmd_call& call);

}  // namespace ksx
