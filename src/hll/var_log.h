// Var.LOG, Var.PRINT and Var.WRITE: the values of HLL expressions as lines
// of text. Var.LOG keeps up to 100 expressions and writes a line of their
// values into a message area whenever the target stops, at spot points,
// periodically while it runs, or when flag memory shows the variables were
// written; time stamps and a filter for changed values keep the log
// short. Var.PRINT writes the values once into the script's print area,
// Var.WRITE into an open script file.
#pragma once
#include "core/command_table.h"
#include "hll/hll_state.h"

namespace ksx {

// The cells of one line (the text is cut one short of it).
inline constexpr int var_log_line_cells = 4096;
// Values up to this size are compared by CHANGES and tested in flag memory.
inline constexpr int var_log_small_value = 128;

// What starts a sample.
enum var_log_event : int {
    var_log_poll = 0,        // the poll hook while the target runs
    var_log_stopped = 1,     // the target stopped (a stop that stands)
    var_log_immediate = 2,   // the command itself
    var_log_started = 3,     // the target starts running
    var_log_spot = 4,        // a spot point
};

// Var.LOG [%format] expression ... [/options]: the log of these
// expressions (without any: logging stops).
void var_log_command(hll_state& h, const cmd_call& call);
// Var.PRINT [%format] expression ...: one line of values into the print
// area (area 0: the message line too).
void var_print_command(hll_state& h, const cmd_call& call);
// Var.WRITE #file [%format] expression ...: the same line into an open
// script file.
void var_write_command(hll_state& h, const cmd_call& call);

// Ends the log: the poll hook goes, every item's context is released.
// Also when the symbol database is cleared.
void var_log_stop(hll_state& h);
// One sample for an event; 1 when a line was written.
int var_log_sample(hll_state& h, int event);

}  // namespace ksx
