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

}  // namespace ksx
