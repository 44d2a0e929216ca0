// Access classes of the expression language: the access-mode descriptor a
// device gives for its address model, the class names of the one address
// model this system defines (kind 15, the debugger's), the lookups by name
// and by mode word, the texts of mode words for messages, and the routines
// that turn integers, ranges and space forms into addresses of a class or
// change the class of an address (the E and A prefixes among them).
//
// A mode word carries the class bits in its upper half (0x80000000 the E
// prefix, 0x40000000 the A prefix, 0x20000000 data, 0x10000000 program, and
// the class codes) and the space number in its lower half. What the bits
// mean for memory access is the debugger's; here they are only stored,
// compared and combined.
#pragma once
#include <cstdint>

#include "expr/expr_result.h"

namespace ksx {

// The address model of the debugger; the only one defined.
constexpr uint32_t adr_kind_std = 15;

enum : uint32_t {
    mode_e_bit = 0x80000000u,
    mode_a_bit = 0x40000000u,
    mode_class_mask = 0xFFFF0000u,
    mode_space_mask = 0x0000FFFFu,
    // Two addresses are of one class when their mode words agree outside
    // the data and program bits.
    mode_same_class_mask = 0xCFFFFFFFu,
};

struct access_class {
    char name[20];  // upper case; empty ends the table
    uint32_t mode;
};

struct access_mode_descriptor {
    uint32_t kind = 0;                        // address model; 0 = none
    const access_class* class_table = nullptr;
    uint32_t max_offset = 0;
    uint32_t spaces = 0;                      // addresses may carry a space number
    // The device's default program and data classes: the words of its
    // register file that hold them (the debugger's CPU mode decides them);
    // -1 when the device has none.
    int default_class_words[2] = {-1, -1};
};

// The 103 classes of kind 15 and the end record.
extern const access_class access_classes_std[];
constexpr int access_classes_std_count = 103;

// The current device's descriptor (record 1 of its function table), or the
// one a test put in place; null when the device has none.
const access_mode_descriptor* access_descriptor_current();
void access_descriptor_override(const access_mode_descriptor* d);
// No override.
void access_classes_reset();
// Whether the current device has an address model at all
// (par_err::no_addresses of the evaluator when not).
bool address_model_present();

// An access-class prefix: 1 and the mode word, or 0 when no class has the
// name (the name is then taken as a segment name). Raises
// par_err::no_descriptor without a descriptor and par_err::no_access_classes
// when it has no class table.
int access_class_by_name(const char* name, uint32_t* mode);
// The class bits of a class name for other subsystems; -1 without a
// descriptor or class table, for a null, empty or too long name, or when no
// class has the name.
int64_t access_class_lookup(const char* name);
// The first record of the table whose mode word equals mode; null when none.
const access_class* access_class_find(const access_class* table, uint32_t mode);

// The text of a mode word for messages: "empty:" without class bits, the
// class's name, or ":" when no class of the kind has those bits. Another
// kind raises par_err::internal.
const char* access_mode_text(uint32_t kind, uint32_t mode);

// Integer to Address of the descriptor's kind: 0, or -1 when that kind has
// no address model (par_err::no_descriptor is the caller's check).
int address_from_integer(uint64_t v, uint32_t mode, address_value& out);
// The value of an access class written alone (an Empty result).
address_value address_class_alone(uint32_t mode);
// A Range as an Addressrange of the class: 0, 1 invalid kind, 2 more than
// 40 addresses.
int adrrange_from_range(const range_value& r, uint32_t mode, adrrange_value& out);
// The space form "space:offset" with the class: 0; 1 space value too
// large; 3 the address model has no such form; 4 space above 15 with the
// A bit.
int address_segment_offset(uint32_t mode, uint64_t space, uint64_t offset, address_value& out);
// The bank form "bank:space:offset": 3, kind 15 has no banks.
int address_bank_segment_offset(uint32_t mode, uint64_t bank, uint64_t space, uint64_t offset,
                                address_value& out);

// Replaces the class of an Address or of every address of an Addressrange
// in r: the space number is kept unless the two mode words differ in the
// A bit. 0; 1 invalid kind; 2 r is not an address type.
int address_apply_class(expr_result& r, uint32_t mode);
// The E and A prefixes on an Address or Addressrange in r: 0; 1 invalid
// kind; 2 not an address type (type code in the detail); 3 the class
// refuses the prefix (its text in the detail).
int address_prefix_e(expr_result& r);
int address_prefix_a(expr_result& r);
// Whether a class takes the prefix: 0 allowed; -1 refused, with the class's
// text put into the message detail. Another kind raises 377.
int access_e_refused(uint32_t kind, uint32_t mode);
int access_a_refused(uint32_t kind, uint32_t mode);

}  // namespace ksx
