// The list windows' state back to its start.
#include "lists/code_lists.h"

namespace ksx {

void code_lists_reset(code_lists& l) {
    const dis_symbol_services* symbols = l.disasm.symbols;
    const dis_target_services* target = l.disasm.target;
    hll_state* hll = l.hll;
    l.disasm = dis_state{};
    l.disasm.symbols = symbols;
    l.disasm.target = target;
    dis_setup_reset(l.setup);
    l.windows.clear();
    l.hll = hll;
    l.assembler = asm_command_state{};
}

}  // namespace ksx
