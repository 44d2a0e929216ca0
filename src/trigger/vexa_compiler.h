// The bus analyzer's trigger compiler: a scanner, a recursive-descent
// parser run twice over the text (a declaration pass and a code pass, each
// with its numbered semantic routines), a symbol table, conditions in
// reverse Polish notation, the routing of input lines through the
// analyser's multiplexers, and a generator that writes one small program
// per level whose execution fills that level's trigger RAM.
//
// The compiler knows nothing of the debugger, the probe or the command
// line: what it needs of them comes through `vexa_environment`, and it
// reports errors by throwing `trigger_error` with the message key and the
// offset in the text where the error lies. The back end (busana_memory.h)
// turns a compiled `vexa_program` into the trigger-RAM images and the
// setup block.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trigger/trigger_vocabulary.h"

namespace ksx {

// A compile error: the key ("##VEXA_Mod_Instr.1"; internal checks raise
// "##VEXA_Intern_Error" with the check's own key as the parameter), the
// offset of the failing place in the text and the message parameter.
struct trigger_error {
    std::string key;
    size_t position = 0;
    std::string param;
};

constexpr const char* vexa_internal_error = "##VEXA_Intern_Error";

// --- values of declarations -------------------------------------------------------

enum vexa_value_kind : int {
    vvk_none = 0,
    vvk_address = 1,  // one address, an address range list, or numbers made addresses
    vvk_data = 2,
    vvk_time = 3,
    vvk_count = 4,
    vvk_soft_error = 5,  // the evaluator's soft error 345
};

struct vexa_address {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t access = 0;  // access-class word
    bool range = false;
};

// What the evaluator gave for a declaration value.
struct vexa_value {
    int kind = vvk_none;
    std::vector<vexa_address> addresses;
    uint64_t value = 0;     // data, time, count (lower bound of a range)
    uint64_t mask = 0;      // data: don't-care bits
    uint64_t second = 0;    // upper bound of a range
    int bounds = 0;         // count: bound words of a range (0 a single number)
    bool range = false;     // time or count range
};

// The Break.Set options of an ADDRESS line.
struct vexa_bp_options {
    uint32_t types = 0;
    uint32_t flags = 0;
};

struct vexa_program;

// --- what the compiler asks of its surroundings -----------------------------------

struct vexa_environment {
    void* context = nullptr;
    // The radix mode (0 Classic, 10 Decimal, 16 Hex): "N:" and the ":A:"
    // forms only in Classic.
    int radix_mode = 0;
    // The analyser's hardware revision: 3 or lower 4 levels and no DATA.
    int hw_revision = 4;
    // The hidden diagnostic option word.
    uint32_t diag_option = 0;
    // Evaluates the value at text[at..]; the characters it used go to
    // `used`. The kind accepted is the declaration's (vvk_*); a value the
    // evaluator cannot read gives vvk_none.
    bool (*evaluate)(void* context, std::string_view text, size_t at, int wanted, vexa_value& out,
                     size_t& used) = nullptr;
    // Parses the Break.Set options at text[at..] (behind the '/');
    // characters used.
    void (*options)(void* context, std::string_view text, size_t at, vexa_bp_options& out, size_t& used) = nullptr;
    // The analyser input line (input_line_base + row) of the on-chip
    // breakpoint comparator that holds a breakpoint type, or -1.
    int (*breakpoint_line)(void* context, uint32_t type) = nullptr;
    void (*warning)(void* context, const char* key, const std::string& param, size_t position) = nullptr;
    // Programs the breakpoints of the ADDRESS declarations, between the
    // passes, so that the code pass finds them routed.
    void (*program_breakpoints)(void* context, const vexa_program& program) = nullptr;
    // Keeps the probe link alive between the passes.
    void (*poll)(void* context) = nullptr;
};

// --- the compiled program ------------------------------------------------------------

enum vexa_symbol_kind : uint16_t {
    vsk_data = 1,
    vsk_event = 2,
    vsk_goto_before_label = 4,
    vsk_label = 8,
    vsk_time = 16,
};
constexpr uint16_t vexa_use_global = 0xFFFF;

enum vexa_declaration_kind : int {
    vdk_address = 262,
    vdk_data = 291,
    vdk_event = 304,
    vdk_time = 375,
};

struct vexa_address_entry {
    vexa_address address;
    vexa_bp_options options;
};

struct vexa_declaration {
    int kind = 0;
    int width = -1;     // data: keyword code of the width
    int name = 0;       // symbol index (data, counters) or breakpoint type bit (address)
    int unit = -1;
    int partner = -1;
    uint64_t value = 0;
    uint64_t second = 0;
    bool has_second = false;
    uint64_t mask = 0;  // data: don't-care bits
    std::vector<vexa_address_entry> addresses;
    bool dropped = false;  // a data declaration never used
    size_t position = 0;
};

struct vexa_symbol {
    std::string name;
    int declaration = -1;  // index into the declarations
    uint32_t level = 0;    // label: its level number
    uint16_t kind = 0;
    uint16_t condition_use = 0;
    uint16_t action_use = 0;
};

struct vexa_instruction {
    std::vector<int16_t> formula;  // empty: applies always
    uint32_t action = 0;
    int target = -1;
    size_t position = 0;
};

constexpr int vexa_mux_count = 10;
constexpr int vexa_premux_count = 6;
constexpr int vexa_counter_units = 4;
constexpr int vexa_max_levels = 8;
constexpr int vexa_max_names = 127;
constexpr int vexa_name_max = 255;

struct vexa_route {
    int line = -1;       // input line carried (-1 free)
    int selection = -1;  // position of the line in the multiplexer's inputs
};

struct vexa_counter_unit {
    int symbol = 0;  // 0 unused
    int type = 0;    // vdk_time, vdk_event, 0 unused
    int mode = 0;
    bool chained = false;
    int partner = -1;
    uint64_t value = 0;
    bool enabled_by_instruction = false;
};

// Action bits of the trigger-RAM word (output lines).
enum vexa_output_line : int {
    vol_sample = 0,
    vol_trigger_a = 1,  // also BREAK.PROGRAM
    vol_fstop = 2,
    vol_trcnt = 5,
    vol_pulsehigh = 6,
    vol_tetrig = 7,
    vol_out_a = 8,  // low-active
    vol_mark_a = 9,
    vol_mark_b = 10,
    vol_mark_c = 11,
    vol_pulse = 14,
    vol_break_trace = 15,
    vol_bus_a = 20,  // to 23, low-active
    vol_level = 24,  // bits 24 to 26
};
constexpr uint32_t vexa_low_active_outputs = (1u << vol_out_a) | (0xFu << vol_bus_a);
constexpr uint32_t vexa_level_bits = 7u << vol_level;
constexpr uint32_t vexa_neutral_word = 0x00F00100u;
// Count and restart output lines of the counter units.
constexpr int vexa_counter_count_line[vexa_counter_units] = {28, 30, 16, 18};
constexpr int vexa_counter_restart_line[vexa_counter_units] = {27, 29, 31, 17};

// Everything a compilation produces; the back end reads it.
struct vexa_program {
    int levels_available = 8;
    bool data_allowed = true;
    bool qualify = true;  // conditions ANDed with RUNF
    std::vector<vexa_symbol> symbols;  // index 0 unused
    std::vector<vexa_declaration> declarations;
    int level_count = 0;
    int level_label[vexa_max_levels] = {};  // symbol index, 0 for START
    int start_level = 0;
    bool start_defined = false;
    bool start_referenced = false;
    // Breakpoints: declared flag and usage mask per row.
    bool bp_declared[trigger_breakpoint_count] = {};
    uint16_t bp_used[trigger_breakpoint_count] = {};
    int bp_declaration[trigger_breakpoint_count] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // The first two data names used in conditions (symbol indexes).
    int data_used[2] = {0, 0};
    // Instruction lists: 0 global, 1 + n level n.
    std::vector<vexa_instruction> lists[1 + vexa_max_levels];
    // Routing.
    vexa_route mux[vexa_mux_count];
    vexa_route premux[vexa_premux_count];
    vexa_counter_unit units[vexa_counter_units];
    // Code-pass flags.
    bool sample_used = false;
    bool mark_used = false;
    bool break_trace_used = false;
};

// The inputs of multiplexer m in selection order; the inputs of
// pre-multiplexer k.
const std::vector<int>& vexa_mux_inputs(int m);
const std::vector<int>& vexa_premux_inputs(int k);
// The output line of pre-multiplexer k ("_FMUX0" ...).
int vexa_premux_output(int k);

// The editor's guidance at the end of a text (the program up to the
// cursor): the softkey labels of what may be typed there and the help topic
// of the construct the cursor is in.
struct vexa_guide {
    std::vector<std::string> labels;
    // Per label: the entries of the table a group entry opens (none for a
    // plain entry).
    std::vector<std::vector<std::string>> groups;
    std::string help;
};
vexa_guide vexa_syntax_guide(const std::string& text, const vexa_environment& env);

// Compiles the text (a line feed at its end); throws trigger_error.
// Warnings go to the environment.
void vexa_compile(const std::string& text, const vexa_environment& env, vexa_program& out);

// The level programs and their interpreter: a level program sets the
// pointer, index and end to the level's words, then for each RAM address
// evaluates the instructions' formulas and ORs and ANDs their actions into
// the word.
enum vexa_opcode : uint32_t {
    vop_clear_level = 3,
    vop_and = 4,
    vop_skip2 = 7,
    vop_skip3 = 8,
    vop_not = 15,
    vop_end = 20,
    vop_index = 21,
    vop_pointer = 22,
    vop_or = 23,
    vop_set_bits = 24,
    vop_xor = 26,
    vop_stop_at_end = 27,
    vop_next = 28,
    vop_test = 29,
    vop_skip4 = 30,
    vop_skip5 = 31,
    vop_clear_bits = 32,
};
// The level program of level n (words: opcodes and operands); the warning
// of a CONTINUE in the last level goes to the environment.
std::vector<uint32_t> vexa_make_level_program(const vexa_program& p, int level, const vexa_environment& env);
// Runs a level program over the image (words of all levels); throws
// trigger_error for internal faults.
void vexa_run_level_program(const std::vector<uint32_t>& code, std::vector<uint32_t>& image);

}  // namespace ksx
