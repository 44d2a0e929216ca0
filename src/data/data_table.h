// Table, buffer-descriptor and chain views: Data.TABle walks an array of
// fixed-size entries, Data.BDTAB a table of 8- or 16-byte buffer
// descriptors and the buffers they point to, Data.CHAIN a linked list
// through its next pointer; each element is a header line and the lines of
// its fields (offsets relative to the element). Data.CHAINFind searches a
// list for an element inside address ranges. A list walk also ends at an
// element it has seen, so a list that loops to a later element ends.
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

enum table_kind : int { tk_table = 0, tk_bdtab = 1, tk_chain = 2 };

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
// The window's lines, at most max_lines of them (the walk stops there).
std::vector<std::string> table_view_lines(debugger_state& d, const table_view& t, uint32_t max_lines);

// CHAINFind: the message of the walk from first (the next pointer at
// offset) looking for an element inside the ranges; a found element becomes
// the tracking address. Raises the emulator error after "emulator error at".
std::string data_chain_find(debugger_state& d, const address_value& first, uint32_t offset,
                            const std::vector<address_span>& ranges);

void data_table_command(data_state& st, const cmd_call& call);
void data_bdtab_command(data_state& st, const cmd_call& call);
void data_chain_command(data_state& st, const cmd_call& call);
void data_chainfind_command(data_state& st, const cmd_call& call);

}  // namespace ksx
