// The function statistic windows: STATistic.Func, TREE and LINKage open a
// window over the current trace source that evaluates it step by step.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct trace_store;
struct window_record;
struct teval_state;
struct teval_entry;
struct tstat_column;
struct window_address;

// The parameter of the record, a bit set: 1 LINKage (an address argument
// first: the function whose callers are listed), 2 task level 1, 4 task
// level 2 (with 2: level 3), 8 call tree. Func 0, TREE 8, LINKage 1,
// TASKFunc 2, TASKTREE 0xa, TASK 4, TASKSRV 6.
enum tstat_func_param : uint32_t {
    tfp_linkage = 0x1,
    tfp_task_level1 = 0x2,
    tfp_task_level2 = 0x4,
    tfp_tree = 0x8,
};
void tstat_func_command(trace_store& t, const cmd_call& call);
// The engine kind of a parameter: mode 7 (tree) or 0, task level in bits 8-9.
uint32_t tstat_func_engine_kind(uint32_t p);
// STATistic.TASKState: per task the time, longest time, average and count
// of each task state (engine mode 5, results per task).
inline constexpr uint32_t tstat_task_state_engine_kind = 0x205;
void tstat_task_state_command(trace_store& t, const cmd_call& call);

// One statistic cell of an entry as text, padded or cut to the column's
// width; the heading of a column (a bar column: its scale).
std::string tstat_render_cell(const teval_state& s, const teval_entry& e, const tstat_column& c);
std::string tstat_heading(const tstat_column& c);

// The lines a statistic window drew last (header lines first); null for
// another kind of window.
const std::vector<std::string>* tstat_window_lines(window_record* w);
// Forgets the selection the statistic windows share.
void tstat_window_reset();
// The evaluation state of a function or task-state statistic window (null
// for another window).
teval_state* tstat_window_eval(window_record* w);
// SORTCONFIG: a sort criterion and a scope (WINDOW or GLOBAL) for the
// current statistic window alone; nothing without one.
void tstat_sortconfig_command(trace_store& t, const cmd_call& call);
// Tracking: the first display line whose entry holds an address (its key
// address or its range; -1 none), and the window scrolled so that a line
// stands in the middle of its visible lines.
int tstat_line_holding(const teval_state& s, uint32_t address);
void tstat_scroll_to_middle(window_record* w, int line);
// The address of a statistic window's selected entry (its range), for the
// address menu; false without one.
bool tstat_window_address(window_record* w, window_address* out);
// The selected display line of a statistic window (-1 none).
int tstat_window_selected_line(window_record* w);

// What the statistic windows reach above their folder: the address dialog
// of the data windows (their Goto... button).
void tstat_no_goto_dialog();
struct tstat_window_services {
    void (*goto_dialog)() = tstat_no_goto_dialog;
};
tstat_window_services& tstat_window_views();

}  // namespace ksx
