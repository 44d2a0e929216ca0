// The list windows of mark columns: an address range shown as runs of
// equal marks (the address run list), and the marks of a range gathered per
// program object (module, function, line, variable) with percentages (the
// grouped lists over a tree list of the symbol database).
//
// The run list never scans its range in full: it scans around what is
// visible in time slices of 50 ms per draw, keeps the runs it found in a
// ring of 765 rows around an anchor row, re-centres the ring when the user
// scrolls, and scans again and again so that the list follows the target.
// Passes alternate direction: a forward pass stores up to 2H rows below the
// anchor (H the visible lines), a backward pass H rows above it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "data/mark_columns.h"
#include "symbols/tree_list.h"

namespace ksx {

struct data_state;
struct debugger_state;
struct window_record;
struct local_menu_tables;
struct window_address;

inline constexpr int run_ring_first = -255;
inline constexpr int run_ring_last = 509;
inline constexpr int run_ring_rows = run_ring_last - run_ring_first + 1;

enum run_row_state : uint8_t {
    run_unscanned = 0,
    run_complete = 1,
    run_beyond_end = 2,
    run_provisional = 3,  // the run being scanned
};

struct run_row {
    uint32_t start = 0, end = 0;
    uint32_t mark = 0;
    uint8_t state = run_unscanned;
    uint32_t tick = 0;
};

// The scan of a run list (the window's private state without the window).
struct run_list_state {
    const mark_column* marks = nullptr;
    debugger_state* debugger = nullptr;
    data_state* data = nullptr;
    uint32_t access_class = 0;  // the class of the listed range
    uint32_t range_start = 0, range_end = 0xFFFFFFFFu;
    uint64_t position = 0;      // forward: the next read's first address; backward: one past its last
    uint32_t run_start = 0;
    uint32_t run_mark = 0, run_key = 0;
    bool run_open = false;
    uint32_t compare_mask = 0xFFFFFF00u, filter = 0;
    uint32_t block = 4096;
    int cursor_row = -1;
    int next_row = 0;
    int direction = 1;  // 0 forward, 1 backward
    bool pass_done = false;
    uint32_t pause_until = 0;        // 0: none
    uint32_t provisional_after = 0;
    int row_offset = 0;              // ring row of the first visible line
    uint32_t anchor = 0;             // the start address of ring row 0
    bool anchor_past_end = false;    // the anchor is one past the range's end
    int height = 1;                  // visible lines (H)
    run_row rows[run_ring_rows];

    run_row& row(int i) { return rows[i - run_ring_first]; }
};

// The ring emptied and a forward pass started from the range's start.
void run_list_reset(run_list_state& s);
// One scan slice of at most `slice_ms` (50 in a window): 1, or -1 after a
// failed mark read (the scan state as before it; the error pending).
int run_list_scan(run_list_state& s, uint32_t now, uint32_t slice_ms);
// The ring re-centred on the row offset after a scroll.
void run_list_recentre(run_list_state& s);
// A scroll by `lines` (0x10001000 to the end, 0xEFFFF000 to the start).
void run_list_scroll(run_list_state& s, int32_t lines);

// The command that a double click on an address of a list runs: "Data.View
// %var " (`view`: the run list when bit 0 of the column's parameter is set,
// the grouped lists on variables) or "Data.List ", the address, and the
// column's option (" /FLAG ..." by the filter, " /" and the name); without
// a name "Data.dump " (view) or "Data.List ", the address and " /DIALOG".
std::string mark_list_double_click(const mark_column& marks, uint32_t filter, const std::string& address,
                                   bool view);

// The context menu of the cache lists.
extern const local_menu_tables cache_list_menu;
// The context menu of the memory test list (Data.TestList).
extern const local_menu_tables memory_test_list_menu;

// Opens the run list of `marks` over the range that the arguments give
// (none: the whole space; an address: from it to the end of its space; a
// range). `filter` is the mark filter of the options (its low 16 bits the
// compare mask). 1 when a window opened.
int open_address_list_window(data_state& st, debugger_state& d, const mark_column& marks, uint32_t filter,
                             const local_menu_tables* menu);

// The grouped list: per entry of a tree of `tree_kind`, the statistics of
// `marks` over the entry's range. 1 when a window opened.
int open_address_list_window_2(data_state& st, debugger_state& d, int tree_kind, const mark_column& marks,
                               uint32_t filter, const local_menu_tables* menu);

// The menus' window address of a list window: its selected row or entry.
bool mark_list_window_address(window_record* w, window_address* out);

// The private state of a grouped list (owned by the data state).
struct grouped_list_state;
void grouped_list_state_free(grouped_list_state* s);
struct grouped_list_deleter {
    void operator()(grouped_list_state* s) const { grouped_list_state_free(s); }
};
using grouped_list_owner = std::unique_ptr<grouped_list_state, grouped_list_deleter>;

}  // namespace ksx
