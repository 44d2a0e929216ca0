// The pop-up menu of a window address and the clicks of list windows in
// their breakpoint marker columns. Nothing here acts by itself: every entry
// builds a command text and runs it in the window's device like a typed
// command, so that what the menu does is repeatable, logged and scriptable.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;
struct window_record;

// A kind of breakpoint the menus offer: its type bits, the Break.Set
// option text and the menu label ('&' marks the access letter).
struct breakpoint_kind {
    uint32_t type;
    const char* option;
    const char* label;
};
inline constexpr int breakpoint_kind_count = 24;
extern const std::array<breakpoint_kind, breakpoint_kind_count> breakpoint_kind_table;

// Kind indexes the menus name.
enum breakpoint_kind_index : int {
    bki_program = 0,
    bki_hll = 1,
    bki_spot = 2,
    bki_read = 3,
    bki_write = 4,
    bki_alpha = 5,
    bki_echo = 9,
    bki_read_write = 15,
    bki_watch = 16,
    bki_bus_count = 23,
};

// Hardware whose list windows mark the eight kinds Program..Charly in
// columns 2-9, and whose breakpoint query answers Spot in the low byte.
inline constexpr uint32_t hw_kind_columns = 0x400;
// Bit of the breakpoint query's answer that tells Spot on other hardware.
inline constexpr uint32_t bp_answer_spot = 0x1000000;

// The class of a window address, as the menu tells it.
enum address_menu_class : int {
    amc_other = 0,
    amc_program = 1,
    amc_data = 2,
};
address_menu_class address_menu_class_of(uint32_t access_class);

// Whether the kind is set in the types the breakpoint query answered;
// with `out` its option text (Spot and the kinds from WATCH on get " /P"
// in code menus and " /RW" in data menus, unless the hardware has the
// kind columns).
bool breakpoint_kind_option(int index, uint32_t types, bool data_menu, bool kind_columns, std::string* out);

// The completion of a window address before the menu uses it: in space
// mode an address that names no space is in the current one (the default
// program class's); absolute addresses and register spaces stay as they
// are.
void complete_address_space(const debugger_state& d, address_value& a);

// The window address under the cursor, or the window's selected range.
struct window_address {
    bool present = false;
    bool range = false;
    address_value start{};
    address_value end{};
};

// What the menu asks of the windows, the symbols and the register model.
struct address_menu_services {
    bool (*current_address)(debugger_state& d, window_address* out);
    // Runs a command text in the window's device; its result.
    int (*execute)(debugger_state& d, const char* text);
    // The source file and line number of the line holding the address.
    bool (*source_line)(debugger_state& d, const address_value& a, std::string* file, int* line);
    // View Info in the register and variable windows names the symbol the
    // symbol layer relates to the address: true in those windows, with the
    // symbol's name (empty: none, the entry is greyed); false elsewhere,
    // where the entry names the address.
    bool (*symbol_of)(debugger_state& d, const address_value& a, std::string* name);
    // The register model's program-pointer register ("PC").
    const char* (*program_pointer)(debugger_state& d);
    // The default access width of dumps (8, 4, 3 or other).
    int (*default_width)(debugger_state& d);
    // The name of the register under the cursor of a register window, as
    // the symbol layer writes register locations.
    bool (*register_under_cursor)(debugger_state& d, std::string* name);
    // The symbol browser over the symbols matching `pattern` (all for an
    // empty one); the chosen symbol's name, as typed at the PC, handed to
    // `take` with `window`. Nothing without a symbol layer.
    void (*browse_symbols)(const std::string& pattern, window_record* window,
                           void (*take)(window_record* window, const std::string& name));
};
bool menu_no_address(debugger_state& d, window_address* out);
int menu_execute_in_window(debugger_state& d, const char* text);
bool menu_no_source(debugger_state& d, const address_value& a, std::string* file, int* line);
bool menu_no_symbol(debugger_state& d, const address_value& a, std::string* name);
const char* menu_pc_name(debugger_state& d);
int menu_width_4(debugger_state& d);
bool menu_no_register(debugger_state& d, std::string* name);
void menu_no_browser(const std::string& pattern, window_record* window,
                     void (*take)(window_record* window, const std::string& name));
inline constexpr address_menu_services default_address_menu_services{
    menu_no_address, menu_execute_in_window, menu_no_source,   menu_no_symbol,
    menu_pc_name,    menu_width_4,           menu_no_register, menu_no_browser,
};

// The entries of the address menu and its memory submenu.
enum address_menu_entry : int {
    ame_go_till,
    ame_go_back_till,
    ame_breakpoint_dialog,
    ame_set_pc_here,
    ame_view_info,
    ame_edit_source,
    ame_toggle_bookmark,
    ame_list,
    ame_view,
    ame_dump,
    ame_indirect_list,
    ame_indirect_view,
    ame_indirect_dump,
    // Register windows: the indirect entries on the register under the cursor.
    ame_register_list,
    ame_register_view,
    ame_register_dump,
    ame_count,
};

// The command text of an entry for the window address; empty when the
// entry issues nothing (no address, no line, no symbol, a file name that
// cannot be written into a command).
std::string address_menu_command(debugger_state& d, address_menu_entry entry);
// A kind submenu entry: "B.D " when the kind is set at the address, else
// "B.S ", the address and the kind's option.
std::string kind_toggle_command(debugger_state& d, int kind, bool data_menu);
// Go Till / Go Back Till with a kind: "G " or "G.B ", address and option.
std::string go_till_kind_command(debugger_state& d, int kind, bool back, bool data_menu);
// The prefix, the window address in command-text form (a range as
// start--end) and the suffix, run in the window's device. Nothing (and
// -1) without a window address.
int run_window_address_command(debugger_state& d, const char* prefix, const char* suffix);
int run_address_menu_entry(debugger_state& d, address_menu_entry entry);

// List windows.
enum list_toggle_mode : int {
    ltm_double_click = 0,  // "B.D " when a program breakpoint is set, else "B "
    ltm_enable = 1,        // "B.D " set, "B.EN " set but disabled, else "B.S "
    ltm_disable = 2,       // "B.DIS " set, "B.EN " disabled, else "B.S "
};
std::string list_breakpoint_toggle_command(debugger_state& d, int mode);
// A click in marker column c (from the marker area's first column): the
// command for the kind of that column, empty for columns without one.
std::string marker_column_breakpoint_toggle(debugger_state& d, int column);
// The same for an address the window gives (the row or line clicked).
std::string list_breakpoint_toggle_command_at(debugger_state& d, const window_address& w, int mode);
std::string marker_column_breakpoint_toggle_at(debugger_state& d, const window_address& w, int column);

// The menu's state for the current window address: per entry shown and
// active, the kind entries checked and shown; kept apart from the records.
struct address_menu_state {
    bool locked = true;  // no window address: every entry locked
    address_menu_class cls = amc_other;
    const char* title = "Address";
    uint32_t types = 0;  // the breakpoint types at the address
    std::array<bool, ame_count> shown{};
    std::array<bool, breakpoint_kind_count> kind_shown{};
    std::array<bool, breakpoint_kind_count> kind_checked{};
    // Go Till with a kind (data addresses): the short kind submenu.
    std::array<bool, breakpoint_kind_count> go_kind_shown{};
    bool breakpoints_greyed = true;
    bool breakpoints_checked = false;
    // View Info has no symbol to name (register and variable windows).
    bool info_greyed = false;
};
void build_address_menu(debugger_state& d, address_menu_state& m);

// The menu records (kind 12 entries, submenus, separators, titles) and
// their submenus: the address menu, the memory submenu, the kind submenus
// of program, data and other addresses, and the short Go Till submenu.
extern const command_record address_menu_table[];
extern const command_record memory_submenu_table[];
extern const command_record program_kind_menu[];
extern const command_record data_kind_menu[];
extern const command_record other_kind_menu[];
extern const command_record go_till_kind_menu[];
// Go Till with a kind: record parameter 0x100 and the kind index.
inline constexpr uint32_t go_kind_param = 0x100;

// What a record of these tables looks like now, from the menu state last
// built (`debugger_state::address_menu`): checked, greyed or left out
// (screen/local_menu.h's bits).
uint32_t address_menu_record_state(const address_menu_state& m, const command_record& r);
// The same as a window's local-menu state function (the debugger device's
// menu state).
uint32_t address_menu_local_state(window_record* w, const command_record& r);

}  // namespace ksx
