// Data.Set, Data.OUT, Data.IN and Data.STRING: writing value lists at an
// address or over ranges, one unit at a time to a port address, reading a
// port a few times, and printing memory as text.
//
// The value lists are read by the debugger core's value-list parser into a
// data buffer; these commands decide where and how the buffer is written.
// Data.Set without an address continues where the last one ended. A range
// is filled in pieces whose size adapts to the link (16 to 4,096 bytes,
// multiples of the pattern).
#pragma once
#include <cstdint>

#include "core/command_table.h"
#include "debug/data_values.h"
#include "expr/expr_result.h"

namespace ksx {

struct data_state;
struct debugger_state;

// What Data.Set keeps between commands and per command.
struct data_set_state {
    address_value continuation{};  // where the next Data.Set without address writes
    uint32_t fill_piece = 256;     // the adapted piece size of range fills
    // Options of the running command.
    int verify_mode = 0;           // 0 none, 1 Verify, 2 ComPare
    bool repeat = false;
    int in_width = 0;              // Data.IN: 0 default, else 1, 2, 3, 4, 6, 8
    int in_order = -1;             // Data.IN: -1 the target's, 0 BE, 1 LE
};

// The engine of Data.Set, Data.OUT (one_unit) and PER.Set.SHADOW: the
// address argument was read with type `type` into `where` (address or
// ranges); the value list is read into `buf`. True when the buffer was
// written (an executed line with values); false when there was nothing to
// write.
bool data_set_core(data_state& st, debugger_state& d, uint32_t type, const expr_value& where, bool one_unit,
                   const command_record* options, data_value_buffer& buf);
// What the progress display of a fill counts: the bytes of all ranges of
// the command and those already written by earlier ranges.
struct fill_progress {
    uint64_t done = 0;
    uint64_t total = 0;  // 0: the range alone
};
// Fills [start, end] with the pattern in adapted pieces.
void data_fill_range(data_state& st, debugger_state& d, const address_value& start, const address_value& end,
                     const uint8_t* pattern, uint32_t pattern_length, int width, int verify_mode,
                     fill_progress progress = {});

void data_set_command(data_state& st, const cmd_call& call);
void data_out_command(data_state& st, const cmd_call& call);
void data_in_command(data_state& st, const cmd_call& call);
void data_string_command(data_state& st, const cmd_call& call);
// PER.Set.SHADOW: the value list is written at the second address as
// Data.Set does, then the same bytes at the first (the shadow).
void per_set_shadow_command(data_state& st, const cmd_call& call);
// PER.Set.Index (parameter 0) and PER.Set.SaveIndex (1): an index register
// selects which register the data register reaches; the first index value
// is written, the second index value before the data, and SaveIndex puts
// the old index back at the end.
void per_set_index_command(data_state& st, const cmd_call& call);
// Option handlers.
void data_option_verify(data_state& st, const cmd_call& call);
void data_option_compare(data_state& st, const cmd_call& call);
void data_option_repeat(data_state& st, const cmd_call& call);
void data_option_in_width(data_state& st, const cmd_call& call);
void data_option_in_order(data_state& st, const cmd_call& call);

}  // namespace ksx
