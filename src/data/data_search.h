// Data.COPY, Data.Find, Data.ComPare and Data.GOTO: copying a range (down
// from its top when the destination lies inside it above its start, with
// unaligned edges merged from the destination's own units), searching a
// byte sequence in windows of 3,840 bytes forward or backward, looking for
// the differences of two areas, and moving the tracking address. Find and
// ComPare keep their state, so a bare command continues from the last hit.
#pragma once
#include <cstdint>

#include "core/command_table.h"
#include "data/range_access.h"

namespace ksx {

struct data_state;
struct debugger_state;

inline constexpr int find_pattern_max = 30;
inline constexpr uint32_t search_window_max = 3840;

struct memory_find_state {
    bool set_up = false;  // a range was given once
    address_value start{}, end{};
    bool fresh = true;    // the next search starts just outside the range
    uint64_t position = 0;
    uint8_t pattern[32] = {};
    int length = 0;
    int width = 1;        // item width of the data list: 1, 2, 3 or 4
    bool back = false;
};

struct memory_compare_state {
    bool set_up = false;
    address_value start{}, end{}, second{};
    bool fresh = true;
    uint64_t position = 0;
    bool back = false;
};

struct search_state {
    memory_find_state find;
    memory_compare_state compare;
};

// Copies [source.start, source.end] to destination with the access width
// (0 the layer's choice) and verify mode (0, 1 Verify, 2 ComPare).
void data_copy_range(debugger_state& d, const address_span& source, const address_value& destination, int width,
                     int verify);
// One search step of Data.Find on the kept state: true on a hit (its
// address in the state's position). Raises "interrupted" on a user break.
bool data_find_next(debugger_state& d, memory_find_state& f, bool back);
bool data_compare_next(debugger_state& d, memory_compare_state& c, bool back, uint8_t* first_byte, uint8_t* second_byte);

void data_copy_command(data_state& st, const cmd_call& call);
void data_find_command(data_state& st, const cmd_call& call);
void data_compare_command(data_state& st, const cmd_call& call);
void data_goto_command(data_state& st, const cmd_call& call);

}  // namespace ksx
