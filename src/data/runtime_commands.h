// The RunTime group and the RUNTIME.* functions over the target run-time
// clock (data/runtime_clock.h). The clock keeps five values: the zero mark
// (slot 0), ref A (slot 1), ref B (slot 2), the reference L ("laststart",
// the clock at the last start) and the current value R ("actual"). The
// clock counts down, so value a - value b is the time from a's moment to
// b's moment.
//
//   RunTime [.view]          a window: the differences between the values
//   RunTime.refA / .refB     the present value becomes ref A / ref B
//   RunTime.Init / .RESet    the present value becomes every mark
//
// RUNTIME.ACTUAL(), .LAST(), .REFA() and .REFB() give slot 0 less R, L,
// slot 1 and slot 2 (times).
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "expr/functions.h"

namespace ksx {

struct data_state;
struct debugger_state;
struct runtime_clock;

// Indexes of the five values.
enum runtime_value : int {
    rtv_zero = 0,
    rtv_ref_a = 1,
    rtv_ref_b = 2,
    rtv_last_start = 3,
    rtv_actual = 4,
};
inline constexpr int runtime_value_count = 5;

// A value whose high word is 0x80000000 is not defined.
bool runtime_value_defined(int64_t v);
// The five values after refreshing the clock.
void runtime_values(runtime_clock& c, debugger_state& d, int64_t out[runtime_value_count]);
// Slot 0 less value `index` (1 ref A, 2 ref B, 3 L, 4 R), the clock refreshed.
int64_t runtime_builtin(runtime_clock& c, debugger_state& d, int index);
// Slot 0 less R: the run time since the zero mark.
int64_t runtime_elapsed(runtime_clock& c, debugger_state& d);
// The present value becomes every mark (and the reference, as the source
// does it).
void runtime_reset_marks(runtime_clock& c, debugger_state& d);

// The window's cells: row value, column value and the command a double
// click runs (null: none). Rows 0-3 (zero, ref A, ref B, laststart),
// columns 0-3 (ref A, ref B, laststart, actual); a cell exists only where
// the column's value comes after the row's.
struct runtime_cell {
    int row, column;
    const char* command;
};
const runtime_cell* runtime_cell_at(int row, int column);
// The cell's text: the difference in 10 characters, or "     -    ".
std::string runtime_cell_text(const int64_t values[runtime_value_count], int row, int column);
// 1 while a RunTime window is open.
int runtime_window_open(const debugger_state& d);

// The group; the handlers reach the state through `st` (data_state& (*)()).
template <data_state& (*st)()>
struct runtime_tables;

void runtime_view_command(data_state& s, const cmd_call& call);
void runtime_mark_command(data_state& s, const cmd_call& call);
void runtime_reset_command(data_state& s, const cmd_call& call);

template <data_state& (*st)()>
struct runtime_tables {
    template <void (*f)(data_state&, const cmd_call&)>
    static void bound(const cmd_call& call) {
        f(st(), call);
    }
    static constexpr command_record rows[] = {
        cmd_header(),
        cmd_command({"", "VIEW"}, bound<runtime_view_command>, "emu:rt.view"),
        cmd_command({"A", "REFA"}, bound<runtime_mark_command>, "emu:rt.a").param(2),
        cmd_command({"B", "REFB"}, bound<runtime_mark_command>, "emu:rt.b").param(4),
        cmd_command({"I", "INIT"}, bound<runtime_reset_command>, "emu:rt.i"),
        cmd_command({"RES", "RESET"}, bound<runtime_reset_command>, "emu:rt.res"),
        cmd_end(),
    };
    static constexpr command_record group[] = {
        // Typed only: the top softkey row stays as it was.
        cmd_group({"RT", "RUNTIME"}, rows, "emu:rt").no_softkey(),
        cmd_end(),
    };
};

// The four functions, continuing with `rest` (its fixed device-table
// records copied in front, as the other function tables of the group do).
const expr_function_record* runtime_function_rows(expr_function_handler actual, expr_function_handler last,
                                                  expr_function_handler ref_a, expr_function_handler ref_b,
                                                  const expr_function_record* rest);

}  // namespace ksx
