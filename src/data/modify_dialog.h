// The "Modify Memory" dialog: a panel over the modify_memory_state fields
// (source, target, data, width, operation) whose Ok and Execute buttons run
// the command modify_memory_build makes in the window's device. It opens
// from Data.Set without arguments and from the "Modify..." button of a dump
// window's panel.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/modify_memory.h"
#include "screen/panel.h"

namespace ksx {

struct data_state;
struct debugger_state;
struct address_value;
struct window_record;

struct modify_dialog_state {
    modify_memory_state fields;
    std::vector<panel_element> elements;
    // The Find and Goto dialogs.
    std::vector<panel_element> find_elements, goto_elements;
    std::string goto_text;
};

// Closes an open Modify Memory dialog, resets the fields (operation Fill,
// both HLL flags as given, texts empty, the width) and opens the dialog;
// the current window becomes its parent.
window_record* modify_memory_dialog_open(data_state& st, bool hll, int width);
// Ok (close = true) and Execute: builds and runs the command; Ok closes the
// dialog when the result is non-zero. Returns the result.
int modify_memory_dialog_run(data_state& st, window_record* w, bool close);

// The "[:symbols]" button of a dialog's address field: opens the symbol
// browser over the field's text when it holds '*' or '?', over every symbol
// otherwise; the chosen symbol's name is written into the field while the
// dialog (the window with that key) is still open. Nothing without symbols.
window_record* dialog_browse_symbols(data_state& st, int32_t dialog_key, std::string& field);

// "Find in Memory" and "Goto Location": one of the two at a time (an open
// one closes). The range of the Find dialog is preset to [start, end] when
// both are given; each item runs the command find_dialog_command makes in
// the window's device. The Goto dialog's "Goto" runs "Data.GOTO" with the
// typed address.
window_record* data_find_dialog(data_state& st, debugger_state& d, const address_value* start,
                                const address_value* end);
window_record* data_goto_dialog(data_state& st, debugger_state& d);

// The drop-down proposals of address fields, each entry ended by the byte
// 1: `edit_field_text_address` the dump cursor's address, then the address
// history; `edit_field_text_range_only` the dump selection, then the range
// history; `edit_field_text_range` the selection, the cursor, the address
// history and the range history (this build has no groups to add);
// `edit_field_text_registers` "R0" to "R15".
std::string edit_field_text_address(data_state& st, debugger_state& d);
std::string edit_field_text_range_only(data_state& st, debugger_state& d);
std::string edit_field_text_range(data_state& st, debugger_state& d);
std::string edit_field_text_registers();

}  // namespace ksx
