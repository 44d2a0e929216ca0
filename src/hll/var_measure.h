// The measuring pass of a Var item line: walks a value's type the way the
// renderer lays it out and adds up the columns each part will take, from
// fixed estimates per kind and option (no target memory is read, nothing
// is drawn). It yields the value column (where the value's last line ends)
// and raises the widest measured column over the visible lines, from which
// the Var windows size their horizontal extent.
#pragma once
#include <cstdint>

#include "hll/hll_state.h"

namespace ksx {

// The layout state of one pass.
struct var_measure_state {
    int column = 0;        // the value column
    int line = 0;          // the layout line (absolute window line)
    int first_line = 0;    // the item's first line
    int margin = 0;        // where continuation lines start
    int prefix_length = 0; // the base-class path prefix ("B::") of the members measured
    int column_index = 0;  // the field of the window's column table (fixed 2 and more, names off)
};

// A pass from the current output position at `column` (the value column)
// over a value of the type; returns the value column reached.
int var_measure_item(hll_state& h, symdb_type* type, int column, int open, int recursion, uint32_t flags);

void var_measure_value(hll_state& h, var_measure_state& m, symdb_type* type, int open, int recursion, uint32_t flags);
// var_measure_value with an empty name prefix, restored afterwards.
void var_measure_value_nested(hll_state& h, var_measure_state& m, symdb_type* type, int open, int recursion,
                              uint32_t flags);
// The column reached; `inner` for a base-class part.
int var_measure_struct(hll_state& h, var_measure_state& m, symdb_type* type, bool inner, int open, int recursion,
                       uint32_t flags);
void var_measure_base_part(hll_state& h, var_measure_state& m, symdb_type* type, int open, int recursion,
                           uint32_t flags);
void var_measure_set(var_measure_state& m);
// Columns of a hexadecimal number of the size.
int var_measure_hex_width(int size);
// The width of the fixed field at the column index, or -1.
int var_measure_fixed_field_width(const hll_state& h, const var_measure_state& m);

}  // namespace ksx
