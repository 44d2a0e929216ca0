// Address values of the expression language: the access-mode descriptor
// that gives the current device's address model, and the entry points the
// evaluator calls for access-class prefixes and for the operators on
// addresses and address ranges.
//
// The evaluator works with any descriptor through these calls. The only
// address model the system defines is kind 15 (the debugger's); its access
// classes and its arithmetic, comparison and range kernels come with the
// debugger's descriptor. Until a device offers that descriptor every kernel
// here answers with its invalid-kind code, which is what a device without
// an address model (kind 0) answers as well.
#pragma once
#include <cstdint>

#include "expr/expr_result.h"

namespace ksx {

struct access_class {
    char name[20];  // upper case; empty ends the table
    uint32_t mode;
};

struct access_mode_descriptor {
    uint32_t kind = 0;                        // address model; 0 = none
    const access_class* class_table = nullptr;
    uint32_t max_offset = 0;
    uint32_t spaces = 0;                      // addresses may carry a space number
};

// The current device's descriptor (record 1 of its function table), or the
// one a test put in place; null when the device has none.
const access_mode_descriptor* access_descriptor_current();
void access_descriptor_override(const access_mode_descriptor* d);

// Whether the current device has an address model at all (error 358 of the
// evaluator when not).
bool address_model_present();

// Access-class prefix: 1 and the mode word, or 0 when no class has the name
// (the name is then taken as a segment name). Raises 299 without a
// descriptor and 280 when it has no class table.
int access_class_by_name(const char* name, uint32_t* mode);

// Builds an Address of the descriptor's kind from an integer: 0, or -1
// when that kind has no address model.
int address_from_integer(uint64_t v, uint32_t mode, address_value& out);
// The value of an access class written alone (an Empty result).
address_value address_class_alone(uint32_t mode);
// Replaces the class of an address: the space number is kept unless the
// two mode words differ in the A bit.
void address_apply_class(address_value& a, uint32_t mode);

// Kernels of the operators (left operand, right operand, result). Each
// returns 0 or its failure code; the evaluator turns codes into errors.
// Arithmetic operators are the tokens '+', '-', '*', '/', '%'.
int address_op_integer(int op, const address_value& a, int64_t v, address_value& out);
int integer_op_address(int op, int64_t v, const address_value& a, address_value& out);
// '-' gives the distance in *distance, the others an Address.
int address_op_address(int op, const address_value& a, const address_value& b, address_value& out,
                       uint64_t* distance);
// Relations are the comparison tokens. Either side is an Address (count 0)
// or an Addressrange.
int address_compare(int rel, const expr_result& left, const expr_result& right, bool* out);
int address_plus_length(const address_value& a, uint64_t length, adrrange_value& out);
int address_to_offset(const address_value& a, uint64_t end, adrrange_value& out);
int address_to_address(const address_value& a, const address_value& b, adrrange_value& out);
int address_complement(const address_value& a, adrrange_value& out);
int adrrange_complement(const adrrange_value& r, adrrange_value& out);
int adrrange_union(const adrrange_value& a, const adrrange_value& b, adrrange_value& out);
int adrrange_intersection(const adrrange_value& a, const adrrange_value& b, adrrange_value& out);
int adrrange_exclusive(const adrrange_value& a, const adrrange_value& b, adrrange_value& out);

// A Range as an Addressrange of the class: 0, 1 invalid kind, 2 more than
// 40 addresses.
int adrrange_from_range(const range_value& r, uint32_t mode, adrrange_value& out);
// The space form "space:offset" with the class: 0; 1 space value too
// large; 3 the address model has no such form; 4 space above 15 with the A
// bit.
int address_segment_offset(uint32_t mode, uint64_t space, uint64_t offset, address_value& out);

// An Address or Addressrange a built-in function returned: 0 when it is
// valid for the current descriptor, else the error number (224 kind, 358
// no descriptor, 256 space or form).
int address_result_check(const expr_result& r);

}  // namespace ksx
