// Call-frame rules: the byte code of frame records and its interpreter.
//
// Loaders translate call-frame information into frame records
// (symdb_frame_record): each holds, from its address on, a short
// description of how to find the caller's frame. A description is a
// sequence of operations, each an operation byte and its operands;
// registers are one byte, values and frame-record references 32-bit
// little-endian words (references as symdb_frame_at takes them). The
// unwinder asks for the rule set valid at an address.
//
//   op  length  operands          effect
//   0   1       -                 end
//   1   2       reg               return-address register := reg
//   2   5       record            interpret the record, then keep the rule set as the initial set
//   3   5       record            interpret the record
//   4   1       -                 end
//   5   6       reg, value        rule of reg := saved at CFA + value
//   6   2       reg               rule of reg := its rule in the initial set
//   7   2       reg               rule of reg := used
//   8   2       reg               rule of reg := unchanged
//   9   3       reg, n            rule of reg := held in register n
//   10  1       -                 push the rule set (at most 8 deep)
//   11  1       -                 pop the rule set
//   12  6       reg, value        CFA := reg + value
//   13  2       reg               CFA register := reg
//   14  5       value             CFA offset := value
//   15  5       value             stack-pointer adjustment := value
//   16+ 1       -                 end
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

struct symdb_state;

enum frame_op : uint8_t {
    frop_end = 0,
    frop_return_register = 1,
    frop_initial = 2,
    frop_include = 3,
    frop_end2 = 4,
    frop_offset = 5,
    frop_restore = 6,
    frop_used = 7,
    frop_unchanged = 8,
    frop_register = 9,
    frop_push = 10,
    frop_pop = 11,
    frop_cfa = 12,
    frop_cfa_register = 13,
    frop_cfa_offset = 14,
    frop_sp_adjust = 15,
    frop_count = 16,  // 16 to 255 end a description
};

// Lengths of the operations 0-15 (operation byte and operands).
inline constexpr uint8_t frame_op_length[frop_count] = {1, 2, 5, 5, 1, 6, 2, 2, 2, 3, 1, 1, 6, 2, 5, 5};
inline constexpr bool frame_op_ends(uint8_t op) { return op == frop_end || op == frop_end2 || op >= frop_count; }

// Register rules besides "saved at CFA + value".
enum : int32_t {
    frame_rule_used = 0x7FFF0000,
    frame_rule_unchanged = 0x7FFF0001,
    frame_rule_none = 0x7FFF0002,
    frame_rule_register = 0x7FFF0100,  // + n: held in register n
};

inline constexpr int frame_stack_depth = 8;
// Records interpreted inside one another (operations 2 and 3): deeper
// nesting is a cycle and ends like a stack error.
inline constexpr int frame_nesting_limit = 16;

struct frame_rule_set {
    uint32_t cfa_register;
    int32_t cfa_offset;
    int32_t sp_adjust;
    uint32_t return_register;
    int32_t rules[256];
};

struct frame_rule_stack {
    frame_rule_set sets[frame_stack_depth];
    int depth = 0;
};

// The length of a description including its ending operation (at most
// `limit` bytes are looked at).
uint32_t frame_description_length(const uint8_t* description, size_t limit = SIZE_MAX);
// Every register "no rule", CFA, offsets and return register 0.
void frame_rules_clear(frame_rule_set& set);
// Runs one description (`length` bytes) on the rule set: the ending
// operation minus 1 (-1 for operation 0). A stack overflow or underflow,
// or records nested too deep, clear the return register and end.
int frame_interpret(const symdb_state& st, const uint8_t* description, size_t length, frame_rule_set& set,
                    frame_rule_set& initial, frame_rule_stack* stack, int nesting = 0);
// The rule set after the records from the nearest one at or before the
// position that begins with operation 2 up to the position.
void frame_rules_at_position(const symdb_state& st, int32_t position, frame_rule_set& out);
// 1 and the rule set valid at the address; 0 when no frame record applies
// or its description is empty.
int frame_rules_at_address(symdb_state& st, uint32_t offset, uint32_t access_class, frame_rule_set& out);

}  // namespace ksx
