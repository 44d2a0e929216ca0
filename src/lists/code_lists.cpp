// The list windows' state back to its start.
#include "lists/code_lists.h"

namespace ksx {

void code_lists_reset(code_lists& l) {
    const dis_symbol_services* symbols = l.disasm.symbols;
    const dis_target_services* target = l.disasm.target;
    const dis_second_family* second = l.disasm.second;
    l.disasm = dis_state{};
    l.disasm.symbols = symbols;
    l.disasm.target = target;
    l.disasm.second = second;
    dis_setup_reset(l.setup);
}

}  // namespace ksx
