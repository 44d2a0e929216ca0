// Table, buffer-descriptor and chain views: Data.TABle walks an array of
// fixed-size entries, Data.BDTAB a table of 8- or 16-byte buffer
// descriptors and the buffers they point to, Data.CHAIN a linked list
// through its next pointer; each element is a header line and the lines of
// its fields (offsets relative to the element). Data.CHAINFind searches a
// list for an element inside address ranges. A list walk also ends at an
// element it has seen, so a list that loops to a later element ends.
//
// The windows draw only the lines on screen: a table computes the element
// of its top line; a chain keeps the element addresses it has walked and
// walks further in slices (50 ms in Auto scan mode, 5 s in Partial and
// Full) as the window scrolls down.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "data/data_view.h"
#include "data/range_access.h"

namespace ksx {

struct data_state;
struct debugger_state;
struct window_record;

enum table_kind : int { tk_table = 0, tk_bdtab = 1, tk_chain = 2 };
enum chain_scan : int { cs_auto = 0, cs_partial = 1, cs_full = 2 };

struct table_view {
    int kind = tk_table;
    address_value base{};
    bool ranged = false;
    address_value end{};
    uint32_t step = 16;  // element size (TABle, BDTAB) or next-pointer offset (CHAIN)
    std::vector<view_field> fields;
};

// The element header: "0x" index in hexadecimal, " (", the index in
// decimal with the decimal mark, ")".
std::string table_element_header(uint32_t index);
// The window's lines as texts, at most max_lines of them (the walk stops
// there): headers, descriptor lines and field lines.
std::vector<std::string> table_view_lines(debugger_state& d, const table_view& t, uint32_t max_lines);

// CHAINFind: the message of the walk from first (the next pointer at
// offset) looking for an element inside the ranges; a found element becomes
// the tracking address. Raises the emulator error after "emulator error at".
std::string data_chain_find(debugger_state& d, const address_value& first, uint32_t offset,
                            const std::vector<address_span>& ranges);

// The window (exposed for tests).
struct table_window_state;
table_window_state* table_state_of(window_record* w);
int table_draw(window_record* w);
// The element at the window's top line.
uint32_t table_top_element(window_record* w);
// Moves the window so that element n is its top (a chain walks to it,
// stopping early at the list's end).
void table_goto_element(window_record* w, uint64_t n);
// The chain's scan mode (Auto resets the scan; Partial restarts it at the
// first element shown; Full at the list's first element).
void table_set_scan_mode(window_record* w, int mode);
// The elements a chain window has walked, and whether it reached the end.
uint32_t table_chain_walked(window_record* w, bool* complete);

void data_table_command(data_state& st, const cmd_call& call);
void data_bdtab_command(data_state& st, const cmd_call& call);
void data_chain_command(data_state& st, const cmd_call& call);
void data_chainfind_command(data_state& st, const cmd_call& call);

}  // namespace ksx
