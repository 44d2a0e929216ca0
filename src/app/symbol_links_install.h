// The symbol database's links to the OS awareness (relocation list), the
// HLL layer (type texts, the Var display format) and the disassembler and
// target memory (the code walk of the line clean-up).
#pragma once
#include "symbols/symdb_services.h"

namespace ksx {

void symbol_links_install(symdb_services& services);

}  // namespace ksx
