// Breakpoint shortcuts for views and commands outside the breakpoint group:
// set or delete breakpoints of given types at an address or range with
// default options, the temporary breakpoints of run control, and the type
// words of the breakpoints covering each address of a range (the marks of
// dump, list, variable and trace windows).
#pragma once
#include <cstdint>

#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;

// The address kinds of a single address and of a range argument.
inline constexpr int bp_address_kind_single = 256;
inline constexpr int bp_address_kind_range = 512;

int bp_add_simple(debugger_state& d, uint32_t types, int address_kind, const address_value& start,
                  const address_value& end);
int bp_delete_simple(debugger_state& d, uint32_t types, int address_kind, const address_value& start,
                     const address_value& end);
// A temporary Program breakpoint for run control, not committed: 0, or -1
// when the breakpoint set is invalid.
int bp_add_temporary(debugger_state& d, const address_value& a);
// A temporary Program breakpoint, then go with mode 1024.
void go_to_address(debugger_state& d, const address_value& a);
inline constexpr uint32_t go_till_mode = 1024;

// One word per address into `first` (and `second` when given): the type
// words of the index entries covering it; modes 2 and -2 keep bits 16-23.
void bp_types_for_addresses(debugger_state& d, uint32_t* first, uint32_t* second, const address_value& a,
                            uint32_t count, int mode);
uint32_t bp_types_at(debugger_state& d, const address_value& a);
// The type words of the breakpoints on any byte of an access of `size`
// bytes (at most 8) at `offset` in `access_class`: a trace record's marks.
uint32_t bp_types_over(debugger_state& d, uint32_t offset, uint32_t access_class, uint32_t size);
void bp_types_two_at(debugger_state& d, const address_value& a, uint32_t* first, uint32_t* second);

}  // namespace ksx
