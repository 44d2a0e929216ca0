// The pop-up menus of the expression a window selected (the "Variable",
// "Selection", "Function" and "Symbol" menus with their sub-menus), the
// probe that chooses among them and locks what the expression cannot do,
// and the command builder behind their entries: every entry builds an
// ordinary command line and runs it, so that it behaves like the typed
// command and lands in the history.
#pragma once
#include <string>

#include "core/command_table.h"
#include "hll/hll_state.h"
#include "hll/var_selection.h"

namespace ksx {

struct window_record;
struct local_menu_tables;
struct device_record;

// What the menus need of the window they opened in. A window whose local
// menu is one of these menus (var_menu_tables) keeps this record at the
// start of its private state.
struct var_menu_window {
    hll_state* h = nullptr;
    // The window's own entries on the item of a window line.
    void (*remove_line)(window_record* w, int line) = nullptr;
    void (*format_line)(window_record* w, int line) = nullptr;
};
// The HLL state of such a window (null for other windows).
hll_state* var_menu_window_hll(window_record* w);

// The watch window's key: at most one such window a device.
inline constexpr int32_t var_watch_window_key = 0x54415805;
// The watch window of a device (null: the current one), or null.
window_record* var_watch_window_of(const device_record* device);


// --- the command builder ----------------------------------------------------------

// The display-format options that make a command show the expression as
// the item shows it (compared with the SETUP.VAR default); `item` null:
// only "%sp " for a text with a blank or tab.
void var_format_options_text(const hll_state& h, std::string& out, const var_display_format* item,
                             const std::string& text);
// A symbol name as a command argument: in backquotes when a blank, or a
// backslash and a digit, comes before any character other than letters,
// digits, '$', '_', backslashes and "::".
std::string var_quote_name(const std::string& text);
// The path rule: in backquotes when the text holds a backslash and a
// digit, a character other than those, or both a backslash and "::".
std::string var_quote_path(const std::string& text);

// What an action code makes of the selection: nothing (empty text), a
// command to run, or a command line to offer for editing (the cursor at
// its end).
struct var_action_command {
    enum how_t { none, execute, edit } how = none;
    std::string text;
    bool notice = false;       // shown as a notice once it succeeded
    bool open_watch = false;   // "Var.Watch" first when no watch window is open
};
var_action_command var_action_text(hll_state& h, int action);
// Builds and runs the command of the selection's action code (the window
// entries Remove and Format... act on the window's line).
void var_build_command(hll_state& h);

// The breakpoint-kind entries (code: the kind) and the Go Till entries
// (code with 0x100, Go Back Till also 0x200, and the kind) on the selected
// variable: "V.B.D " when a breakpoint of the kind is among the types at
// its address, else "V.B.S ", or "V.G " / "V.G.B "; then the options, the
// text, ";" and the kind's option. Empty without an address or for a text
// of 247 characters or more.
inline constexpr uint32_t var_go_kind_bit = 0x100;
inline constexpr uint32_t var_go_back_bit = 0x200;
std::string var_breakpoint_entry_text(const hll_state& h, uint32_t code, uint32_t types, bool kind_columns);

// The command a text dropped on or pasted into a Var window runs:
// "Var.AddWatch " (watch window) or "Var.View ", the options the text
// needs and the text. Empty for a command text (starting with ':') and for
// a text with control characters, which could not be one expression.
std::string var_drop_command(const hll_state& h, bool watch_window, const std::string& text);

// --- the menus ---------------------------------------------------------------------

// The codes of the menu entries.
enum var_action : int {
    va_set_value = 2,
    va_view = 3,
    va_view_bytes = 4,
    va_step_change = 9,
    va_add_watch = 10,
    va_list = 11,
    va_remove = 20,
    va_format = 21,
    va_grep = 41,
    va_info = 42,
    va_modify = 50,
};

// The window's local menu for the probe result: the "Variable" menu with
// the menu files' "EMU:VAR" behind it for data, the "Function", "Symbol"
// or "Selection" menu otherwise; the window's own entries after them.
const local_menu_tables* var_menu_tables(int probe, bool watch_window);
// The line-kind menu that a window shows instead of its own when a click
// hit a value element (selection state 2): its entries apply
// var_line_kind_set, checked and locked by var_line_kind_menu_prepare.
const local_menu_tables* var_line_kind_menu_tables();
// Applies a line-kind choice to the element the last click hit and has
// the window (null: none) and every changed window drawn again; windows
// that redraw only on their own request (the chain window) take it too.
void var_line_kind_apply(window_record* w, hll_state& h, int kind);
extern const command_record var_line_kind_records[];
// Probes the selection and sets the window's local menu; the probe result.
int var_menu_select(hll_state& h, window_record* w, bool watch_window);

// The menu records (exposed for tests).
extern const command_record var_variable_menu[];
extern const command_record var_selection_menu[];
extern const command_record var_function_menu[];
extern const command_record var_symbol_menu[];
extern const command_record var_watch_own_menu[];
extern const command_record var_view_own_menu[];
// How the "Variable" menu shows a record for the present selection:
// locked (0x80), left out (0x40), checked (0x20).
uint32_t var_variable_menu_state(const hll_state& h, const command_record& r);

// --- the watch window's entry panel ------------------------------------------------

// The command of the Watch button for the entry text: "V %sp " when the
// text assigns a value, else "V.AW %sp "; then the text, or "*" when it is
// empty. `view` gives the View button's "Var.View %sp ".
std::string var_watch_entry_command(const std::string& entry, bool view, bool pascal);
// True when the text assigns: ":=" in the Pascal family, else an "=" not
// followed by "<", ">" or "=" and not after another "=", "<", ">" or "!";
// text between backquotes is skipped.
bool var_text_assigns(const std::string& text, bool pascal);

}  // namespace ksx
