// The dump window: a scrolling view of target memory, one line per
// `bytes_per_line` bytes: mark cells, the address, the units in hexadecimal
// or decimal and the same bytes as characters. It follows the tracking
// address, shows changed bytes by age (spotlight), highlights bytes with
// breakpoints or flag bits, and starts Data.Set commands for the unit under
// its cursor.
//
// A draw reads only the lines on screen plus one (at most 8,192 bytes), so a
// dump of a 16 MB range costs what one of 4 KB does; nothing is kept per
// line of the range.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "data/mark_columns.h"
#include "screen/local_menu.h"
#include "expr/expr_result.h"

namespace ksx {

struct data_state;
struct debugger_state;
struct window_record;
struct window_address;

enum dump_kind : int { dump_data = 0, dump_variable = 1, dump_apu = 2 };

enum dump_width : int {
    dw_none = 0, dw_byte = 1, dw_word = 2, dw_long = 3, dw_quad = 4, dw_tbyte = 5, dw_tword = 6,
};

enum dump_number_mode : int { dn_hex = 0, dn_unsigned = 1, dn_signed = 2 };

// One row of the byte walk of a unit: first byte index, end (exclusive),
// step, unit size; rows 7-11 are Word..TWord little-endian.
struct dump_layout_row {
    int first, end, step, unit_size;
};
extern const dump_layout_row dump_width_layout[12];

// A variable dump's expressions belong to the HLL layer: it reads them from
// the command line (the dump options follow them), keeps them with the
// window as an opaque list and evaluates their addresses again before each
// draw.
struct dump_variable_services {
    // Reads the expressions at the scan position and, behind them, the dump
    // options through read_options(context). Returns the number of
    // expressions (0: none given) with the list and the address of the last
    // one that evaluated; -1 in a preview.
    int (*parse)(void (*read_options)(void* context), void* context, std::shared_ptr<void>* list,
                 address_value* address);
    // 1 with the first expression's address and one low word per expression
    // (0xFFFFFFFF: it failed); -1 when the first failed; else the debugger's
    // error code of a failed target access.
    int (*refresh)(void* list, address_value* first, uint32_t* words);
};
// Without the HLL layer: "not implemented"; nothing to refresh.
int dump_no_variables(void (*read_options)(void*), void* context, std::shared_ptr<void>* list,
                      address_value* address);
int dump_no_variable_refresh(void* list, address_value* first, uint32_t* words);
inline constexpr dump_variable_services dump_default_variable_services{dump_no_variables,
                                                                       dump_no_variable_refresh};

// An APU data dump reads the auxiliary processing unit through the APU
// module: whether a unit is there, its byte order, the addressing unit and
// data size of a class, its memory reader and its address form. Without the
// module every APU dump answers "no APU" (error 46).
inline constexpr int dump_apu_absent = 46;
// The class an APU address without one takes.
inline constexpr uint32_t dump_apu_default_class = 0x21100000;
struct dump_apu_services {
    int (*present)();                      // 1, or the error code
    int (*byte_order)();                   // 1 little-endian
    int (*class_unit_size)(uint32_t cls);  // bytes per addressing unit
    int (*class_data_size)(uint32_t cls);  // bytes of one datum of the class
    // 1, or an error code (every byte counts as read when it answers 1).
    int (*read)(const address_value& a, uint32_t length, int width, uint8_t* out);
    // The address as the APU writes it in an address column.
    void (*print_address)(const address_value& a);
    // The APU's pop-up menu of the dump (null: the dump's own), and the
    // address it acts on, handed over as the menu opens.
    const local_menu_tables* menu;
    void (*track)(const address_value& a);
    // A double click in the breakpoint column: the APU's breakpoint toggle
    // at the address (run with the dump window current).
    void (*toggle_breakpoint)(const address_value& a);
};
int dump_no_apu();
inline constexpr dump_apu_services dump_default_apu_services{
    dump_no_apu, [] { return 0; }, [](uint32_t) { return 1; }, [](uint32_t) { return 1; },
    [](const address_value&, uint32_t, int, uint8_t*) { return dump_apu_absent; }, nullptr, nullptr,
    [](const address_value&) {}, [](const address_value&) {}};

// The defaults SETUP.DUMP changes, and the cursor all dump windows share.
struct dump_shared {
    int default_width = dw_long;
    int default_ascii = 1;
    int default_orient = 1;
    int default_spotlight = 0;
    // 0 no cursor, 1 a single unit, 2 a selected range.
    int cursor_state = 0;
    address_value cursor{};
    address_value selection_start{}, selection_end{};
    // Counts the refresh cycles the memory views see (a stop, a step):
    // spotlight ages advance once per cycle.
    uint32_t refresh_cycle = 0;
};

// The options one Data.dump (or SETUP.DUMP, or a variable dump) read.
struct dump_options {
    int width_index = dw_long;
    int ascii = 1;
    int orient = 1;
    int spotlight = 0;
    int number_mode = dn_hex;
    int requested_units = -1;
    int little_endian = 0;
    uint32_t mark_mask = 0;
    const mark_column* marks = &bp_mark_column;
    bool track = false;
    bool dialog = false;
    bool width_given = false;
};

struct dump_window_state {
    data_state* data = nullptr;
    debugger_state* debugger = nullptr;
    int kind = dump_data;
    int track_mode = 0;  // 0 off, 1 /Track, 3 from the panel
    int requested_units = -1;
    int ascii = 1;
    int little_endian = 0;
    int width_index = dw_long;
    int previous_width_index = dw_long;
    int hex_units = 0;
    int units = 1;
    int cell_width = 0;
    int number_mode = dn_hex;
    int unit_size = 4;
    int bytes_per_line = 16;
    int layout_width = -1;
    uint32_t mark_mask = 0;
    int orient = 1;
    int range_mode = 0;
    const mark_column* marks = &bp_mark_column;
    address_value base{}, range_start{}, range_end{};
    // Positions are 64-bit and stay within 0..0xFFFFFFFF.
    uint64_t top = 0;
    uint64_t first_line = 0;
    int centre_on_open = 0;
    int spotlight = 0;  // 0 off, 1 buffers to be filled, 2 active
    uint64_t spot_first = 0;
    uint32_t spot_cycle = 0;
    std::vector<uint8_t> spot_previous, spot_age;
    int reevaluate = 0;
    int cursor_on_unit = 0;
    int window_state = 0;  // 2 cursor placed, 3 dragging
    address_value anchor{};
    bool value_read = false;
    uint64_t cursor_value = 0;
    bool invalid = false;
    bool dialog_panel = false;
    std::string argument_text;
    // Kind 1: the expressions (the HLL layer's list), their count and the
    // low address word of each at the last draw (0xFFFFFFFF: failed).
    std::shared_ptr<void> variables;
    int variable_count = 0;
    std::vector<uint32_t> variable_words;
    int last_event = 0;              // the event before this one (a tip follows a click)
    uint32_t symbol_generation = 0;  // of the symbols the argument was last parsed against
};

// Shared state and option handling.
void dump_shared_reset(dump_shared& s);
void dump_options_reset(const dump_shared& s, int byte_order, dump_options& o);
// Reads the options behind '/' (the Data.dump table; an APU dump's table
// holds only the formats, WIDTH, Orient, NoOrient, DIALOG and SpotLight).
void dump_read_options(dump_options& o, bool apu = false);
// The options of the unit views (Data.View, Data.Print, Data.REF and the
// table windows): Mark, Track, COVerage, CTS, Flag and the cache columns.
void view_read_options(dump_options& o);

// Opens a dump window on an address (start, or none with /Track: the
// tracking address) or a range (start and end); the argument text, when
// given, is kept for re-parsing. A variable dump takes its expressions'
// list and count. Null when an identical window exists.
window_record* dump_window_open(data_state& st, debugger_state& d, int kind, const dump_options& o,
                                const address_value* start, const address_value* end, const char* argument,
                                std::shared_ptr<void> variables = {}, int variable_count = 0);
// Data.dump (kind 0), the variable dump (kind 1, the expressions through
// the data state's variable services) and the APU data dump (kind 2,
// through the APU services); returns 0 when no window was made.
int data_dump_open(data_state& st, debugger_state& d, int kind);
void data_dump_command(data_state& st, const cmd_call& call);
// APU.Data.dump.
void apu_dump_command(data_state& st, const cmd_call& call);
// The width index a unit or datum size selects: 2 Word, 3 TByte, 4 Long,
// 8 Quad; Byte for any other.
int dump_width_of_size(int size);
// Whether a window's address argument names a symbol (a word that is
// neither a number nor a class prefix): it is parsed again before each draw.
bool dump_argument_is_symbolic(const std::string& text);
// SETUP.DUMP: the options' orient, ascii and width become the defaults.
void setup_dump_command(data_state& st, const cmd_call& call);

// Geometry and drawing (public for the tests and the bench).
void dump_layout(window_record* w, int visible_width);
int dump_draw(window_record* w);
int dump_scroll(window_record* w);
int dump_event(window_record* w, int code);
void dump_track_hook(window_record* w);
void dump_info_line(window_record* w);
dump_window_state* dump_state_of(window_record* w);
// The address the window's menus act on: the shared cursor or selection.
// False for other windows or without a cursor.
bool dump_window_address(window_record* w, window_address* out);
// The Data.Set text for the cursor or the selection ("D.S " is the fixed
// part and not included); *cursor is where the command line's cursor goes
// (-1 the end).
std::string dump_set_command(window_record* w, bool with_value, int* cursor);

// Spotlight over the bytes just read: a changed byte gets age 4, an equal
// one ages by one per refresh cycle; a new first address starts over.
void dump_spotlight_update(dump_window_state& s, const uint8_t* data, const uint8_t* status, uint64_t total);

// The dump columns of a unit, exposed for tests: the hex text (2 per
// byte) and the decimal text of a unit's bytes in the layout's order.
std::string dump_decimal_text(const uint8_t* bytes, int layout_index, int number_mode, int cell_width);

}  // namespace ksx
