// State of the source-language (HLL) expression layer: the expression
// context every parse and evaluation runs in, the error state and its
// exception, the language record that chooses the grammar and lends the
// basic types, the display-format records of the Var commands, and the
// working state of the parsers. One `hll_state` belongs to the system
// record; every entry point takes it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/softfloat.h"
#include "core/memory.h"
#include "expr/expr_result.h"
#include "hll/frame_records.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

struct expr_function_record;
struct debugger_state;
struct register_file;

// --- errors -----------------------------------------------------------------

inline constexpr int hll_detail_max = 39;  // characters of a stored detail text

// What a raise of the evaluator throws: the message key, the offset of the
// failing character in the expression text and the detail (a name the
// message shows). The same three are kept in hll_error_state for callers
// that test after catching.
struct hll_error {
    const char* key;
    int offset;
    std::string detail;
};

struct hll_error_state {
    const char* key = nullptr;  // null: no error stored
    int32_t offset = 0;
    char detail[hll_detail_max + 1] = {};
    uint32_t access_flags = 0;  // hll_access_* bits of the last evaluation
};

enum hll_access_flag : uint32_t {
    hll_access_memory = 0x2,
    hll_access_registers = 0x4,
};

// --- display format ---------------------------------------------------------

// The options every display of HLL values formats under (one byte each,
// open and recursive signed), then the line state of the item that owns
// the copy.
struct var_display_format {
    uint8_t natural, decimal, hex, binary, ascii, dump, scaled, compact, fixed, tree;
    int8_t open;
    uint8_t string, widestring, symbol, pdump;
    int8_t recursive;
    uint8_t index, type, location, name, inherited, hidden, methods, spaces, runtime_access, spotlight;
    uint8_t* line_marks;
    void* spotlight_table;
    const symdb_type** line_types;
    uint32_t line_capacity;
};

// Open levels of one-shot evaluations.
enum : int8_t {
    var_open_plain = -1,       // assignments write, target calls run
    var_open_call = -2,        // Var.CALL: a target call is only set up
    var_open_no_effects = -3,  // selections, tips, breakpoint values
};

inline constexpr var_display_format var_format_standard = {
    1, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0,
    nullptr, nullptr, nullptr, 0};

inline constexpr int var_pointer_range_max = 10;

struct var_format_records {
    var_display_format current = var_format_standard;
    var_display_format default_format = var_format_standard;
    var_display_format all = var_format_standard;
    var_display_format* pointer = nullptr;  // whose line state the renderer updates
    // The default spotlight of the other windows that offer it (the
    // Register window), from SETUP.VAR.
    int8_t default_spotlight = 0;
    // SETUP.VARPTR: the pointer values the renderer follows (none stored:
    // all), first and last address of each range.
    uint32_t pointer_ranges[var_pointer_range_max][2] = {};
    int pointer_range_count = 0;
    // SETUP.VARCALL: the target area of function calls (unset: the
    // evaluator's own).
    bool call_area_set = false;
    uint32_t call_area_offset = 0;
    uint32_t call_area_class = 0;
};

// What a click on a value element of a Var window found (the hit record):
// the element's line relative to its item, the item's format whose line
// state changes, the element's line counts and the views it offers.
struct var_selection {
    // The selected expression's text (at most 4,095 characters): a
    // window's selection or marked text, which the menus and commands
    // chosen on it work on.
    std::string text;
    int state = 0;  // 2: a value element whose line kind can change
    int line = -1;
    var_display_format* format = nullptr;
    int lines_now = 0;
    int lines_opened = 0;
    int lines_derived = -1;  // -1: to be computed
    int lines_first5 = 0;
    int lines_first100 = 0;
    bool string_possible = false;
    bool derived_possible = false;
    bool dump_possible = false;
    bool open = false;
    bool number_element = false;
    symdb_type* element_type = nullptr;
    uint32_t element_offset = 0;
    uint32_t element_class = 0;
    uint32_t element_flags = 0;
    // A symbol-tree window's entries that follow the item's lines (null:
    // none); moved with the lines by the window.
    void* tree = nullptr;
    void (*tree_shift)(void* tree, int line, int delta) = nullptr;

    // What the last probe of the text found (var_selection.h): the class
    // scope of a method ("Class::", else empty), the menu action being run,
    // the window line the action works on (-1 none), where the object lives
    // (start and last byte, valid when address_known), the probe's result
    // (var_probe_result), the result's type code, an array's or pointer's
    // element information and a pointer's target, and whether the text
    // holds a member access after its first character.
    std::string scope;
    int action = 0;
    int line_index = -1;
    bool address_known = false;
    uint32_t address = 0, address_class = 0;
    uint32_t address_end = 0, address_end_class = 0;
    int probe = -1;
    int type_code = 0;
    int32_t first_index = 0;
    int32_t element_count = 0;
    int element_code = 0;
    int32_t element_size = 0;
    uint32_t target_address = 0, target_class = 0;
    int64_t pointer_value = 0;
    symdb_type* target_type = nullptr;
    bool member = false;
    // A symbol of the text's name exists (the menus' symbol entries).
    bool has_symbol = false;
    // The display-rule flags of the item a click hit (var_hit.h).
    uint32_t rule_flags = 0;
};

// The walk of a click over an item's value (var_hit.h): the element word
// the renderer would give the cells being written, the window line the
// walk is on and the item's first line, the clicked cell's word (low 16
// bits clear; var_hit_tree_mark for a tree mark) and line, whether a base
// class part is being walked, whether the last step showed something, and
// the flattening of an array extract's indexes (mode 0 none, 1 an extract,
// 2 flattened; the multiplier of the level being returned from and the
// linear index so far).
struct var_hit_walk {
    uint32_t attribute = 0;
    int line = 0;
    int first_line = 0;
    uint32_t target = 0;
    int target_line = -1;
    bool base_part = false;
    bool shown = false;
    int extract_mode = 0;
    int64_t multiplier = 1;
    int64_t linear_index = 0;
};

// The words of a renderer attribute set.
enum var_attribute_word : int {
    var_attr_normal = 0,
    var_attr_changed = 1,
    var_attr_invalid = 2,
    var_attr_literal = 4,
    var_attr_invalid_literal = 6,
    var_attr_type = 8,
    var_attr_nesting_step = 12,
    var_attr_no_quotes = 13,
    var_attribute_words = 14,
};

// The scaling rule of the value being rendered: y = x * a + b, or a / x +
// b with bit 0 of the flags; the format text places the number.
struct var_scaling_rule {
    uint32_t flags = 0;
    fp_value a{};
    fp_value b{};
    const char* format = nullptr;
};

inline constexpr int var_column_table_size = 256;
inline constexpr int var_path_max = 4096;  // member paths and prefixes

// What one rendering call tree shares: the attribute set and state, the
// nesting colour, the continuation margin and the item's first line, the
// widest column reached, the scaling rule, the cast type of a display
// rule, the string length limit of a string descriptor, the member-path
// prefix, the fixed column table, and the clock of the array time limit.
struct var_render_state {
    uint32_t attributes[var_attribute_words] = {};
    uint32_t state = 0;  // bit 0 changed byte, bit 1 invalid, bit 2 literal
    uint32_t extra = 0;  // nesting colour; byte 2 the nesting level
    int margin = 0;
    int first_line = 0;
    int widest = 0;
    // The widest column the measuring pass reached over the visible lines.
    int widest_measured = 0;
    bool plain_text = false;
    // Set while a window redraws after the target ran: spotlight ages fade.
    bool after_run = false;
    var_scaling_rule scaling;
    symdb_type* cast_type = nullptr;
    int32_t string_limit = -1;
    std::string prefix;
    // Base-class scope of the line counts (0 outside a base part).
    int scope_depth = 0;
    // The types the walks over a value's type are in now, outermost first
    // (var_type_walk).
    std::vector<const symdb_type*> type_path;
    int field_index = 0;
    uint32_t column_table[var_column_table_size] = {};
    // The column titles of a fixed layout without names, and the column
    // where the last title starts.
    std::string title;
    int title_start = 0;
    uint32_t (*clock)() = nullptr;  // null: the system's millisecond ticks
};

// --- language ---------------------------------------------------------------

enum hll_language_flag : uint32_t {
    hll_lang_c = 0x1,
    hll_lang_cplusplus = 0x2,
    hll_lang_modula2 = 0x4,
    hll_lang_pascal = 0x8,
    hll_lang_plm = 0x10,
    hll_lang_ada = 0x20,
    hll_lang_java = 0x40,
    hll_lang_chill = 0x80,
    hll_lang_pearl = 0x100,
    hll_lang_assembler = 0x200,
};

inline constexpr int hll_basic_type_count = 17;

// Slots of the basic-type table.
enum hll_basic_slot : int {
    hbt_default = 0,
    hbt_bool = 1,
    hbt_char_pascal = 2,
    hbt_char = 3,
    hbt_short = 4,
    hbt_int = 5,
    hbt_long = 6,
    hbt_long_long = 7,
    hbt_char_result = 8,
    hbt_ushort = 9,
    hbt_uint = 10,
    hbt_ulong = 11,
    hbt_ulong_long = 12,
    hbt_unused = 13,
    hbt_double = 14,
    hbt_data_pointer = 15,
    hbt_code_pointer = 16,
};

// The language of the current program: its flags (hll_lang_*), the call
// convention word, the basic types its loader made, the flag word of its
// loaded file, and its name.
struct hll_language_record {
    uint32_t flags = 0;
    uint32_t call_convention = 0;
    symdb_type* basic_types[hll_basic_type_count] = {};
    uint32_t file_flags = 0;
    const char* name = "";
};

// An address range as a symbol window offers it for browsing.
struct hll_range_item {
    uint32_t start;
    uint32_t end;
    uint32_t access_class;
};

// --- context and tree -------------------------------------------------------

inline constexpr int hll_text_size = 4096;
inline constexpr size_t hll_heap_chunk = 4096;

// One 16-byte cell of a parse tree.
struct hll_cell {
    uint32_t w[4];
};

// A parse tree: the cell count, then the cells (prefix order once the
// parse has finished).
struct hll_tree {
    uint32_t count;
    uint32_t capacity;
    hll_cell* cells;
};

struct hll_value;

struct hll_expression_context {
    pool heap = nullptr;          // the evaluator heap; null when none
    const void* heap_mark = nullptr;
    int32_t symbol_generation = -1;
    hll_tree* tree = nullptr;
    hll_value* result = nullptr;
    var_display_format format = var_format_standard;
    char text[hll_text_size] = {};
};

// --- services ---------------------------------------------------------------

// What an evaluation of a finished tree gives.
enum hll_eval_mode : int {
    hll_eval_value = 0,
    hll_eval_address = 1,
    hll_eval_type = 2,
};

// What one evaluation keeps between its nodes: the register file (and the
// validity file while past state is reconstructed) that the last register
// value was located with, the array type the last operand decayed from,
// and the nesting depth of the walk.
struct hll_eval_state {
    register_file* frame_registers = nullptr;
    const register_file* frame_validity = nullptr;
    symdb_type* decayed_array = nullptr;
    int depth = 0;
    // The message key of an unresolved name as the last raise gave it.
    char unresolved_key[48] = {};
    // The function symbol of the last method a member access or call found
    // by name, and the address of the override a call through the object's
    // virtual table reached (0: none); cleared by whoever reads them.
    const symdb_symbol* last_method = nullptr;
    uint32_t last_virtual_method = 0;
    // The lowest stack address a target call of this evaluation left in
    // use (its frame, result buffer and arguments; 0: none). The next call
    // builds its frame below it, so a class result still to be used (the
    // a + b of a + b + c) is not overwritten when the registers and with
    // them the stack pointer were put back.
    uint32_t call_stack_floor = 0;
};

struct hll_state;
struct cmd_call;
struct window_record;
// What the expression layer calls above itself: the debugger device's
// function table and the memory views' dump window, installed by the
// composition root.
struct hll_services {
    // The debugger device's built-in functions, searched before the
    // expression language's own (null: none).
    const expr_function_record* (*device_functions)();
    // Var.DUMP: the memory dump window for the expressions at the command
    // line's scan position.
    void (*variable_dump)(const cmd_call& call);
    // The register views' images around a target function call: the
    // snapshot that saves the registers as the previous values, and the
    // swap that writes them back and keeps the call's registers as the
    // previous values (null: no register views, calls are refused).
    void (*register_snapshot)(debugger_state& d);
    int (*register_swap)(debugger_state& d);
    // Var.LOG's periodic sample: the poll hook that samples the log while
    // the target runs goes in (true) or out (null: no polling).
    void (*log_polling)(bool on);
    // The message line's drawing routine of a probed value (the value
    // re-rendered at every redraw; null: the line is shown as drawn once).
    void (*value_tip)();
    // The text of line n (from 1) of a source file; false when the file
    // or the line cannot be read (null: no source files).
    bool (*source_line)(const symdb_source_file* file, int line, std::string& out);
    // The symbol browser of the watch window's "[:symbols]" button over a
    // pattern (empty: every symbol): it opens, and the name of the symbol
    // the user chooses (as typed at the program counter) goes to `take`
    // with the window it is for (null: no browser).
    void (*browse_symbols)(const std::string& pattern, window_record* window,
                           void (*take)(window_record* window, const std::string& name));
    // Var.DRAW: the memory views' graph window on `traces` arrays (the
    // first one's end fixes the element count), with the vertical scale
    // and offset (a scale of the NaN class: automatic), the stride and
    // element size in bytes, the sample format (0 hexadecimal, 2 signed,
    // 5 unsigned, 0x100 + a float format), the drawing style (0 points, 1
    // vectors, 2 steps, 3 impulses), LOG and the XY mode (0 index view, 1
    // XY, 2 YX). Without the memory views: "not implemented".
    void (*graph_open)(const address_value* starts, const address_value* ends, int traces, fp_value scale,
                       fp_value offset, uint32_t stride, int element_size, uint32_t format, int style, bool log,
                       int xy);
};

const expr_function_record* hll_default_device_functions();
// Without the memory views: "not implemented".
void hll_no_variable_dump(const cmd_call& call);
void hll_no_graph_window(const address_value* starts, const address_value* ends, int traces, fp_value scale,
                         fp_value offset, uint32_t stride, int element_size, uint32_t format, int style, bool log,
                         int xy);

inline constexpr hll_services hll_default_services = {hll_default_device_functions, hll_no_variable_dump, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      hll_no_graph_window};

// --- parser working state ---------------------------------------------------

// Reset at the start of every parse.
struct hll_parse_state {
    const char* start = nullptr;  // start of the text being parsed
    const char* pos = nullptr;    // the lexer position
    int depth = 0;                // parenthesis depth
    bool stop_at_comma = false;
    hll_tree* tree = nullptr;
    // Argument counter and its saved values.
    int arg_count = 0;
    int* arg_stack = nullptr;
    int arg_depth = 0;
    int arg_capacity = 0;
    // Declarator stack of the C type names.
    int32_t* modifiers = nullptr;
    int modifier_count = 0;
    int modifier_capacity = 0;
    char* token_buffer = nullptr;
    int name_offset_base = 0;  // offset of the expression in the command line
};

// The run condition that the debugger core checks at every stop (0 in
// mode: none armed). Mode bits: var_condition_* (var_run_condition.h).
// The condition is its expression's text, evaluated afresh under its own
// format at each stop; a change condition keeps the reference it compares
// with (the command language's 64-bit value, or the HLL value's bytes).
struct var_run_condition {
    uint32_t mode = 0;
    std::string text;
    var_display_format format = var_format_standard;
    int64_t reference = 0;
    std::vector<uint8_t> bytes;
    // Set while the check itself starts the target again.
    bool reentry = false;
};

// A context a command keeps beyond its own run (log items, window items):
// its heap and the line state of its format go with it.
struct hll_context_release {
    void operator()(hll_expression_context* c) const;
};
using hll_owned_context = std::unique_ptr<hll_expression_context, hll_context_release>;
hll_owned_context hll_make_owned_context();

// Var.LOG: the expressions it logs (each in its own context, under its own
// format, with, for CHANGES, the bytes of its last value), the flags of its
// options (var_log_flag, var_log.cpp), the ONTIME interval, the area it
// writes into and its time stamps.
struct var_log_item {
    hll_owned_context context;
    var_display_format format = var_format_standard;
    bool has_previous = false;
    std::vector<uint8_t> previous;
};

struct var_log_state {
    std::vector<var_log_item> items;
    uint32_t flags = 0;
    uint32_t interval_ms = 0;
    uint32_t next_due = 0;
    bool next_due_set = false;
    int area = 0;
    bool timestamps = false;
    uint32_t start_tick = 0;
    uint32_t last_tick = 0;
    bool logged_before = false;
    bool polling = false;
};

struct window_record;
// The "Change Variable Format" dialog's working copy, whether its Open
// depth was changed, the record it edits and its owner window (null: the
// SETUP.VAR default, no owner).
struct var_format_dialog_state {
    var_display_format working = var_format_standard;
    bool depth_changed = false;
    var_display_format* target = nullptr;
    window_record* owner = nullptr;
};

struct hll_state {
    hll_state();
    hll_state(const hll_state&) = delete;
    hll_state& operator=(const hll_state&) = delete;
    ~hll_state();

    symdb_state* symbols = nullptr;
    // The target the values are read from and written to (null: none).
    debugger_state* debugger = nullptr;
    hll_services services = hll_default_services;
    hll_expression_context default_context;
    hll_expression_context* current = &default_context;
    hll_error_state error;
    hll_parse_state parse;
    hll_eval_state eval;
    var_format_records formats;
    var_render_state render;
    var_selection selection;
    var_hit_walk hit;
    // The language records: the one made for the current program from its
    // language word, and one a test or loader installs in its place.
    hll_language_record made_language;
    const hll_language_record* language_override = nullptr;
    // Symbol completion of the command line: while on, the name lookups
    // ask the symbol chooser (the symbol database's choose_symbol service)
    // about every name.
    bool completion_mode = false;
    // The address range a symbol window offers while it browses one (null:
    // none; the window owns the record): a name that is no symbol then
    // denotes it.
    const hll_range_item* range_item = nullptr;
    // The stack-frame unwinder's settings and prologue analyses.
    frame_unwind_state frames;
    // The last serial given to a script variable (Var.NEW).
    uint32_t script_variable_serial = 0;
    var_run_condition run_condition;
    var_log_state log;
    var_format_dialog_state format_dialog;
};

// Back to the start-up state (contexts released, formats from the
// standard record, no language override). Services and the symbol
// database link stay.
void hll_state_reset(hll_state& h);

// The current context changes only through this guard: it makes a context
// current and restores the previous one when it goes.
class hll_context_guard {
public:
    hll_context_guard(hll_state& h, hll_expression_context& c) : h_(h), saved_(h.current) { h.current = &c; }
    ~hll_context_guard() { h_.current = saved_; }
    hll_context_guard(const hll_context_guard&) = delete;
    hll_context_guard& operator=(const hll_context_guard&) = delete;

private:
    hll_state& h_;
    hll_expression_context* saved_;
};

// The current display format changes only through this guard: the
// record is saved and put back when the guard goes.
class var_format_guard {
public:
    explicit var_format_guard(hll_state& h) : h_(h), saved_(h.formats.current) {}
    ~var_format_guard() { h_.formats.current = saved_; }
    var_format_guard(const var_format_guard&) = delete;
    var_format_guard& operator=(const var_format_guard&) = delete;

private:
    hll_state& h_;
    var_display_format saved_;
};

}  // namespace ksx
