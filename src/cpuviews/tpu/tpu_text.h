// The text of TPU micro-instructions and entry-table words in the notation
// of the TPU microcode assembler, as the TPU windows show them.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

// TPU module generations; two fields of the micro-instruction decode only
// on TPU2 and TPU3.
enum tpu_type : int { tpu_type1 = 1, tpu_type2 = 2, tpu_type3 = 3 };

// The text of one 32-bit micro-instruction, ending with ".": its items
// joined by "; ", "nop" when it has none.
std::string tpu_instruction_text(uint32_t word, int type);
// The text of one 16-bit entry-table word: start address, preload
// register, parameter number and the match-enable mark.
std::string tpu_entry_text(uint16_t entry);

}  // namespace ksx
