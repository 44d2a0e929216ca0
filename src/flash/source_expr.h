// Expressions of the STAPL source language: 32-bit signed integers and
// Booleans over the interpreter's variables, with the operators, precedence
// and built-in functions (ABS, INT, LOG2, SQRT, CEIL, FLOOR) of the language.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

// Value types of an expression.
enum stapl_value_type : int {
    svt_integer = 1,
    svt_boolean = 2,
    svt_literal = 3,  // 0 or 1 as written: fits integer and Boolean
    svt_array = 4,
};
inline bool svt_is_integer(int t) { return t == svt_integer || t == svt_literal; }
inline bool svt_is_boolean(int t) { return t == svt_boolean || t == svt_literal; }

// The storage of an array variable: integers, or Boolean bits packed into
// 32-bit words (bit i in word i/32, bit i%32).
struct stapl_array {
    int32_t count = 0;
    bool integer = false;
    std::vector<int32_t> ints;
    std::vector<uint32_t> words;
    int bit(int32_t i) const { return int((words[size_t(i) >> 5] >> (i & 31)) & 1); }
    void set_bit(int32_t i, int v) {
        uint32_t& w = words[size_t(i) >> 5];
        w = v ? (w | (1u << (i & 31))) : (w & ~(1u << (i & 31)));
    }
};

// What a name stands for, as the interpreter's symbol table answers.
enum stapl_symbol_kind : int {
    ssk_label = 1,
    ssk_integer = 2,
    ssk_boolean = 3,
    ssk_int_array = 4,
    ssk_bool_array = 5,
    ssk_bool_array_const = 7,
    ssk_data_block = 8,
    ssk_procedure = 9,
};
struct stapl_symbol_view {
    int kind = 0;
    int32_t value = 0;
    const stapl_array* array = nullptr;  // null: an array without storage
};
// Looks a name up (with the interpreter's scope check): 0, or the error
// code (5 undefined, 23 scope).
struct stapl_symbol_access {
    void* context = nullptr;
    int (*lookup)(void* context, const char* name, stapl_symbol_view* out) = nullptr;
};

constexpr int stapl_expr_text_max = 1023;
constexpr int stapl_expr_stack_max = 300;

// Evaluates the text: 0 and the value with its type, or an error code.
int evaluate_expression(const char* text, const stapl_symbol_access& symbols, int32_t* value, int* type);

}  // namespace ksx
