// The text side both decoder families share: the start of a decode over the
// caller's buffers, the mnemonic field, numbers and symbols fitted to the
// symbolic fields, and the passes that shrink those fields until the
// symbolic text fits its width.
#pragma once
#include <cstdint>
#include <span>

#include "disasm/dis_state.h"

namespace ksx {

// Points the texts at the caller's buffers, emptied, and clears the
// published results.
void dis_render_begin(dis_state& st, dis_address at, std::span<char> plain, std::span<char> symbolic);

// After the mnemonic in the plain text: blanks up to the operand column,
// or one blank when the mnemonic reaches it.
void dis_render_pad_mnemonic(dis_state& st, int column);

// A number in a format, and one in hex with "0x".
void dis_put_number(dis_text& t, dis_number_format f, uint32_t v);
void dis_put_hex(dis_text& t, uint32_t v);

// Asks the symbol service for a name in the width of the current symbolic
// field. Found: the name goes into the symbolic text, its length into the
// slot, and the count advances. Not found: the slot keeps its width for the
// next symbolic field (were it emptied, the next pass would refill it with
// the full width and undo the shrinking of a later field).
bool dis_put_symbol(dis_state& st, int32_t value, int mode);

// Prints one operand of the decode in progress.
using dis_operand_printer = void (*)(dis_state& st, int entry, const void* context);

// Prints the operands after operand_start, pass by pass, narrowing the
// symbolic fields until the symbolic text fits the width (at most 11
// passes); publishes the text lengths and returns the count of symbolic
// fields.
int dis_render_operands(dis_state& st, int operand_start, int width, int operand_count, dis_operand_printer print,
                        const void* context);

}  // namespace ksx
