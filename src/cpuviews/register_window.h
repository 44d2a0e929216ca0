// The Register window (Register.view): the registers of the CPU family as a
// fixed panel of labels, value cells and MSR bit cells, a stack column
// beside them, change marks that fade over executions, a pop-up menu per
// register, field or stack entry, and the value information of a clicked
// register.
//
// The panel is one of three layouts, chosen by the window's width at every
// draw: wide (77 columns, stack column at 64), medium (45, at 32) and
// narrow (29, at 16). Which registers and fields it holds follows the CPU
// family (`register_family_of`).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "debug/register_file.h"

namespace ksx {

struct debugger_state;
struct window_record;
struct window_address;

// The families the panel tells apart, in the order they are tested.
enum register_family : int {
    rfam_55xx,      // e200
    rfam_85xx,      // e500
    rfam_52xx_82xx,
    rfam_440,
    rfam_405,
    rfam_403,
    rfam_745x,      // MPC7455/7445, MPC7457/7447/7448
    rfam_74xx,      // the other MPC74xx
    rfam_7xx,       // MPC745/755/7x0
    rfam_603,
    rfam_5xx,
    rfam_8xx,
    rfam_other,
    rfam_count,
};

struct register_family_row {
    uint64_t cpu_flags;  // any of these profile flags selects the family
    uint32_t mode;       // the mask the panel's elements meet
    int height;          // panel lines of the wide layout
};
extern const register_family_row register_family_table[rfam_count];
register_family register_family_of(const debugger_state& d);

enum register_layout_kind : int {
    rlk_wide,
    rlk_medium,
    rlk_narrow,
};
struct register_layout_row {
    int content_width;
    int stack_column;
    int height_added;  // panel lines added to the family's height
};
extern const register_layout_row register_layout_table[3];
// Wider than 60 columns: wide; 29-60 medium; 28 or less narrow.
register_layout_kind register_layout_for_width(int width);

// The elements of a panel.
enum register_cell_kind : uint8_t {
    rck_label,      // text in the label colour
    rck_register,   // a register value cell
    rck_field,      // one MSR bit
    rck_separator,  // a line of glyph 5
};
struct register_cell {
    register_cell_kind kind = rck_label;
    int column = 0, line = 0;
    int width = 0;     // columns the element covers
    int number = 0;    // register word, or the MSR bit of a field
    std::string text;  // label text; for cells the register's or field's name
};
struct register_layout {
    register_family family = rfam_other;
    register_layout_kind kind = rlk_wide;
    std::vector<register_cell> cells;
    int lines = 0;  // panel lines drawn
};
register_layout register_layout_build(register_family family, register_layout_kind kind);
// The registers and fields the wide layout of a family shows: what can be
// typed after Register.Set for that family.
bool register_family_shows(register_family family, const char* upper_name);
// Whether Register.Set may take a name on the current CPU: names the
// window shows for the family, and those always offered (PC, ICR, CM).
bool register_name_offered(const debugger_state& d, const char* upper_name);
// The inactive marks of the name table for the current CPU: a row is
// active when its name or second spelling is offered (above).
struct register_name_marks;
register_name_marks register_names_mark_active(const debugger_state& d);

// The cell texts of values: a register cell (a blank and the value right
// aligned in 8 with 1, 2, 4 or 8 digits; `wide_name` leaves the blank out)
// and a field cell (the label's first character when any bit is set, else
// '_').
std::string register_cell_text(uint32_t value, bool wide_name);
char register_field_char(const std::string& label, bool set);

// Change marks: ages 0-4 and their cell attribute words.
inline constexpr int register_age_max = 4;
uint32_t register_age_attribute(int age);

// The value information of a register or memory value: Hex, Dec (with the
// signed form when negative), Bin from the highest non-zero byte, Ascii
// for printable low words and, for kind 4, the low word as an IEEE single.
std::string register_value_info(uint32_t low, uint32_t high, int size, int kind);
// The MSR-like text of the fields of a register value: one line per field
// of the family, "NAME: 0x..", without the last line break.
std::string register_field_info(register_family family, uint32_t value);

// The register-set selector's text of "/T " ("B", "S", "T" or the task
// magic in hexadecimal); empty for 0.
std::string register_selector_text(int32_t selector);
// "R.S " argument texts of "Set ..." and "Modify ..." (the name, a blank,
// for Modify the value and the selector's option), and the caret after
// the value.
std::string register_set_text(const std::string& name, bool with_value, uint32_t value, int32_t selector,
                              int* caret);

// The window's state, in the window's private area (trivially copyable).
struct register_window_state;
struct symdb_state;
inline constexpr int register_stack_bytes_max = 2040;

// The options of a Register.view being parsed.
struct register_view_options {
    int32_t selector = 0;
    uint32_t task = 0;
    bool spotlight = false;
};

// What the window keeps of the register views beyond a window: the
// execution cycle (a stop or step starts a new one; change marks fade once
// per cycle), the stack entry width and the frame register of the FP mark
// (-1 none).
struct register_views_state {
    uint32_t execution_cycle = 0;
    uint32_t memory_writes = 0;
    int stack_width = 4;
    int frame_register = -1;
    // Spotlight of new windows (the Var defaults).
    bool default_spotlight = false;
    register_view_options open;
    // The symbol database the info line asks for register variables (none:
    // the line names none).
    symdb_state* symbols = nullptr;
    // The image of a view of another set or a task (register_set_select).
    register_file view_buffer{};
    // The register windows' layout generation: a window that saw another
    // one clears and draws itself whole.
    uint32_t generation = 0;
    // While the replay supplies the context (the debugger's CTS marker):
    // how much of each register word it knows (a bit set: that bit is
    // known; all ones: the word is).
    register_file cts_validity{};
};
// The info line of a selected register: the variable the debug
// information keeps in register `number` (at most 255) in the function at
// the image's PC, as its type, a blank and its name; 1, or 0 when there is
// none (nothing written).
int register_variable_info(symdb_state& symbols, const register_file& rf, int number);
register_views_state& register_views();
void register_views_reset();
// A stop or step: change marks fade at the next draw.
void register_views_execution_seen();
// Target memory was written: the stack columns are drawn again.
void register_views_memory_written();
// The register windows are laid out again at their next draw (a new CPU,
// a context the replay supplies or stops supplying).
void register_views_generation_bump();

// The replay of recorded execution starts (validity given: one word per
// register word, a set bit a known bit) or stops (null) supplying the
// context the register views show. The views lay themselves out again:
// unknown registers show blank, the CACHE group follows.
void register_cts_context(debugger_state& d, const register_file* validity);
// Whether the bits of `mask` in a register word are known: always, unless
// the replay supplies the context and lacks one of them.
bool register_cts_known(const debugger_state& d, int word, uint32_t mask = 0xFFFFFFFFu);

// Register.view [/TASK FG|BG|S|F|B|T|task] [/SpotLight].
void register_view_command(const cmd_call& call);

// The menus' window address of a register window (its selected stack
// entry) and the name of its selected register; false for other windows.
bool register_window_address(window_record* w, window_address* out);
bool register_window_register_name(window_record* w, std::string* name);

// Drawing and events, for tests that drive a window directly.
int register_window_draw(window_record* w);
int register_window_event(window_record* w, int code);

}  // namespace ksx
