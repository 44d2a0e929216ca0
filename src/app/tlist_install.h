// The trace list's neighbours in the system (disassembler, symbols).
#pragma once

namespace ksx {

void tlist_install();

}  // namespace ksx
