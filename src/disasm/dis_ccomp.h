// The disassembler's side of compressed code: the compression set-up at a
// change of processor or of SYStem.Option CCOMP, the vocabulary hand-over
// and the services the compressed-code frame reads code and reports
// errors through (those of the disassembler's state).
#pragma once
#include <cstddef>
#include <cstdint>

#include "disasm/dis_state.h"

namespace ksx {

// The generation of code compression a processor runs: 1 for the first
// (built-in tables), 2 for the second (vocabulary), 0 for none.
// first_model: the first generation's model code for the processor.
void dis_ccomp_configure(dis_state& st, bool compression_on, int generation, uint32_t first_model);
// A vocabulary image (SYStem.LOADVOC, the program's ".sqz_dib_data"):
// kept for the second generation and selected when it is active. 1 taken,
// 0 refused by the model (the previous model stays).
int dis_ccomp_load_vocabulary(dis_state& st, const uint8_t* image, size_t size);
// Whether an address is compressed code while compression is on (with or
// without a usable model: without one its translation fails).
bool dis_ccomp_active(const dis_state& st, dis_address at);

}  // namespace ksx
