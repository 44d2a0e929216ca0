// The function statistic windows: STATistic.Func, TREE and LINKage open a
// window over the current trace source that evaluates it step by step.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct trace_store;
struct window_record;

// The parameter of the record: 0 Func, 8 TREE, 1 LINKage (an address
// argument first: the function whose callers are listed).
void tstat_func_command(trace_store& t, const cmd_call& call);

// The lines a statistic window drew last (header lines first); null for
// another kind of window.
const std::vector<std::string>* tstat_window_lines(window_record* w);

}  // namespace ksx
