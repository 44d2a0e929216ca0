// The Break.List window: one line per breakpoint of the main list (or of a
// list the commit derived: the on-chip list, the address index, the
// hardware list) with its address, types, realisation, action, options,
// task, counter, data value, condition and command, then the address in
// the form of saved settings. The window follows the list: a commit
// changes the change counter and the window draws again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct debugger_state;
struct breakpoint_list;
struct breakpoint_record;
struct window_record;
struct window_address;
struct local_menu_tables;

// The lists a window can show.
enum break_list_kind : uint32_t {
    blk_main = 0,
    blk_onchip = 1,
    blk_index = 2,
    blk_hard = 10,  // 10 + n: the hardware list (flag map n on the emulator line)
};

// Column order of the width array.
enum break_list_column : int {
    blc_types,
    blc_impl,
    blc_action,
    blc_options,
    blc_task,
    blc_count,
    blc_data,
    blc_condition,
    blc_cmd,
    blc_count_of_columns,
};
// A width with only this bit is a hidden automatic column; with a width
// beside it, a shown one that keeps the mark.
inline constexpr int32_t blc_automatic = int32_t(0x80000000u);

struct break_list_view {
    uint32_t kind = blk_main;
    int32_t widths[blc_count_of_columns] = {13, blc_automatic | 9, blc_automatic, 0, 0, 0, 0, 0, 0};
    // The selected line's breakpoint: its address and options.
    bool selected = false;
    uint32_t selected_offset = 0;
    uint32_t selected_mode = 0;
    uint32_t selected_options = 0;
    // The breakpoints' change counter the window last drew.
    uint32_t change_seen = 0;
    // The context menu's Enable entry is checked (set when it opens).
    bool enable_checked = false;
};

// The shown width of a column (0 hidden).
int break_list_width(int32_t w);
// The columns the commit reports in use widen.
void break_list_columns_update(break_list_view& v, uint32_t column_flags);
// The list a view shows.
breakpoint_list& break_list_of(debugger_state& d, uint32_t kind);

// The header line and the lines of the list (at least one, blank when the
// list is empty).
std::string break_list_header(const debugger_state& d, const break_list_view& v);
std::string break_list_line(debugger_state& d, const break_list_view& v, const breakpoint_record& r);
std::vector<std::string> break_list_lines(debugger_state& d, break_list_view& v);

// The window's options: Onchip, Physical, HARD [n].
extern const command_record break_list_options[];
// Break.List [/option]: opens the window.
void break_list_command(const cmd_call& call);
// The window's callbacks.
int break_list_draw(window_record* w);
int break_list_event(window_record* w, int code);

// The context menu, titled "Breakpoint": its entries act on the window's
// current breakpoint; the code windows' address entries follow for its
// address.
enum break_list_menu_entry : int {
    blm_change = 0,  // the Break.Set dialog for it
    blm_delete = 1,  // delete it
    blm_enable = 2,  // enable or disable it (checked while it is enabled)
};
extern const local_menu_tables break_list_local_menu;
// The button bar: labels (with their icons) and the commands they run in
// the window's device.
extern const command_record break_list_bar[];
// Whether the Enable entry is checked for the window (event 1 asks).
bool break_list_enable_checked(window_record* w);
// Runs a menu entry on the window's current breakpoint.
void break_list_menu_run(window_record* w, int entry);
// The address of a Break.List window's current breakpoint (its range),
// for the address entries of its menu; false for other windows or
// without one.
bool break_list_window_address(window_record* w, window_address* out);
// Event 106: the command of a text dropped on the window: an address
// dragged from a memory or code window (":A..." or "::A...") is the
// tracking address, with " /rw" when it is not a program address; other
// text goes through break_list_drop_command.
std::string break_list_dropped_command(debugger_state& d, const std::string& text);

// The command an activated line runs: "Data.View %var " with the address
// for an HLL address without the P qualifier or for a Read/Write
// breakpoint, else "Data.List " with the address.
std::string break_list_activate_command(debugger_state& d, const breakpoint_record& r);
// The command a dropped text runs: "b.s " with the text, or "v.b.s " when
// the text is a plain value (a variable); the text is used only up to its
// first line break or control character (empty: nothing to run).
std::string break_list_drop_command(const char* text, bool text_is_value);

}  // namespace ksx
