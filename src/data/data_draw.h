// Data.DRAW [%format] range [range ...] [scale [offset]] [/option ...]:
// the graph window on one to six arrays in target memory. The format (Hex,
// Decimal, DecimalU, Float.<format>, alone or with a width) gives the
// element form; the options the drawing mode (POINTS, VECTOR, STEPS,
// IMPULSES), LOG, ALTERNATE (one array split into its even and odd
// elements) and the XY and YX views (two arrays as coordinates).
#pragma once
#include "core/command_table.h"

namespace ksx {

struct data_state;
struct graph_request;

void data_draw_command(data_state& st, const cmd_call& call);
// Data.PROfile [%format] address [...] [period] [scale]: the sampled
// curves of memory values (the window of the trace views).
void data_profile_command(data_state& st, const cmd_call& call);

// ALTERNATE and the XY views on a request whose traces are read: ALTERNATE
// needs exactly one trace and makes two of it, XY and YX need exactly two;
// false when the combination is wrong.
bool graph_request_apply_options(graph_request& r, bool alternate);

}  // namespace ksx
