// Expressions of the source language: precedence, types, functions, errors.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "flash/player_frame.h"
#include "flash/source_expr.h"

namespace ksx {
namespace {

// A few variables: I = 5 (integer), B = 1 (Boolean), A[8] = 0x5A (Boolean
// array), N[3] = {10, 20, 30}, L a label.
struct vars {
    stapl_array bools, ints;
    vars() {
        bools.count = 8;
        // Element 0 is the lowest bit. 0x5A is 01011010, so A[0] is 0 and A[1] is 1.
        bools.words = {0x5A};
        ints.count = 3;
        ints.integer = true;
        ints.ints = {10, 20, 30};
    }
    // The return value is an error code that the evaluator passes on as its own, which is how a
    // name out of scope is told from an unknown one. A label is found without error here, and it
    // is the evaluator that refuses it as an operand.
    static int lookup(void* context, const char* name, stapl_symbol_view* out) {
        vars& v = *static_cast<vars*>(context);
        if (!std::strcmp(name, "I")) *out = {ssk_integer, 5, nullptr};
        else if (!std::strcmp(name, "B")) *out = {ssk_boolean, 1, nullptr};
        else if (!std::strcmp(name, "F")) *out = {ssk_boolean, 0, nullptr};
        else if (!std::strcmp(name, "A")) *out = {ssk_bool_array, 0, &v.bools};
        else if (!std::strcmp(name, "N")) *out = {ssk_int_array, 0, &v.ints};
        else if (!std::strcmp(name, "L")) *out = {ssk_label, 0, nullptr};
        else if (!std::strcmp(name, "HIDDEN")) return pe_scope;
        else return pe_undefined_symbol;
        return 0;
    }
};

struct result {
    int error;
    int32_t value;
    int type;
};

// Builds fresh variables for each text, so no case can affect the next. They must outlive the
// call, since the access structure holds a bare pointer to them.
result eval(const char* text) {
    vars v;
    const stapl_symbol_access access{&v, vars::lookup};
    result r{0, 0, 0};
    r.error = evaluate_expression(text, access, &r.value, &r.type);
    return r;
}

// The constants 0 and 1 have a type of their own because they fit both integers and Booleans: B ==
// 1 is accepted while I == B is a type mismatch. Rounding depends on the enclosing function:
// LOG2(9) alone gives 4 but 3 inside FLOOR, and 7/2 gives 3 but 4 inside CEIL. Shift counts wrap
// at 32, so 1 << 33 is 1 << 1 = 2. 0x5A reads the same in both directions, so the four-bit slices
// are the ones that show the reversal.
TEST(SourceExpressions, ValuesAndTypes) {
    struct row {
        const char* text;
        int32_t value;
        int type;
    } rows[] = {
        {"1 + 2 * 3", 7, svt_integer},
        {"8 >> 1 >> 1", 2, svt_integer},
        {"-8 >> 1", -4, svt_integer},
        {"(1 + 2) * 3", 9, svt_integer},
        {"1", 1, svt_literal},
        {"0", 0, svt_literal},
        {"2", 2, svt_integer},
        {"B || F && F", 1, svt_boolean},   // || binds weaker than &&
        {"(B || F) && F", 0, svt_boolean},
        {"B OR F AND F", 1, svt_boolean},
        {"!B", 0, svt_boolean},
        {"~0", -1, svt_integer},
        {"I == 5", 1, svt_boolean},
        {"B == 1", 1, svt_boolean},
        {"I != 5", 0, svt_boolean},
        {"I >= 5 && I < 6", 1, svt_boolean},
        {"7 / 2", 3, svt_integer},
        {"-7 / 2", -3, svt_integer},
        {"-7 % 2", -1, svt_integer},
        {"1 << 33", 2, svt_integer},
        {"6 & 3 | 8 ^ 1", 11, svt_integer},
        {"LOG2(8)", 3, svt_integer},
        {"LOG2(9)", 4, svt_integer},
        {"FLOOR(LOG2(9))", 3, svt_integer},
        {"FLOOR(LOG2(8))", 3, svt_integer},
        {"SQRT(10)", 3, svt_integer},
        {"CEIL(SQRT(10))", 4, svt_integer},
        {"CEIL(SQRT(9))", 3, svt_integer},
        {"CEIL(7/2)", 4, svt_integer},
        {"CEIL(6/3)", 2, svt_integer},
        {"CEIL((7/2))", 4, svt_integer},
        {"ABS(-12)", 12, svt_integer},
        {"INT(#101)", 5, svt_integer},
        {"INT($1F)", 31, svt_integer},
        {"INT(A[7..0])", 0x5A, svt_integer},
        {"INT(A[0..7])", 0x5A, svt_integer},
        {"INT(A[3..0])", 0xA, svt_integer},
        {"INT(A[0..3])", 0x5, svt_integer},   // bit 3 becomes bit 0
        {"INT(A[])", 0x5A, svt_integer},
        {"A[1]", 1, svt_boolean},
        {"A[0]", 0, svt_boolean},
        {"N[2] + I", 35, svt_integer},
        {"N[I - 4]", 20, svt_integer},
    };
    for (const row& r : rows) {
        const result got = eval(r.text);
        EXPECT_EQ(got.error, 0) << r.text;
        EXPECT_EQ(got.value, r.value) << r.text;
        EXPECT_EQ(got.type, r.type) << r.text;
    }
}

// Arithmetic that leaves 32 bits is an error and does not wrap: 65536 * 65536 is 2 to the 32nd,
// and -2147483647 - 2 is one below the lowest value. INT takes Boolean array data, so INT(5)
// fails, and a bare #101 fails outside INT. 1ABC is looked up as a name, hence an undefined symbol
// instead of a syntax error.
TEST(SourceExpressions, Errors) {
    struct row {
        const char* text;
        int error;
    } rows[] = {
        {"2147483647 + 1", pe_integer_overflow},
        {"-2147483647 - 2", pe_integer_overflow},
        {"65536 * 65536", pe_integer_overflow},
        {"5 % 0", pe_divide_by_zero},
        {"5 / 0", pe_divide_by_zero},
        {"LOG2(0)", pe_integer_overflow},
        {"SQRT(-1)", pe_integer_overflow},
        {"INT(5)", pe_syntax},
        {"#101", pe_syntax},
        {"INT(#102)", pe_syntax},
        {"1 +", pe_syntax},
        {"(1", pe_syntax},
        {"1 2", pe_syntax},
        {"X + 1", pe_undefined_symbol},
        {"HIDDEN", pe_scope},
        {"L + 1", pe_syntax},
        {"B + 1", pe_type_mismatch},
        {"I && B", pe_type_mismatch},
        {"!I", pe_type_mismatch},
        {"I == B", pe_type_mismatch},
        {"A[8]", pe_bounds},
        {"N[-1]", pe_bounds},
        {"INT(A[8..0])", pe_bounds},
        {"INT(N[])", pe_type_mismatch},
        {"1ABC", pe_undefined_symbol},
        {"", pe_syntax},
        {"1 ? 2", pe_syntax},
        // A failing operation replaces an earlier error; a syntax error
        // keeps what came before.
        {"(5 / 0) + B", pe_type_mismatch},
        {"(5 / 0) +", pe_divide_by_zero},
    };
    // Only the error is compared, because a failed evaluation promises no value or type here.
    for (const row& r : rows) EXPECT_EQ(eval(r.text).error, r.error) << r.text;
}

TEST(SourceExpressions, DeepAndLongTextsAreRefused) {
    // 801 characters, which is shorter than the 1,017 accepted below, so it is the nesting that
    // gets refused.
    const std::string deep = std::string(400, '(') + "1" + std::string(400, ')');
    EXPECT_EQ(eval(deep.c_str()).error, pe_syntax);
    // Signs nest like parentheses do; this text is also over the length limit.
    const std::string unary(2000, '-');
    EXPECT_EQ(eval((unary + "1").c_str()).error, pe_syntax);
    // Grows by four characters from 1, so it stops at 1,033.
    std::string sum = "1";
    while (sum.size() < 1030) sum += " + 1";
    EXPECT_EQ(eval(sum.c_str()).error, pe_syntax);
    // 1,017 is 1 + 4 * 254, so the cut falls right behind a 1 and leaves a complete sum. Another
    // length could end in an operator and fail for its syntax.
    EXPECT_EQ(eval(sum.substr(0, 1017).c_str()).error, 0);
}

}  // namespace
}  // namespace ksx
