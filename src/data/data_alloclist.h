// Data.ALLOCLIST: the blocks of an instrumented allocator in the target.
// The target program keeps its blocks in a list that starts at the node
// "KSX_FirstNode"; every block has a header (next header, the caller that
// allocated it, its size) followed by a head guard, the user data and a
// tail guard (guard bytes 1, 2, 3 ... modulo 256). The window walks the
// list in time slices, checks the guards, and lists the blocks, or one
// summary per caller, in allocation order or sorted.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/command_table.h"
#include "expr/expr_result.h"

namespace ksx {

struct data_state;
struct debugger_state;
struct window_record;

enum alloc_sort : int {
    as_time = 0,
    as_address = 1,
    as_caller = 2,
    as_size = 3,
    as_sum_caller = 4,
    as_sum_size = 5,
};

enum alloc_guard_bits : uint32_t {
    ag_head = 1,  // the head guard is damaged
    ag_tail = 2,  // the tail guard is damaged
};

struct alloc_item {
    uint32_t start = 0, end = 0, caller = 0, size = 0;
    uint32_t guard = 0;
};

struct alloc_summary {
    uint32_t start = 0, end = 0, caller = 0;
    uint64_t total = 0;
    uint32_t smallest = 0, largest = 0, guard = 0, blocks = 0;
};

inline constexpr uint32_t alloc_guard_default = 16;
inline constexpr uint32_t alloc_guard_max = 2048;
inline constexpr uint32_t alloc_slice_ms = 100;

// The walk of one list and what it found.
struct alloc_scan {
    address_value anchor{};
    bool anchor_given = false;
    uint32_t guard = alloc_guard_default;
    bool complete = false;
    uint32_t resume = 0;  // the header an unfinished walk reached (0: start afresh)
    std::unordered_set<uint32_t> walked;  // the headers walked (a loop ends the list)
    std::vector<alloc_item> items;
    std::vector<alloc_summary> summaries;
    uint64_t total_size = 0;
    uint32_t errors = 0;  // blocks with a damaged guard
};

// What a slice of the walk ended with; any other result is the emulator
// error code of a failed read.
enum alloc_walk_result : int {
    alloc_walk_more = 0,  // the walk goes on at the next slice
    alloc_walk_done = 1,  // the walk is complete
};
// One slice of the walk (at most slice_ms, 0: to the end). A failed read
// (44: the anchor symbol is missing) ends the walk with its emulator error
// code, which becomes the debugger's current error without being shown;
// the next slice starts afresh. Errors raised inside the target access (a
// user break) pass through. A complete walk builds the summaries and sets
// the debugger's D.AL.ERRORS count.
int alloc_scan_slice(data_state& st, debugger_state& d, alloc_scan& s, uint32_t slice_ms);
// The display order for a sort key: indices into the items (keys 0-3) or
// the summaries (4, 5).
std::vector<uint32_t> alloc_display_order(const alloc_scan& s, int sort);

// The window (exposed for tests).
struct alloc_window_state;
alloc_window_state* alloc_state_of(window_record* w);
alloc_scan* alloc_window_scan(window_record* w);
int alloc_draw(window_record* w);
// The status field's text.
std::string alloc_status_text(window_record* w);

void data_alloclist_command(data_state& st, const cmd_call& call);

}  // namespace ksx
