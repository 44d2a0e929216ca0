// The description of an HLL type that follows its name in the type lines
// of the Var views: kind, size, encoding, bounds, and for structures,
// unions and classes their bases, members (with offsets and access) and
// methods, recursively with the format's RECURSIVE option.
#pragma once
#include <cstdint>

#include "hll/hll_state.h"

namespace ksx {

// Writes the description at the current output position. `offset` is the
// type's byte offset inside the described object (for LOCATION); a list
// stops before an item once the column has passed `right_column` while
// `level` is below 0; with a level of 0 or more every list item after the
// first starts a new line at the column where the list started.
void var_put_type_description(hll_state& h, symdb_type* type, int32_t offset, int right_column, int level);

// The name of a floating-point format code ("ieee", "ieee-double" ...;
// "unknown" for any other code).
const char* var_float_format_name(int32_t code);

}  // namespace ksx
