// The disassembler frame: the one entry that turns the bytes of one
// instruction into two texts (plain and symbolic) or, in analysis mode,
// into its flow class and branch target. It chooses the instruction set for
// the address (DisMode, sections, access class), runs the decoder and the
// operand formatters, and shrinks symbolic operands until the line fits.
#pragma once
#include <cstdint>
#include <span>

#include "disasm/dis_format.h"
#include "disasm/dis_state.h"

namespace ksx {

// The column where operands start: mnemonics shorter than this are padded.
inline constexpr int dis_operand_column = 10;

// Decodes and renders one instruction. code holds the bytes at the address
// (nothing past it is read); plain and symbolic receive NUL-terminated
// texts cut to their size. Returns the count of symbolic operands of the
// final pass, or in analysis mode with a target found the target offset.
// The lengths, flow flags and target are published in st.result.
uint32_t dis_decode_instruction(dis_state& st, dis_address at, std::span<const uint8_t> code, std::span<char> plain,
                                std::span<char> symbolic, int* length_out, int width, int flags);

// Reads the instruction at an address through the target service, decodes
// it (width 1) and advances the address by its length. bytes_out (room for
// 4 bytes, may be null) receives its bytes. Returns 1 or the read error;
// compressed code answers dis_error_decompression.
int dis_decode_at_address(dis_state& st, dis_address& at, int flags, uint8_t* bytes_out);

// The same for one instruction of the second decoder family.
int dis_decode_second_at_address(dis_state& st, dis_address& at, int flags, uint8_t* bytes_out);

// Decodes in analysis mode and writes the register and memory accesses its
// first four operands name; returns their count (out has room for 8).
int dis_get_operand_accesses(dis_state& st, dis_address at, std::span<const uint8_t> code, dis_access* out);

// Sets the instruction-set bits of an address as the decoder selection
// would choose them.
void dis_apply_isa_choice(const dis_state& st, dis_address& at);

}  // namespace ksx
