// The operand formatters: each appends one operand of the decoded list to
// the plain text and to the symbolic text of the state, and the routines
// that compute branch targets and operand accesses without printing.
#pragma once
#include <cstdint>

#include "disasm/dis_state.h"

namespace ksx {

// Prints list entry `entry` of st.decoded (its formatter chosen by its
// operand kind) at the instruction address st.address.
void dis_format_operand(dis_state& st, int entry);

// The target of a "b"/"bc" word at an instruction address, and the
// prediction mark: '+', '-', or -1 for none.
int dis_branch_target(uint32_t word, uint32_t address, uint32_t* target);

// The branch target an entry yields (target and rel operands): true and
// the target, else false.
bool dis_operand_target(const dis_state& st, int entry, uint32_t* target);

// A register or memory location an operand names.
struct dis_access {
    uint32_t value = 0;         // register number or memory address
    uint32_t access_class = 0;  // 0 a register, dis_class_data memory
    uint32_t size = 0;
    uint32_t reserved = 0;
};

// Writes the descriptors of an entry (at most two) and returns their count:
// a gpr one, a displacement two (the base register and the memory word at
// displacement plus the register's current value), other operands none.
int dis_operand_access(const dis_state& st, int entry, dis_access* out);

}  // namespace ksx
