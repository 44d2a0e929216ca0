// State of the source-language (HLL) expression layer: the expression
// context every parse and evaluation runs in, the error state and its
// exception, the language record that chooses the grammar and lends the
// basic types, the display-format records of the Var commands, and the
// working state of the parsers. One `hll_state` belongs to the system
// record; every entry point takes it.
#pragma once
#include <cstdint>
#include <string>

#include "core/memory.h"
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

struct var_format_records {
    var_display_format current = var_format_standard;
    var_display_format default_format = var_format_standard;
    var_display_format all = var_format_standard;
    var_display_format* pointer = nullptr;  // whose line state the renderer updates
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
};

struct hll_state;
// What the expression layer calls above itself: the debugger device's
// function table, installed by the composition root.
struct hll_services {
    // The debugger device's built-in functions, searched before the
    // expression language's own (null: none).
    const expr_function_record* (*device_functions)();
};

const expr_function_record* hll_default_device_functions();

inline constexpr hll_services hll_default_services = {hll_default_device_functions};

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
    // The language records: the one made for the current program from its
    // language word, and one a test or loader installs in its place.
    hll_language_record made_language;
    const hll_language_record* language_override = nullptr;
    // Symbol completion takes part in name lookups while this is on.
    bool completion_mode = false;
    // The stack-frame unwinder's settings and prologue analyses.
    frame_unwind_state frames;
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
