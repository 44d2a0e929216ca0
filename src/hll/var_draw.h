// Var.DRAW [%format] expression ... [scale [offset]] [/options]: HLL arrays
// (or the numeric members of an array of structures) drawn as graphs in
// the memory views' graph window. Each expression must name an array or
// an array section in memory; its elements are the samples of one trace
// (up to six). An array of structures (a single expression) gives a trace
// for each of its first three numeric members.
#pragma once
#include "core/command_table.h"
#include "hll/hll_state.h"

namespace ksx {

void var_draw_command(hll_state& h, const cmd_call& call);

// The sample format of an element type: 0 hexadecimal (pointers), 2 signed
// (signed, enumeration, character, boolean), 5 unsigned, 0x100 + the float
// format of a floating-point type; -1 for any other kind.
int var_draw_sample_format(const symdb_type* type);

}  // namespace ksx
