// DWARF location expressions as shapes: the reader does not run a stack
// machine; it recognises the forms compilers emit for variables,
// parameters, members and frame bases and turns each into one
// dwarf_location (a static address, a register, a register + offset, or a
// few registers packed into one word). Every operand is read against the
// end of the expression.
#pragma once
#include <cstdint>
#include <vector>

#include "symbols/function_frame.h"

namespace ksx {

// Location classes (the storage bits the symbol takes).
enum dwarf_loc_class : uint8_t {
    dwl_literal = 0,     // a literal (or nothing)
    dwl_register = 16,   // in a register (or a packed register list)
    dwl_based = 32,      // register + offset
    dwl_static = 64,     // static address or constant
    dwl_list = 255,      // location list: value = its offset
};

// Dereference marks.
enum : uint8_t {
    dwl_deref_none = 0,
    dwl_deref_address = 1,   // the place holds the object's address
    dwl_deref_vbase = 2,     // virtual-base shape of a member location
};

// DW_OP_nop: the padding a location-list entry may end with.
inline constexpr uint8_t dwarf_op_nop = 0x96;

// The register number of the frame base when it is the call-frame address
// (DW_OP_call_frame_cfa): the reader splits such locals by the CFA rules.
inline constexpr uint32_t dwarf_cfa_register = 0xFFFFu;

// One piece of a location in pieces that is neither a register list nor
// one frame slot: in a register (dwl_register), in memory at a register +
// offset (dwl_based; reg dwarf_cfa_register: the call-frame address), or
// unknown (dwl_literal).
struct dwarf_piece {
    uint8_t kind = dwl_literal;
    uint32_t reg = 0;
    int32_t offset = 0;
    uint32_t size = 4;
};

struct dwarf_location {
    uint8_t cls = dwl_literal;
    uint8_t deref = dwl_deref_none;
    bool value_only = false;    // stack_value, implicit value, entry value: no place
    bool piece_list = false;    // dwl_register: the place is the context's piece list
    uint32_t value = 0;
    uint32_t reg = 0;           // dwl_based: the register the offset applies to
    int32_t vbase_offset = 0;
};

// What an evaluation needs from its unit and function.
struct dwarf_loc_context {
    bool big_endian = true;
    uint32_t frame_register = 1;    // DW_AT_frame_base's register (dwarf_cfa_register: the CFA)
    uint32_t default_frame_register = 1;
    bool frame_is_default = false;  // GHS/GHILLS: based forms take the default frame register
    // DW_OP_addrx: the address at index i of the unit's address table
    // (false when outside it).
    bool (*address_at)(const void* ctx, uint64_t index, uint32_t* out) = nullptr;
    const void* address_ctx = nullptr;
    // Where a location in mixed pieces is written (null: such a location is
    // not recognised).
    std::vector<dwarf_piece>* pieces = nullptr;
};

// DWARF register number to register-file index: n for 0-31, n + 32 for
// 32-63, 36 for 108 (LR), 37 for the other numbers up to 1123, n - 1028
// above.
uint32_t dwarf_map_register(uint64_t n);

// Recognises the expression [p, end): the first byte not taken, or null
// when the shape is unknown. The caller accepts the result only when it is
// `end` (a location-list entry may be followed by DW_OP_nop).
const uint8_t* dwarf_eval_location(const uint8_t* p, const uint8_t* end, const dwarf_loc_context& ctx,
                                   dwarf_location& out);

// Whether the expression computes a value rather than naming a place: one
// of its operations (walked with their operands) is DW_OP_stack_value,
// implicit_value, implicit_pointer or an entry value.
bool dwarf_expression_is_value(const uint8_t* p, const uint8_t* end);

// DW_AT_frame_base given as a block: the register (mapped), or
// dwarf_cfa_register for DW_OP_call_frame_cfa; false for any other form.
bool dwarf_eval_frame_base(const uint8_t* p, const uint8_t* end, uint32_t default_register, uint32_t* reg,
                           int32_t* offset);

// DW_AT_static_link in one of the shapes compilers write: DW_OP_fbreg n,
// DW_OP_bregR n or DW_OP_call_frame_cfa, then each optional in this
// order: DW_OP_deref, DW_OP_plus_uconst m, DW_OP_deref (gcc's nested
// functions reach the enclosing frame through the chain register or its
// stack slot that way). The
// frame base `frame_register` is a mapped register or dwarf_cfa_register.
// False for any other shape.
using dwarf_static_link = static_link_rule;
bool dwarf_static_link_rule(const uint8_t* p, const uint8_t* end, uint32_t frame_register, dwarf_static_link* out);

// An unsigned value of n bytes (at most 8) in the given byte order; the
// caller has checked that the bytes are there.
inline uint64_t dwarf_fixed(const uint8_t* p, int n, bool big_endian) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = big_endian ? (v << 8 | p[i]) : (v | uint64_t(p[i]) << (8 * i));
    return v;
}

// LEB128 readers bounded by `end` (at most 10 bytes); false past the end or
// on a longer number.
bool dwarf_uleb(const uint8_t*& p, const uint8_t* end, uint64_t* v);
bool dwarf_sleb(const uint8_t*& p, const uint8_t* end, int64_t* v);

}  // namespace ksx
