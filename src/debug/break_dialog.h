// The breakpoint dialogs: the Break.Set dialog, which edits one breakpoint
// in a form and turns the form into a Break.Set, Break or Break.Delete line
// (with the Var prefix for HLL expressions) run in the dialog window's
// device, and the Break.SELect dialog, whose radio buttons run the
// "B.SEL <type> <realisation>" lines. Break.Set without an address (or with
// /DIALOG), the Break.List window's Change entry and event 20 open the
// first; Break.SELect without arguments the second.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "screen/panel.h"

namespace ksx {

struct debugger_state;
struct breakpoint_record;
struct break_set_block;
struct address_value;
struct window_record;

// The action choice: stop, the actions, the markers Alpha-Echo.
enum break_dialog_action : int {
    bda_stop = 0,
    bda_spot = 1,
    bda_trace_enable = 2,
    bda_trace_data = 3,
    bda_trace_on = 4,
    bda_trace_off = 5,
    bda_trace_trigger = 6,
    bda_watch = 7,
    bda_bus_trigger = 8,
    bda_bus_count = 9,
    bda_alpha = 100,  // 100-104: Alpha .. Echo
};

// The realisation choice.
enum break_dialog_realisation : int { bdr_auto = 0, bdr_soft = 1, bdr_hard = 2, bdr_onchip = 3 };

// The text fields of the form: an edit element's value holds the field in
// its upper half (the lower half is the text capacity).
enum break_dialog_field : int32_t {
    bdf_address = 0,
    bdf_data_address = 1,
    bdf_data_value = 2,
    bdf_task = 3,
    bdf_condition = 4,
    bdf_command = 5,
};

// The buttons that build a command.
enum break_dialog_button : int { bdb_ok = 0, bdb_set = 1, bdb_delete = 2 };

// The form. Check boxes are bytes so that the panel binds them directly.
struct break_dialog_state {
    std::string address;
    uint8_t hll = 0;
    // Program 0x1, ReadWrite 0x18, Read 0x8, Write 0x10, default 0, or a
    // watch kind (the memory and register kinds of the type word).
    uint32_t type = 0;
    std::string data_address;
    uint8_t data_hll = 1;
    uint8_t exclude = 0, nomark = 0, temporary = 0, disable = 0, disable_hit = 0;
    std::string data_value;
    int width = 0;  // bytes: 0 (blank), 1, 2, 4, 8, 3, 6
    int realisation = bdr_auto;
    int action = bda_stop;
    uint8_t advanced = 0;
    std::string task;
    uint32_t count = 1;
    int count_base = 10;
    std::string condition;
    uint8_t condition_hll = 1;
    std::string command;
    uint8_t resume = 1;
    // The text the symbol browser's choice replaces (bdf_address or
    // bdf_data_address: the field whose "[:symbols]" button opened it).
    int32_t browse_field = bdf_address;
    // The breakpoint being edited: found again by its address, types and
    // options when a button acts.
    bool editing = false;
    uint32_t edited_offset = 0;
    uint32_t edited_mode = 0;
    uint32_t edited_types = 0;
    uint32_t edited_options = 0;
    // The open dialog's elements and its action list (entries whose
    // capability is missing carry the unavailable mark).
    std::vector<panel_element> elements;
    std::string action_list;
};

// The presets of an opening: the form for a new breakpoint (`types` the
// call's types and options), or, with a breakpoint, that breakpoint's form.
void break_dialog_preset(debugger_state& d, break_dialog_state& s, bool hll_mode, const std::string& address_text,
                         uint32_t address_class, uint32_t types, uint32_t options, const breakpoint_record* bp);
// The line a button runs: "" for Delete of an edited breakpoint (deleting
// it is all Delete does then).
std::string break_dialog_command(const break_dialog_state& s, int button, uint32_t capabilities);
// The input history of the address text: 0 plain (HLL mode), 1 address,
// 2 range (a text with "--", "++" or "..").
int break_dialog_history(const break_dialog_state& s);
// The action choice's entries: "stop,Spot,Alpha,...,Echo," then WATCH and
// the trace and bus actions, each whose capability bit is missing marked
// unavailable (character 2 in front).
std::string break_dialog_action_list(uint32_t capabilities);
// The action an entry of that list names (the mark skipped); -1 none.
int break_dialog_action_of(const char* entry);
// The width a choice entry names (" " 0, Byte 1, Word 2, Long 4, Quad 8,
// TByte 3, TWord 6).
int break_dialog_width_of(const char* entry);

// Opens the dialog (one at a time). `bp` the breakpoint to edit, or null;
// with an address and no breakpoint, the first enabled one starting there
// is edited, else `parsed` (the options Break.Set read: a data address and
// a condition) is taken over.
window_record* break_set_dialog_open(debugger_state& d, bool hll_mode, const std::string& address_text,
                                     const address_value* at, uint32_t types, uint32_t options,
                                     breakpoint_record* bp, const break_set_block* parsed);
// Ok, Set, Delete: the edited breakpoint handled, the line run in the
// window's device; Ok closes the dialog when the line succeeded. Returns
// the line's result (1 success).
int break_dialog_button_press(debugger_state& d, window_record* w, int button);

// The Break.SELect dialog: eight groups (Program, Read, Write, Alpha ..
// Echo) of four radio buttons showing the type's preference.
window_record* break_select_dialog_open(debugger_state& d);

}  // namespace ksx
