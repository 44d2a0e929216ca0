// The expression parser's state: one set for the process, shared by the
// scanner, the evaluator, the operator levels and the function-call path.
// A pass resets what belongs to one evaluation (par_reset_evaluation);
// nothing survives from one expression to the next but `result` and the
// settings (diagnostics, the main function table).
//
// Passes do not nest, except through function handlers and hooks that
// evaluate expressions themselves: those save what they need.
#pragma once
#include <cstdint>

#include "expr/expr_result.h"

namespace ksx {

struct expr_function_record;

constexpr int par_token_text_size = 4096;
constexpr int par_value_stack_size = 13000;
constexpr int par_arg_area_size = 13000;
constexpr int par_name_buffer_size = 4096;
// Nesting of parentheses, calls and prefix operators. Deeper expressions
// are refused with par_err::too_complex (value stack full) before the
// host's own stack could run out.
constexpr int par_depth_max = 500;

struct scanner_state {
    const char* pos = nullptr;        // scan position
    const char* tok_start = nullptr;  // start of the current token
    int token = 0;
    char text[par_token_text_size] = {};  // names, strings, raw text
    int text_len = 0;
    bool raw_text = false;     // the next token is read as raw text
    bool bit_address = false;  // numbers read in bit-address form
    // The literal of the current token.
    int lit_type = 0;
    int64_t lit_i = 0;
    fp_value lit_f;
    bitmask_value lit_bm = {};
};

struct parser_state {
    expr_result result;
    expr_result left;  // the left operand while a binary operator works
    uint32_t switches = 0;
    const char* text = nullptr;  // start of the expression
    bool check = false;          // the syntax-check pass runs
    bool expr_start = false;     // nothing but prefixes read yet
    bool address_result = false; // a symbol, address function or segment form was read
    bool bank = false;           // never set
    bool error_flag = false;
    int depth = 0;
    // The key a function or hook left before failing (par_err::function_failed).
    char fn_error_key[64] = {};
    scanner_state scan;
    // Value stack: entries of a result header and its value bytes, each on
    // an 8-byte boundary; top is the offset of the top entry, -1 when empty.
    alignas(8) unsigned char stack[par_value_stack_size] = {};
    int stack_top = -1;
    int stack_end = 0;
    // Argument area of the calls being made (used as a stack by nested
    // calls) and the handler's result buffer.
    alignas(8) unsigned char args[par_arg_area_size] = {};
    int args_used = 0;
    expr_value fn_result;
    // Name buffers of symbol paths and segment names.
    char sym_name[par_name_buffer_size] = {};
    int sym_len = 0;
    char seg_name[par_name_buffer_size] = {};
    int seg_len = 0;
    // The last syntax check read one literal token and then the end of the
    // expression (a blank, ',', ';', line feed or the end of the text):
    // the literal as scanned, for par_interpret_checked_literal.
    bool lone_literal = false;
    int lone_type = 0;
    int64_t lone_i = 0;
    fp_value lone_f;
    bitmask_value lone_bm = {};
    // Settings.
    bool diagnostics = false;  // dump the result after every pass
    const expr_function_record* main_table = nullptr;
};

// The one state of the parser; par() is on every path of the scanner and
// the levels, so it is inline.
extern parser_state g_parser_state;
inline parser_state& par() { return g_parser_state; }
// The whole state back to its start (tests).
void par_state_reset();
// The reset at the start of every evaluation.
void par_reset_evaluation(uint32_t switches);

// The interpretation of a text whose syntax check (the last pass, with the
// same text and switches) found one literal alone: the result is set from
// the literal as that check scanned it, exactly as par_interpret would set
// it, and true is returned. False, with nothing changed, for any other text
// (the caller runs par_interpret). Not with the diagnostics on.
bool par_interpret_checked_literal(const char* text, uint32_t switches);

// Value stack: push the current result, pop into the result or into the
// left-operand record (par_err::too_complex full, stack_empty empty).
void par_push();
void par_pop_result();
void par_pop_left();

// One level deeper into parentheses, calls or prefix operators
// (par_err::too_complex past par_depth_max), and back out.
void par_enter();
inline void par_leave() { --g_parser_state.depth; }

// Name buffers: append the current token's text (par_err::name_too_long when full).
void par_symbol_name_append(const char* text, int len);
void par_segment_name_append(const char* text, int len);
void par_name_buffers_reset();

}  // namespace ksx
