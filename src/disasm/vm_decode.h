// The second decoder family: code of a virtual machine that the target
// runs beside its PowerPC code. Java byte code of a small-device VM (with
// the VM's quick forms) and the two-byte code of a PEARL90 run-time
// system decode into the same two texts, flow flags and branch target as
// the PowerPC frame (dis_frame.h), with their own operand list and
// formatters. Which machine is decoded is the state's vm_type
// (Java.VMTYPE).
#pragma once
#include <cstdint>
#include <span>

#include "disasm/dis_state.h"

namespace ksx {

// The longest instruction: a lookupswitch of 256 pairs after 3 padding
// bytes (1 + 3 + 8 + 8 * 256).
inline constexpr int vm_max_instruction = 2060;
// The mnemonic field of the second family.
inline constexpr int vm_mnemonic_column = 19;

// One operand: the formatter that prints it and its value.
enum class vm_fmt : uint8_t {
    end,             // ends the list
    branch_target,   // address plus value
    index,           // "0x" hexadecimal, nothing in the symbolic text
    number,          // primary / secondary number format
    pearl_frame,     // number "(a5)"
    pearl_indirect,  // "(" number "(a5))"
    pearl_relative,  // address plus value plus 2, "(pc)"
    pearl_absolute,  // hexadecimal or symbol
};

struct vm_operand {
    vm_fmt fmt = vm_fmt::end;
    uint32_t value = 0;
};

inline constexpr int vm_max_operands = 5;

// A decoded instruction of the second family: no state, no outside call.
struct vm_decoded {
    const char* mnemonic = "";
    const char* mnemonic2 = nullptr;  // wide: the modified opcode's name
    int operand_count = 0;
    vm_operand ops[vm_max_operands];
    int length = 1;
    uint32_t flow = 0;
    bool invalid = false;
    // When the bytes given end inside the instruction: the bytes it needs
    // (the instruction then decodes as invalid); 0 otherwise.
    int needed = 0;
};

// Decodes the instruction at the start of code (an address in the second
// family's code) for a machine; reads nothing past code.
vm_decoded vm_decode(vm_machine machine, bool little_endian, uint32_t address, std::span<const uint8_t> code);

// The contract of dis_decode_instruction for the second family: renders
// both texts (mnemonic field of 19 characters, operands separated by ","),
// or in analysis mode publishes the branch target. st.result.needed tells
// a caller that gave too few bytes how many the instruction needs.
int vm_decode_instruction(dis_state& st, dis_address at, std::span<const uint8_t> code, std::span<char> plain,
                          std::span<char> symbolic, int* length_out, int width, int flags);

// The Java.VMTYPE keywords' values.
const char* vm_machine_name(vm_machine machine);

}  // namespace ksx
