// The code list windows: Data.List, Data.ListAsm, Data.ListMix,
// Data.ListHll and Data.ListJava. Each window keeps its own state record
// (view kind, instruction family, update mode, start and range, margins,
// columns, marker column, the disassembler settings of its opening, the
// rows of its last refresh and the selection) and draws through the
// window service's callbacks: the refresh, the scroll callback, the events
// of the mouse and the context menu, and the status line.
//
// A refresh installs the window's disassembler settings, places the
// program counter (or the tracked address) between the margins, builds the
// rows through list_build_code_rows and draws the fixed column (marks and
// address) and the rows; a failing read keeps the rows and shows the
// emulator's error.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "data/mark_columns.h"
#include "expr/expr_result.h"
#include "lists/code_lists.h"
#include "lists/list_rows.h"

namespace ksx {

struct debugger_state;
struct symdb_source_file;
struct symdb_state;
struct window_record;
struct window_address;

enum list_view_kind : int { lv_asm = 1, lv_mix = 2, lv_hll = 3, lv_grep = 4 };

// Instruction family: 0 always the PowerPC frame; 1 the second family
// where the address holds Java byte code; 2 always the second family.
enum list_family : int { lf_powerpc = 0, lf_by_address = 1, lf_second = 2 };

enum list_update_mode : int {
    lu_fixed = 0,          // fixed start
    lu_track_given = 1,    // a given address, tracked (/Track)
    lu_follow_pc = 2,      // following the program counter
    lu_track_common = 3,   // following the common tracking address
};

// The selection: nothing, a code row, a source row, or an expression in a
// source row; a probe of the expression (event 3) that finds a function
// or a code symbol moves it on to kind 4 or 5.
enum list_selection_kind : int {
    ls_none = 0,
    ls_code = 1,
    ls_source = 2,
    ls_variable = 3,
    ls_variable_function = 4,
    ls_variable_code = 5,
};
constexpr bool list_variable_selection(int kind) { return kind >= ls_variable && kind <= ls_variable_code; }

// The six items of the context menu, in the order of the menu.
enum list_popup_index : int {
    lp_go_back_till = 0,   // "Go.Back " target " /p"
    lp_go_till_cts = 1,    // "Go " target " /p" (shown while context tracking)
    lp_go_till = 2,        // "Go " target " /p"
    lp_list_there = 3,     // "Data.List " target
    lp_assemble = 4,       // "D.A " address, offered in the command line
    lp_modify = 5,         // "D.A " address and the instruction
    lp_count = 6,
};
// Item-state bits of the popup-menu service.
inline constexpr uint8_t popup_unavailable = 0x80;
inline constexpr uint8_t popup_hidden = 0x40;

struct list_popup_item {
    const char* label;
    int parameter;
};
extern const list_popup_item list_popup_items[lp_count];

// Window-command actions the menu's items send back (0x6208 with the
// window and the action): the item's index added to this base.
inline constexpr int list_popup_action_base = 200;

// Event codes of the window service the list windows take.
enum list_event : int {
    le_popup = 1,            // the context menu is about to open
    le_click = 2,
    le_hover = 3,            // after a click: the in-place field over the selection
    le_double_click = 4,
    le_right_click = 5,
    le_right_down = 13,
    le_toggle_breakpoint = 14,
    le_go_till = 15,
    le_breakpoint_dialog = 20,
    le_track = 100,          // the selection becomes the common tracking address
    le_mark_click = 104,
    le_tracking_notice = 106,
    le_drag_text = 107,
    le_mark_toggle = 108,
    le_grep_search = 1000,   // the panel's search element: the search starts again
};

struct list_window_state {
    code_lists* lists = nullptr;
    debugger_state* debugger = nullptr;
    symdb_state* symbols = nullptr;
    int view_kind = lv_asm;
    int family = lf_by_address;
    // APU.List: rows read and decoded through the auxiliary unit.
    bool apu = false;
    int source_order = 0;         // 0 target order, 1 source order
    int source_order_option = -1; // the option given, -1 none
    int update_mode = lu_fixed;
    address_value start{};
    // The address given with /Track: kept between the margins until another
    // window sets the common tracking address (the start moves with it).
    address_value track_given{};
    bool has_end = false;
    uint32_t end = 0;
    int head_percent = 20, bottom_percent = 40;
    list_columns columns;
    const mark_column* marks = &bp_mark_column;
    dis_settings_copy settings;
    // The rows of the last refresh and the row of the program counter (-1
    // when it is not in the view).
    std::vector<list_text_row> rows;
    int pc_row = -1;
    // The source view: the file and its first line shown; the line of the
    // find field's last hit.
    const symdb_source_file* source_file = nullptr;
    int first_line = 0;
    int found_line = 0;
    // The position last placed between the margins: a scroll keeps the
    // start until the program counter (or tracked address) moves.
    uint32_t placed = 0;
    int placed_rows = 0;
    bool placed_valid = false;
    // What the last refresh saw of the target: a change of the breakpoints,
    // the program counter or the step trace redraws the window at once.
    uint32_t seen_breakpoints = 0, seen_pc = 0;
    int seen_ring = -1;
    // The selection: address, kind and row; the window event before the
    // last one taken (a choice item that follows a click is the hover).
    address_value selected{};
    int selection_kind = ls_none;
    int selected_row = -1;
    std::string selected_text;  // a variable selection's expression
    int selected_first = 0, selected_last = 0;  // its columns in the row
    // The last click selected the row in the marker cells: the status line
    // shows the provider's marks of the selected address.
    bool marker_selected = false;
    // Where the expression's object lives, when a probe found it.
    bool variable_address_known = false;
    address_value variable_address{};
    int last_event = 0;
    // The context menu: the address it was opened on, the branch target of
    // the instruction there, and the state word of each item.
    address_value popup_address{};
    bool popup_has_target = false;
    address_value popup_target{};
    // The grep window: the search text, the file mask, the flags (bit 0
    // whole words, bit 1 case sensitive), the search state, where the
    // search stands (file and line) and the hits (file and line).
    std::string grep_text, grep_mask;
    uint32_t grep_flags = 0;
    int grep_state = 0;  // list_grep_state
    std::vector<const symdb_source_file*> grep_files;
    size_t grep_file = 0;
    int grep_line = 0;
    std::vector<std::pair<const symdb_source_file*, int>> grep_hits;
    uint8_t popup_state[lp_count] = {popup_unavailable, popup_unavailable, popup_unavailable,
                                     popup_unavailable, popup_unavailable, popup_unavailable};
};

enum list_grep_state : int { lg_idle = 0, lg_loading = 1, lg_searching = 2 };
enum list_grep_flag : uint32_t { lg_word = 0x1, lg_case = 0x2 };
// The search limit handed to a search step, and the time of one slice.
inline constexpr int list_grep_limit = 1000;
inline constexpr uint32_t list_grep_slice_ms = 100;

// Units of the vertical bar per source line in the windows that show a
// source file (a thumb position p stands for line p / 20 + 1).
inline constexpr int list_thumb_units = 20;

// The grep window's panel: the search text, "Search" (the search starts
// again), the "Word" and "Case" switches and the "File:" mask.
enum list_grep_element : int {
    lge_text = 0, lge_search = 1, lge_word = 2, lge_case = 3, lge_file_label = 4, lge_mask = 5,
};
extern const struct panel_element list_grep_panel[];
// The search from the start: files loaded again, hits cleared.
void list_grep_restart(window_record* w, list_window_state& s);

// Whether a line holds the text (whole words only, case-sensitive or not).
bool list_grep_line_matches(const std::string& line, const std::string& text, uint32_t flags);

// What one list command opens.
struct list_open_request {
    int view_kind = lv_asm;
    int family = lf_by_address;
    bool apu = false;  // APU.List: the auxiliary unit's memory and decoder
};


// The argument and options of one list window.
struct list_open_options {
    bool has_start = false;  // none: the program counter
    address_value start{};
    bool has_end = false;    // an address range
    address_value end{};
    bool track = false;      // /Track
    int order = -1;          // /TOrder 0, /SOrder 1, none -1
    const mark_column* marks = &bp_mark_column;
    // Data.GREP: the search text, the file mask and the flags.
    std::string grep_text, grep_mask;
    uint32_t grep_flags = 0;
};

// Opens a list window: reads the optional address or range and the
// options, opens the window and draws it. Null in preview or when nothing
// was opened.
window_record* list_window_open(code_lists& l, debugger_state& d, symdb_state& st, const list_open_request& r);
// The same without the parser (tests, other views).
window_record* list_window_create(code_lists& l, debugger_state& d, symdb_state* st, const list_open_request& r,
                                  const list_open_options& o);
list_window_state* list_state_of(window_record* w);
// The address the window's menus act on: the row the menu was asked on,
// else the selected row. False for other windows or without one.
bool list_window_address(window_record* w, window_address* out);

// Line n (from 1) of a source file as the source rows show it, from the
// symbol database's source text cache (markers dropped, tabs expanded);
// false when the file has no such line or no text.
bool list_source_line(code_lists& l, const symdb_source_file* f, int line, std::string& out);

// The view kind of Data.List by the debugger's mode: MIX gives the mixed
// view, HLL the source view, otherwise assembler.
int list_view_kind_for_mode(int debug_mode);

// Callbacks (public for the tests).
int list_draw(window_record* w);
int list_scroll(window_record* w);
int list_event(window_record* w, int code);
void list_status_line(window_record* w);
void list_prepare(window_record* w);

// The tool bar of the window now: the normal set, the set of context
// tracking or of VM mode; none for grep windows.
const command_record* list_tool_bar(list_window_state& s);
// The find field: the next line of the source view's file holding the
// text (case ignored, around to the start) becomes the first line shown.
// A view without a source text (assembler, mixed) searches its window
// lines through the window service (case ignored, forward from the cursor,
// at most list_find_line_budget lines), the hit marked by the cursor.
// False without a hit.
inline constexpr int64_t list_find_line_budget = 20000;
bool list_find_text(window_record* w, list_window_state& s, const std::string& text);

// A double click on a variable of a source row: the click command of
// SETUP.LISTCLICK with the name at its '*' (the rest of the template
// dropped, run at once) or at its '?' (left in the command line for
// editing, the cursor behind the name); a template without either gets the
// name behind a blank and runs; no template runs "Var.View name".
struct list_click_command {
    std::string text;
    bool edit = false;
    int cursor = -1;
};
list_click_command list_click_command_text(const std::string& pattern, const std::string& name);
void list_variable_double_click(const std::string& pattern, const std::string& name);

// The context menu of a code row at an address: state words from an
// analysis-mode decode (the four target items available only with a branch
// target; Assemble and Modify only for PowerPC code outside context
// tracking).
void list_popup_prepare(list_window_state& s, const address_value& at, bool context_tracking);
// The command text of an item (empty for an unavailable or hidden item); for the
// two command-line items the text offered after "D.A ".
std::string list_popup_command(list_window_state& s, int index);
// Runs an item as the menu does.
void list_popup_run(window_record* w, int index);

// The rows of an APU list from an address: each instruction read and
// decoded through the unit (code bytes, no label, mnemonic and operands in
// the window's columns); up to an end when given. 1, or the error of the
// first row's read (the rows after an unreadable one show it unreadable).
inline constexpr int list_apu_code_bytes = 16;
int list_apu_rows(const list_apu_services& apu, const list_columns& cols, const address_value& from,
                  const uint32_t* to, int h, std::vector<list_text_row>& out);
// The backward search in the unit's code: the addresses of at most count
// rows that end at a position, found by decoding forward through the unit
// from (count + 10) usual instruction lengths before it (at most
// list_back_steps decodes). Oldest first; empty at the start of memory.
std::vector<uint32_t> list_apu_rows_above(const list_apu_services& apu, const address_value& position, int count);

// Toggles a program breakpoint at an address: deletes an enabled one,
// enables a disabled one, else sets one (through the Break commands).
void list_breakpoint_toggle(debugger_state& d, const address_value& a);

}  // namespace ksx
