// Operators of C and the Pascal family on HLL values: arithmetic with this
// system's choice of result type (unsigned only with a 4-byte unsigned
// operand; 64-bit when an operand is wider than 4 bytes), shifts, bitwise
// and logical operators, minimum and maximum, pointer arithmetic and
// differences, indexing, equality and ordering, negation, complement and
// the zero test of conditions. Results are new constants.
#pragma once
#include <cstdint>

#include "hll/hll_value.h"

namespace ksx {

// Codes of the operators (the tree's node kinds; 25 and 26 are the GNU
// minimum and maximum, which only the value layer knows).
enum hll_operator : int {
    hop_add = 1,
    hop_sub = 2,
    hop_mul = 3,
    hop_div = 4,
    hop_mod = 5,
    hop_shl = 6,
    hop_shr = 7,
    hop_andand = 8,
    hop_oror = 9,
    hop_xor_logical = 10,
    hop_and = 11,
    hop_or = 12,
    hop_xor = 13,
    hop_min = 25,
    hop_max = 26,
};

hll_value* hll_arith(hll_state& h, hll_value* left, hll_value* right, int op);
hll_value* hll_add(hll_state& h, hll_value* left, hll_value* right);
hll_value* hll_subtract(hll_state& h, hll_value* left, hll_value* right);
hll_value* hll_value_index(hll_state& h, hll_value* array, hll_value* index, int32_t lower_bound);
hll_value* hll_copied_element(hll_state& h, hll_value* array, int32_t index);
hll_value* hll_packed_element(hll_state& h, hll_value* array, int32_t index);
int hll_equal(hll_state& h, hll_value* left, hll_value* right);
int hll_less(hll_state& h, hll_value* left, hll_value* right);
int hll_extract_equal(hll_state& h, hll_value* extract, hll_value* other);
int hll_is_zero(hll_state& h, hll_value* v);
hll_value* hll_negate(hll_state& h, hll_value* v);
hll_value* hll_complement(hll_state& h, hll_value* v);
// Whether a class operand goes to a C++ operator function.
int hll_binary_overload_applies(hll_state& h, int op, hll_value* left, hll_value* right);
int hll_unary_overload_applies(hll_state& h, int op, hll_value* operand);

}  // namespace ksx
