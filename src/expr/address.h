// Address kernels of the expression language: the arithmetic, comparisons
// and range building that the operators call for Address and Addressrange
// operands, and the check of addresses that built-in functions return.
// Access classes and the access-mode descriptor are in access_classes.h.
//
// Every kernel works on the address model of kind 15 (32-bit offsets, a
// mode word of class bits and a space number); an address of another kind
// is refused with the kernel's invalid-kind code. Kernels return 0 or a
// code and change nothing else on failure; the evaluator turns the codes
// into errors. Address ranges are sorted lists of intervals of at most 40
// addresses that share one mode word.
#pragma once
#include <cstdint>

#include "expr/access_classes.h"
#include "expr/expr_result.h"
#include "expr/par_errors.h"

namespace ksx {

// Arithmetic operators are the tokens '+', '-', '*', '/', '%'.
// Offsets are computed in 32 bits and wrap; the address keeps its kind and
// mode word. 1 zero divisor; 2 invalid kind.
int address_op_integer(int op, const address_value& a, int64_t v, address_value& out);
int integer_op_address(int op, int64_t v, const address_value& a, address_value& out);
// '-' gives the distance in *distance, the others an Address with the left
// mode word. 1 zero divisor; 2 kinds differ; 3 invalid kind; -1 another
// operator.
int address_op_address(int op, const address_value& a, const address_value& b, address_value& out,
                       uint64_t* distance);
// Relations are the comparison tokens. Either side is an Address or an
// Addressrange. 1 kinds differ; 2 invalid kind; 3 classes differ; 4 spaces
// differ (only the order relations fail on 3 and 4).
int address_compare(int rel, const expr_result& left, const expr_result& right, bool* out);
// [a, a + length]: 1 invalid kind; 2 the end passes 0xFFFFFFFF.
int address_plus_length(const address_value& a, uint64_t length, adrrange_value& out);
// [a, end]: 1 invalid kind; 2 end below start.
int address_to_offset(const address_value& a, uint64_t end, adrrange_value& out);
// [a, b]: 1 invalid kind; 2 kinds differ; 4 end below start; 5 spaces differ.
int address_to_address(const address_value& a, const address_value& b, adrrange_value& out);
// Complements within 0 .. the descriptor's highest offset.
// Address: 2 invalid kind; 3 no descriptor.
int address_complement(const address_value& a, adrrange_value& out);
// Addressrange: 1 nothing left; 2 invalid kind; 3 no descriptor; 4 more
// than 40 addresses.
int adrrange_complement(const adrrange_value& r, adrrange_value& out);
// 1 more than 40 addresses; 2 invalid kind; 3 kinds differ; 4 classes
// differ; 5 spaces differ.
int adrrange_union(const adrrange_value& a, const adrrange_value& b, adrrange_value& out);
// 1 empty; 2 invalid kind; 3 kinds differ; 4 classes differ; 5 spaces differ.
int adrrange_intersection(const adrrange_value& a, const adrrange_value& b, adrrange_value& out);
// The addresses in exactly one operand: 300 + a union code other than 1;
// 200 + a code of the intersections (the first may be empty); 100 + a
// complement code other than 4; 104 more than 40 addresses.
int adrrange_exclusive(const adrrange_value& a, const adrrange_value& b, adrrange_value& out);

// The space number of an address; another kind raises par_err::internal.
uint32_t address_space_number(const address_value& a);
// The bit-address class of a mode word: kind 15 has none, so 0; raises
// par_err::no_descriptor without a descriptor and par_err::internal for
// another kind.
uint32_t address_bit_class(uint32_t mode);

// An Address or Addressrange a built-in function returned: par_err::none
// when it is valid for the current descriptor, else the error (unknown_model
// for the kind, no_addresses without a descriptor, function_result for the
// space or the form).
par_err address_result_check(const expr_result& r);

}  // namespace ksx
