// The THREAD command group, which the command language knows but which has
// no function here, and the state text of the time-processor unit that the
// debugger's state line shows.
#pragma once
#include <cstdint>

#include "core/command_table.h"
#include "cpuviews/fpu_view.h"
#include "cpuviews/mmu_commands.h"
#include "cpuviews/per_window.h"
#include "cpuviews/tpu/tpu_commands.h"
#include "cpuviews/register_commands.h"
#include "expr/functions.h"

namespace ksx {

// THREAD.select: nothing to do.
void thread_select_command(const cmd_call& call);
// The CPU-selection hook of the thread view (selection and reset).
void thread_cpu_select_hook();
// The THREAD group: locked until the CPU selection unlocks it.
extern const command_record thread_commands[];

// THREAD(): the empty string.
void fn_thread(expr_value* r, void* const* args);

// The functions of the processor-unit views (THREAD, FPU, FPUCR, MMU, R, PER, TPU), ending in the table `rest`
// gives.
template <const expr_function_record* (*rest)()>
struct cpuview_function_rows {
    static inline const expr_function_record rows[] = {
        {0, "THREAD", fn_thread, ty_string, 0, 0, {}},
        {0, "FPU", fn_fpu, ty_float, 1, 1, {ty_string}},
        {0, "FPUCR", fn_fpucr, ty_hex, 1, 1, {ty_string}},
        {0, "MMU", fn_mmu, ty_hex, 1, 1, {ty_string}},
        {0, "R", fn_register_address, ty_address, 1, 1, {ty_string}},
        {0, "PER.ARG", fn_per_arg, ty_hex, 0, 0, {}},
        {0, "PER.EVAL", fn_per_eval, ty_hex, 1, 1, {ty_integer}},
        {0, "TPU", fn_tpu, ty_hex, 1, 1, {ty_string}},
        {0, "TPU.LONG", fn_tpu_long, ty_hex, 1, 0, {ty_integer}},
        {0, "TPU.RUN", fn_tpu_run, ty_boolean, 0, 0, {}},
        {0, "TPU.IDLE", fn_tpu_idle, ty_boolean, 0, 0, {}},
        {0, "TPUBASE.ADDRESS", fn_tpu_base_address, ty_address, 0, 0, {}},
        {0, "", nullptr, 0, 0, 0, {}, rest()},
    };
};

// The TPU debugger's state as the state line shows it.
struct tpu_state_inputs {
    int selected = 0;     // TPU number, 0 none
    int32_t state = -1;   // -1 not read yet; tpu_state_* bits
};
enum tpu_state_bit : uint32_t {
    tpu_state_idle = 0x4000,
    tpu_state_hot = 0x8000,
    tpu_state_p = 0x40,
    tpu_state_c = 0x20,
    tpu_state_s = 0x10,
    tpu_state_f = 0x8,
};
// Nine characters (not terminated) and three status bytes: the TPU's
// letter, then "idle", "hot4" or "run " and P, C, S, F or '.' per flag;
// blanks after the letter while no state was read.
void tpu_state_text(const tpu_state_inputs& in, char text[9], uint8_t status[3]);

}  // namespace ksx
