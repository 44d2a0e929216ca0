// What the on-chip handlers of every family share: the list a handler works
// on (the merged on-chip list, with the records of the on-chip list behind
// each merged one), comparator numbers and range conversions written back
// into those records, the data-value condition as one value and byte mask,
// the SPR writes and the step off the PC.
#pragma once
#include <cstdint>
#include <vector>

#include "debug/breakpoints.h"

namespace ksx {

struct debugger_state;

// One breakpoint as a handler sees it: the merged record and the records
// of the on-chip list it stands for.
struct comparator_entry {
    breakpoint_record merged;
    std::vector<breakpoint_record*> sources;
    uint32_t start() const { return merged.start.offset; }
    uint32_t end() const { return merged.end.offset; }
    bool range() const { return merged.is_range || merged.start.offset != merged.end.offset; }
    uint64_t length() const { return uint64_t(merged.end.offset) - merged.start.offset + 1; }
};

// The records of the on-chip list with any of the types, in their merged
// form (overlapping ranges of equal attributes joined, Read and Write of
// one range as ReadWrite); empty for an empty or null list.
std::vector<comparator_entry> onchip_entries(debugger_state& d, breakpoint_record* const* list, uint32_t types);
// Whether a family takes the list: -4 when on-chip breakpoints are off and
// the list holds any, -1 when a record of the on-chip list has none of the
// types its comparators take; else 1.
int onchip_list_usable(debugger_state& d, breakpoint_record* const* list, uint32_t types);
// Clears the comparator numbers of the on-chip list.
void onchip_numbers_clear(debugger_state& d);
// Writes the comparator number (and pair) into the entry's records.
void onchip_number(comparator_entry& e, int number, int pair_second = 0);
// TrOnchip.CONVert: the entry's records narrowed to their start, or set to
// another range; the result 2 (check again).
int onchip_narrow(comparator_entry& e);
int onchip_set_range(comparator_entry& e, uint32_t start, uint32_t end);
bool onchip_convert_on(const debugger_state& d);

// The DATA value condition of an entry for its start address, as the
// comparators take it: the value in the low `width` bytes, the byte mask
// (bit n: byte n, 0 the least significant, not compared), the width (1, 2
// or 4) and, for a range, the bounds. Results: 1, 0 no condition, -8 a
// condition that one value, mask or range cannot express.
struct onchip_value {
    uint32_t value = 0;
    uint32_t byte_mask = 0;
    int width = 4;
    bool range = false;
    uint32_t lower = 0, upper = 0;  // inclusive
    int alternatives = 0;           // two values: value and `second`
    uint32_t second = 0;
};
int onchip_condition(debugger_state& d, const comparator_entry& e, onchip_value& out);
// The same for a record of another list (its own condition table: the
// HARD list's for the hard handlers).
int onchip_condition(const datacond_table& t, const comparator_entry& e, onchip_value& out);

// A 32-bit SPR write of the kind-1 programming; a failure raises the
// emulator error.
void onchip_spr_write(debugger_state& d, uint32_t spr, uint32_t value);
// The step rule: while *step is 0 the target is stepped once off the PC,
// then *step becomes 1.
void onchip_step_off(debugger_state& d, int* step);
// Whether a program breakpoint of the list lies at the PC.
bool onchip_program_at_pc(const debugger_state& d, const std::vector<comparator_entry>& list);
// The 6xx-class images go by the on-chip debug request to the simulator
// and to the probes with a controller (whose go carries no register block
// to follow); a debug module takes them after its go block.
bool onchip_images_by_request(const debugger_state& d);

}  // namespace ksx
